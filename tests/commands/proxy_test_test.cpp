// The proxy test against a loopback target: modes, prechecks, one HEAD
// request, stored profiles through a password-guarded tinyproxy, and the
// log lines, none of which shows credentials.
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include "fakes/http_server.hpp"
#include "fakes/ports.hpp"
#include "fakes/proxy_peer.hpp"
#include "fixture.hpp"
#include "net/endpoints.hpp"
#include "proxy/proxy_runtime.hpp"
#include "store/accounts.hpp"

namespace ovt::commands::test {
namespace {

using fakes::FakeHttpServer;
using fakes::ProxyPeer;
using fakes::Reply;

using fakes::closed_port;

// Each test probes a fake HTTP server, reached through the proxy_test_target endpoint override,
// with every variable in proxy_runtime::kProxyEnvVariables set to nothing for the fixture's
// lifetime.
class ProxyTestCommand : public CommandsTest {
protected:
    void SetUp() override {
        CommandsTest::SetUp();
        // "system" mode reads these; none of the machine's own may interfere.
        for (auto name : proxy_runtime::kProxyEnvVariables)
            cleared.push_back(std::make_unique<testing::ScopedEnv>(std::string(name), std::nullopt));
        // Registered under GET, while the tests check that the recorded probe method is HEAD.
        target.on("GET", "/", Reply::text("home"));
        // Points the command's probe at the fake server; TearDown removes this override and any a
        // test sets later.
        net::endpoints::set_override("proxy_test_target", target.base_url());
    }
    void TearDown() override { net::endpoints::clear_overrides(); }

    Result<Json> test(Json args) { return call("test_proxy_connection", std::move(args)); }
    // Builds the success text up to the latency, which varies, so callers check this prefix plus a
    // trailing ' ms'; for example pass_prefix("none", "-", 200) ends in 'status=200 latency='.
    std::string pass_prefix(std::string_view mode, std::string_view endpoint, int status) const {
        return fmt::format("Proxy test passed. mode={} endpoint={} target={} status={} latency=", mode, endpoint,
                           target.base_url(), status);
    }

