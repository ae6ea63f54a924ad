/*
 * Shared fixture for connection-check tests. SetUp points the AWS SDK at an in-process fake and
 * fills its key table. It also writes a credentials file with a "dev" profile and shortens the
 * retry policy. It registers a scriptable "test-echo" check once per process and wires telemetry
 * into a local event list. Tests call run() to go through test_connection with the fixture's
 * context, and profile() to store proxy profiles that run() can then select by id.
 */
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/aws_fake.hpp"
#include "net/retry.hpp"
#include "fakes/proxy_peer.hpp"
#include "fixture.hpp"
#include "net/http_client.hpp"
#include "proxy/connection_test.hpp"
#include "store/accounts.hpp"

namespace ovt::proxy_test {

using fakes::ProxyPeer;
using Kind = ConnectionCheckOutcome::Kind;

// One telemetry event as the report hook received it.
struct Event {
    std::string name;
    nlohmann::json meta;
    // This is the NO_PROXY value when the event was written, so tests can tell whether the proxy
    // route was still in place at that moment.
    std::optional<std::string> no_proxy;  // the proxy variables while the event was written
};

inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A store, a fake AWS endpoint for the whole environment copy, recorded
// telemetry and a few test checks registered once.
class ConnectionTest : public ProxyTest {
protected:
    void SetUp() override {
        ProxyTest::SetUp();
        platform::env::set("AWS_ENDPOINT_URL", aws_.base_url());
        // These pairs match the credential cases in the tests: AKIADEV for the dev profile,
        // AKIABAD for rejected-key cases, and AKIA1..AKIA9 with secrets s1..s9.
        aws_.add_key("AKIADEV", "devsecret");
        aws_.add_key("AKIABAD", "wrong-secret");
        for (int i = 1; i <= 9; ++i) aws_.add_key("AKIA" + std::to_string(i), "s" + std::to_string(i));
        // Retries are cut to millisecond delays so that failing calls do not slow the tests.
        net::set_default_retry_policy({3, std::chrono::milliseconds(1), std::chrono::milliseconds(5)});
        platform::env::set("AWS_CONFIG_FILE", (dir_ / "aws-config").string());
        platform::env::set("AWS_SHARED_CREDENTIALS_FILE",
                           testing::write_file(dir_ / "aws-credentials",
                                               "[dev]\naws_access_key_id = AKIADEV\naws_secret_access_key = devsecret\n")
                               .string());
        testing::write_file(dir_ / "aws-config", "");
        register_test_checks();
        context_.db_path = db_path();
        // Telemetry is captured instead of being sent. The NO_PROXY value is read at write time so
        // it reflects the route then in force.
        context_.report_telemetry = [this](const db::Pool&, std::string_view name, const nlohmann::json& meta) {
            events_.push_back({std::string(name), meta, platform::env::get("NO_PROXY")});
        };
    }
    void TearDown() override {
        // Only the variables this fixture set are removed here; ProxyTest handles the rest.
        for (const char* v : {"AWS_ENDPOINT_URL", "AWS_CONFIG_FILE", "AWS_SHARED_CREDENTIALS_FILE"})
            platform::env::unset(v);
        ProxyTest::TearDown();
    }

    static void register_test_checks() {
        // Registrations persist for the whole process, and registering a provider twice throws
        // std::logic_error, so this runs only once.
        static std::once_flag once;
        std::call_once(once, [] {
            // The credential text picks the behaviour. "ok:" succeeds with the rest, "end:" ends
            // the test, and "get:" fetches a URL with a fresh client. "throw" raises, "wait"
            // blocks until canceled, and "env" reports HTTP_PROXY and NO_PROXY. Anything else
            // fails with the text itself.
            register_connection_check("test-echo", [](const ConnectionCheckInput& in) {
                checks_run()++;
                const std::string creds(in.credentials);
                if (creds.starts_with("ok:")) return ConnectionCheckOutcome::success(creds.substr(3));
                if (creds.starts_with("end:")) return ConnectionCheckOutcome::end_test(creds.substr(4));
                if (creds.starts_with("get:")) {  // a client built by the check follows the route
                    auto reply = net::HttpClient().get(creds.substr(4)).cancel_flag(in.cancel).send();
                    if (!reply) return ConnectionCheckOutcome::failure(reply.error());
                    return ConnectionCheckOutcome::success("status " + std::to_string(reply->status));
                }
                if (creds == "throw") throw std::runtime_error("check blew up");
                if (creds == "wait") {
                    wait_until([&] { return in.cancel->load(); });
                    return ConnectionCheckOutcome::failure(in.cancel->load() ? "canceled" : "not canceled");
                }
                if (creds == "env")
                    return ConnectionCheckOutcome::success(platform::env::get("HTTP_PROXY").value_or("-") + " " +
                                                           platform::env::get("NO_PROXY").value_or("-"));
                return ConnectionCheckOutcome::failure(creds);
            });
        });
    }
    // The counter is process-wide and never reset, so tests compare it with a value read before
    // the run.
    static std::atomic<int>& checks_run() {
        static std::atomic<int> n{0};
        return n;
    }

    // The parameters come in a different order than test_connection takes them. An argument left
    // as nullopt is passed on unchanged.
    Result<std::string> run(std::string_view provider, std::string_view credentials,
                            std::optional<bool> silent = std::nullopt, std::optional<std::string> choice = std::nullopt,
                            std::optional<std::string> region = std::nullopt) {
        return test_connection(context_, provider, credentials, region, silent, choice);
    }

    void profile(const std::string& id, const std::string& protocol, int port, std::optional<std::string> user = {},
                 std::optional<std::string> password = {}) {
        auto saved = db::save_proxy_profile(pool(), id, id, protocol, "127.0.0.1", port, user, password);
        ASSERT_TRUE(saved) << saved.error();
    }

    fakes::FakeAws aws_;
    ConnectionTestContext context_;
    std::vector<Event> events_;
};

}  // namespace ovt::proxy_test
