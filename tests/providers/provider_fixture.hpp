#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "fakes/http_server.hpp"
#include "model/finding.hpp"
#include "net/endpoints.hpp"
#include "net/retry.hpp"
#include "platform/clock.hpp"
#include "util/time.hpp"

namespace ovt::providers::test {

using fakes::RecordedRequest;
using fakes::Reply;
using nlohmann::json;

// A loopback fake standing in for one provider, short retry waits, and a
// fixed "now" (2023-11-14T22:13:20Z).
class ProviderTest : public ::testing::Test {
protected:
    static constexpr std::int64_t kNow = 1'700'000'000;
    static constexpr std::int64_t kThirtyDays = 2'592'000;

    void SetUp() override { net::set_default_retry_policy({3, std::chrono::milliseconds(1), std::chrono::milliseconds(2)}); }
    void TearDown() override {
        net::endpoints::clear_overrides();
        net::set_default_retry_policy({});
    }

    // Points the endpoint entry at the fake.
    void point(std::string_view name, std::string_view path = "") { net::endpoints::set_override(name, fake.url(path)); }

    // A creation time `seconds` before now.
    static std::string ago(std::int64_t seconds) { return timefmt::rfc3339(kNow - seconds); }

    std::vector<std::string> paths_asked() const {
        std::vector<std::string> out;
        for (const auto& r : fake.requests()) out.push_back(r.query.empty() ? r.path : r.path + "?" + r.query);
        return out;
    }

    fakes::FakeHttpServer fake;
    platform::ScopedFakeClock clock{kNow};
};

inline std::vector<std::string> ids_of(const std::vector<models::WastedResource>& findings) {
    std::vector<std::string> out;
    for (const auto& f : findings) out.push_back(f.id);
    return out;
}

}  // namespace ovt::providers::test
