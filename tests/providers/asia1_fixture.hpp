#pragma once

// The Alibaba Cloud, Tencent Cloud and Huawei Cloud fakes: one loopback fake
// reached as "localhost", so that bucket hosts ("b.localhost:<port>") reach
// it too and tell it which bucket is meant.

#include <string>
#include <vector>

#include "edge_fixture.hpp"
#include "provider_fixture.hpp"

namespace ovt::providers::test {

class AsiaTest : public ProviderTest {
protected:
    // "http://localhost:<port>" of the fake.
    std::string local_base() const {
        const std::string base = fake.base_url();
        return "http://localhost" + base.substr(base.rfind(':'));
    }
    void point_local(std::string_view name) { net::endpoints::set_override(name, local_base()); }

    // The bucket a request was sent to: the label before ".localhost", empty for the service host.
    static std::string bucket_of(const RecordedRequest& r) {
        const std::string host = r.header("Host").value_or("");
        const auto dot = host.find(".localhost");
        return dot == std::string::npos ? std::string() : host.substr(0, dot);
    }

    static std::vector<std::string> rules_ran(const providers::testing::RecordingAccount& account) {
        std::vector<std::string> out;
        for (const auto& r : account.ran) out.push_back(r.rule);
        return out;
    }
};

}  // namespace ovt::providers::test