    // Keeps each ScopedEnv alive so the cleared variables stay cleared until the fixture is
    // destroyed.
    std::vector<std::unique_ptr<testing::ScopedEnv>> cleared;
    FakeHttpServer target;
};

// The mode is trimmed and lowercased and an unknown mode falls back to none. In none and system
// mode any proxyUrl or blank proxyProfileId is ignored, and the endpoint is then '-'.
TEST_F(ProxyTestCommand, DirectAndSystemModesSendOneHeadRequest) {
    struct Case {
        Json args;
        std::string mode;
    };
    const std::vector<Case> cases{
        {{{"proxyMode", " NONE "}}, "none"},
        {{{"proxyMode", "weird"}, {"proxyUrl", "http://127.0.0.1:1"}}, "none"},
        {{{"proxyMode", "system"}, {"proxyUrl", "http://127.0.0.1:1"}}, "system"},
        {{{"proxyMode", "none"}, {"proxyUrl", nullptr}, {"proxyProfileId", "  "}}, "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        // Cleared per case so the count below covers only this case's request.
        target.clear_requests();
        auto answer = test(c.args);
        ASSERT_TRUE(answer.has_value()) << answer.error();
        const std::string text = answer->get<std::string>();
        EXPECT_TRUE(text.starts_with(pass_prefix(c.mode, "-", 200))) << text;
        EXPECT_TRUE(text.ends_with(" ms"));
        ASSERT_EQ(target.request_count(), 1u);
        EXPECT_EQ(target.last_request()->method, "HEAD");
        EXPECT_EQ(target.last_request()->path, "/");
    }
    // Three of the four cases resolve to none; the system case logs its own started line.
    EXPECT_EQ(log_lines("proxy test started: mode=none endpoint=- target=" + target.base_url()).size(), 3u);
    const Names success = log_lines("proxy test success: ");
    ASSERT_EQ(success.size(), 4u);
    // Index 2 is the third case, the system mode one.
    EXPECT_TRUE(success[2].starts_with("proxy test success: mode=system endpoint=- status=200 latency_ms="));
    EXPECT_EQ(audit_count(), 0u);
}

// The pass needs only an HTTP answer: 404 and 503 are both reported as passes carrying that
// status. Each on() call replaces the reply the previous one set.
TEST_F(ProxyTestCommand, AnyHttpStatusIsAPass) {
    for (int status : {404, 503}) {
        target.on("GET", "/", Reply::text("no", status));
        auto answer = test({{"proxyMode", "none"}});
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_TRUE(answer->get<std::string>().starts_with(pass_prefix("none", "-", status)));
    }
}

// 'Custom' is lowercased like the other modes. A blank URL is refused with its own sentence, while
// each other case fails at the proxy_connect stage before anything reaches the target.
TEST_F(ProxyTestCommand, CustomProxyFailuresBeforeTheRequest) {
    // A closed local port with userinfo, so the messages and logs can be checked for the
    // credentials.
    const std::string closed = fmt::format("http://user:pw@127.0.0.1:{}", closed_port());
    struct Case {
        std::string url;
        std::string detail;  // empty: the missing-URL answer
    };
    const std::vector<Case> cases{
        {"   ", ""},
        {"socks5://127.0.0.1", "Proxy URL is missing port"},
        {"127.0.0.1:8080", "Invalid proxy URL format. Use a full URL such as http://127.0.0.1:7890"},
        {"localhost:8080", "Proxy URL is missing host"},
        {closed, "Cannot connect to proxy endpoint 127.0.0.1:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto answer = test({{"proxyMode", "Custom"}, {"proxyUrl", c.url}});
        ASSERT_FALSE(answer.has_value());
        if (c.detail.empty()) {
            EXPECT_EQ(answer.error(), "Custom proxy mode requires a proxy URL.");
            continue;
        }
        EXPECT_TRUE(answer.error().starts_with("Proxy test connection failed. Stage: proxy_connect | Reason: "
                                               "proxy_unreachable | Proxy: custom / "))
            << answer.error();
        // The case's detail follows the proxy descriptor after ' | '.
        EXPECT_TRUE(contains(answer.error(), " | " + c.detail)) << answer.error();
        EXPECT_FALSE(contains(answer.error(), "user:pw"));
    }
    EXPECT_EQ(target.request_count(), 0u);
    const Names failed = log_lines("proxy test failed: ");
    // Five lines, one per case; the blank-URL line carries the plain error rather than a stage and
    // reason.
    ASSERT_EQ(failed.size(), 5u);
    EXPECT_EQ(failed[0], R"(proxy test failed: mode=custom endpoint=- error="Custom proxy mode requires a proxy URL.")");
    for (const auto& line : failed) EXPECT_FALSE(contains(line, "user:pw")) << line;
    // The closed-port case logs its endpoint with the userinfo removed.
    EXPECT_TRUE(contains(failed[4], "endpoint=http://127.0.0.1:")) << failed[4];
}

// With no proxy and a closed target port, the failure is classified as target_connect /
// connection_refused. The log line also keeps the raw client error, which the answer replaces with
// advice.
TEST_F(ProxyTestCommand, AFailedRequestIsClassified) {
    net::endpoints::set_override("proxy_test_target", fmt::format("http://127.0.0.1:{}", closed_port()));
    auto answer = test({{"proxyMode", "none"}});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(),
              "Proxy test connection failed. Stage: target_connect | Reason: connection_refused | Proxy: none / - | "
              "Connection was refused. Verify proxy endpoint or outbound firewall policy.");
    const Names failed = log_lines("proxy test failed: ");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_TRUE(failed[0].starts_with(R"(proxy test failed: mode=none endpoint=- stage=target_connect reason=connection_refused raw="error sending request)"))
        << failed[0];

    // A proxy address the client cannot use; the precheck reaches the port.
    net::endpoints::set_override("proxy_test_target", target.base_url());
    // The scheme is rejected only after the precheck connects to the open target port. The answer
    // is therefore a configuration error rather than a proxy_connect failure, and no request
    // reaches the target.
    answer = test({{"proxyMode", "custom"}, {"proxyUrl", fmt::format("ftp://127.0.0.1:{}", target.port())}});
    ASSERT_FALSE(answer.has_value());
    EXPECT_TRUE(answer.error().starts_with("Invalid proxy configuration: ")) << answer.error();
    EXPECT_EQ(target.request_count(), 0u);
}

// Needs the tinyproxy program; the peer asks for the same user and password that the stored
// profile p1 carries.
TEST_F(ProxyTestCommand, StoredProfilesAreTestedWithTheirPassword) {
    if (!ProxyPeer::program(ProxyPeer::Kind::Tinyproxy)) GTEST_SKIP() << "tinyproxy is not installed";
    ProxyPeer proxy(ProxyPeer::Kind::Tinyproxy, {.user = "alice", .password = "s3cret-pw"});
    auto saved = db::save_proxy_profile(*pool, std::string("p1"), "office", "http", "127.0.0.1", proxy.port(),
                                        std::string("alice"), std::string("s3cret-pw"));
    ASSERT_TRUE(saved.has_value()) << saved.error();

    // The mode and URL sent are ignored in the stored-profile form.
    auto answer = test({{"proxyMode", "none"}, {"proxyUrl", nullptr}, {"proxyProfileId", "p1"}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    const std::string endpoint = fmt::format("http://127.0.0.1:{}", proxy.port());
    // The stored profile sets the reported mode to custom and the endpoint to scheme, host and
    // port without the credentials.
    EXPECT_TRUE(answer->get<std::string>().starts_with(pass_prefix("custom", endpoint, 200))) << answer->get<std::string>();
    ASSERT_EQ(target.request_count(), 1u);
    // A Via header naming tinyproxy shows the probe travelled through the peer.
    EXPECT_TRUE(contains(target.last_request()->header("Via").value_or(""), "tinyproxy"));
    for (const auto& line : log_lines("proxy test ")) EXPECT_FALSE(contains(line, "s3cret")) << line;

    // An unknown profile id is refused before any probe.
    EXPECT_EQ(test({{"proxyMode", "none"}, {"proxyProfileId", "p2"}}).error(), "proxy profile id not found");
    // Through unreachable the profile form fails with an error that is not a probe result.
    auto unopened = unreachable.call("test_proxy_connection", {{"proxyMode", "none"}, {"proxyProfileId", "p1"}});
    ASSERT_FALSE(unopened.has_value());
    EXPECT_FALSE(contains(unopened.error(), "Proxy test"));
    // proxyMode is a required argument even when only proxyUrl is sent.
    EXPECT_EQ(refused("test_proxy_connection", {{"proxyUrl", "x"}}),
              "invalid args `proxyMode` for command `test_proxy_connection`: command test_proxy_connection missing "
              "required key proxyMode");
}

}  // namespace
}  // namespace ovt::commands::test
