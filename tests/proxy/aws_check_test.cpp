/*
 * Drives the AWS connection check through the shared connection fixture and its fake AWS endpoint.
 * Tests cover which credential members pick static keys or a named profile, where the region comes
 * from, how rejected keys and unreachable targets turn into staged error texts, and how calls
 * behave through real proxy programs. Each case inspects the fake's recorded DescribeRegions
 * calls, the log tail and the recorded telemetry events. The fake's key table and the "dev"
 * credentials file are set up by the fixture, so the keys used here must match what it registers.
 */
#include <gtest/gtest.h>

#include "aws/env_guard.hpp"
#include "connection_fixture.hpp"
#include "json/reader.hpp"

namespace ovt::proxy_test {
namespace {

using AwsCheckTest = ConnectionTest;

std::string access_key_of(const fakes::FakeCall& call) {
    const std::string auth = call.request.header("Authorization").value_or("");
    const auto at = auth.find("Credential=");
    if (at == std::string::npos) return "<none>";
    return auth.substr(at + 11, auth.find('/', at) - at - 11);
}

constexpr const char* kMissing = "Missing Access Key/Secret, and no AWS profile name provided.";
constexpr const char* kStatic = "AWS Connection Successful! (Listed Regions)";
constexpr const char* kDev = "AWS Connection Successful! (Profile: dev / Listed Regions)";

TEST_F(AwsCheckTest, CredentialMembersChooseTheIdentity) {
    struct Case {
        std::string credentials;
        bool ok;
        std::string text;
        std::string key;  // the access key the call was signed with; empty: no call
    };
    // Aliases for the key and secret are accepted. A non-string "key" (5) is skipped in favour of
    // access_key_id, but an empty string "key" stops the fallback and leaves the keys missing. A
    // profile is used only without a complete key pair, and its name is trimmed. Arrays, strings
    // and empty objects have no usable members.
    const std::vector<Case> cases{
        {R"({"key":"AKIA1","secret":"s1","auth_type":"keys"})", true, kStatic, "AKIA1"},
        {R"({"access_key_id":"AKIA2","secret_access_key":"s2"})", true, kStatic, "AKIA2"},
        {R"({"key":"AKIA3","access_key_secret":"s3"})", true, kStatic, "AKIA3"},
        {R"({"key":5,"access_key_id":"AKIA4","secret":"s4"})", true, kStatic, "AKIA4"},
        {R"({"key":"","access_key_id":"AKIA5","secret":"s5"})", false, kMissing, ""},
        {R"({"name":"  dev  "})", true, kDev, "AKIADEV"},
        {R"({"key":"AKIA6","profile":"dev"})", true, kDev, "AKIADEV"},    // a lone key is not used
        {R"({"secret":"s7","name":"dev"})", true, kDev, "AKIADEV"},
        {R"({"key":"AKIA8","secret":"s8","profile":"dev"})", true, kStatic, "AKIA8"},
        {R"(["key","secret"])", false, kMissing, ""},
        {R"("AKIA9")", false, kMissing, ""},
        {R"({})", false, kMissing, ""},
    };
    // The calls and events are cleared on each pass, so every case is judged only by what it
    // produced itself.
    for (const auto& c : cases) {
        aws_.clear_calls();
        events_.clear();
        auto r = run("aws", c.credentials);
        EXPECT_EQ(r.has_value(), c.ok) << c.credentials;
        EXPECT_EQ(r ? *r : r.error(), c.text) << c.credentials;
        const auto calls = aws_.calls("ec2", "DescribeRegions");
        // Missing credentials end the test before any AWS call, and an ended test records no
        // telemetry event.
        if (c.key.empty()) {
            EXPECT_TRUE(calls.empty()) << c.credentials;
            EXPECT_TRUE(events_.empty()) << "an ended test records no event: " << c.credentials;
        } else {
            ASSERT_EQ(calls.size(), 1u) << c.credentials;
            EXPECT_EQ(access_key_of(calls[0]), c.key) << c.credentials;
        }
    }
}

TEST_F(AwsCheckTest, NotJsonEndsTheTestWithTheReadersMessage) {
    LogTail log;
    // The text is not JSON, so the check ends with the JSON reader's own message. The log shows
    // the start line but no failure line, and no event is written even though the run is not
    // silent.
    auto r = run("aws", "key=AKIA secret=s", false);
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
    EXPECT_EQ(r.error(), json::parse_strict("key=AKIA secret=s").error());
    EXPECT_TRUE(events_.empty());
    EXPECT_FALSE(has(log.text(), "cloud connection test failed")) << log.text();
    EXPECT_TRUE(has(log.text(), "cloud connection test started: provider=AWS")) << log.text();
}

TEST_F(AwsCheckTest, RegionComesFromTheArgumentThenTheHint) {
    const std::string keys = R"("key":"AKIA1","secret":"s1")";
    struct Case {
        std::string credentials;
        std::optional<std::string> region;
        std::string expected;
    };
    // With no argument and no hint the region is us-east-1. A "region" member in the credentials
    // is trimmed and used as a hint. An explicit region argument overrides that hint.
    const std::vector<Case> cases{
        {"{" + keys + "}", std::nullopt, "us-east-1"},
        {"{" + keys + R"(,"region":" eu-west-2 "})", std::nullopt, "eu-west-2"},
        {"{" + keys + R"(,"region":"eu-west-2"})", std::string("ap-south-1"), "ap-south-1"},
    };
    for (const auto& c : cases) {
        aws_.clear_calls();
        ASSERT_TRUE(run("aws", c.credentials, true, std::nullopt, c.region)) << c.credentials;
        const auto calls = aws_.calls("ec2", "DescribeRegions");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].region, c.expected) << c.credentials;
    }
    // An empty region argument is used as it is: the hint is not consulted.
    aws_.clear_calls();
    (void)run("aws", "{" + keys + R"(,"region":"eu-west-2"})", true, std::nullopt, std::string());
    for (const auto& call : aws_.calls()) EXPECT_NE(call.region, "eu-west-2");
}

TEST_F(AwsCheckTest, RejectedKeysAreClassifiedAndLogged) {
    // Outer AWS variables are set first so the test can prove the check puts them back after
    // changing the environment for its own call.
    platform::env::set("AWS_PROFILE", "outer");
    platform::env::set("AWS_SESSION_TOKEN", "outer-token");
    struct Case {
        std::string code, message, text;
    };
    // Each service error code maps to its own Reason and advice text. AuthFailure counts as
    // access_denied, not as a bad key.
    const std::vector<Case> cases{
        {"AuthFailure", "AWS was not able to validate the provided access credentials",
         "AWS connection failed. Stage: provider_auth | Reason: access_denied | Proxy: none / - | Credentials are "
         "valid but missing required permissions for this API call."},
        {"InvalidClientTokenId", "The security token included in the request is invalid.",
         "AWS connection failed. Stage: provider_auth | Reason: invalid_access_key | Proxy: none / - | Credentials "
         "were rejected by the provider. Verify access key and secret."},
        {"SignatureDoesNotMatch", "The request signature we calculated does not match the signature you provided.",
         "AWS connection failed. Stage: provider_auth | Reason: signature_mismatch | Proxy: none / - | Signature "
         "verification failed. Verify secret key, region, and local system time."},
    };
    for (const auto& c : cases) {
        aws_.set_error("ec2", "DescribeRegions", 401, c.code, c.message);
        events_.clear();
        LogTail log;
        // Static keys are used here because the pair is complete. The raw-error log line still
        // names the trimmed profile "dev" and the default region.
        auto r = run("aws", R"({"key":"AKIABAD","secret":"wrong-secret","profile":" dev "})", false, "__direct__");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.text);
        const std::string lines = log.text();
        EXPECT_TRUE(has(lines, "cloud connection aws raw error: profile=dev region=us-east-1 detail=\"service error: " +
                                   c.code + ": " + c.message))
            << lines;
        // Neither the secret nor the access key may appear in the log.
        EXPECT_FALSE(has(lines, "wrong-secret"));
        EXPECT_FALSE(has(lines, "AKIABAD"));
        ASSERT_EQ(events_.size(), 1u);
        EXPECT_EQ(events_[0].meta["error"], c.text);
        // The AWS variables are back.
        EXPECT_EQ(env("AWS_PROFILE"), "outer");
        EXPECT_EQ(env("AWS_SESSION_TOKEN"), "outer-token");
        EXPECT_EQ(env("AWS_ACCESS_KEY_ID"), std::nullopt);
    }
    // These were set by this test itself, so it removes them here.
    platform::env::unset("AWS_PROFILE");
    platform::env::unset("AWS_SESSION_TOKEN");
}

TEST_F(AwsCheckTest, UnreachableEndpoint) {
    // This points the SDK at a port nothing listens on, so the failure happens at target_connect
    // rather than at authentication. The log shows profile=- because no profile was given.
    platform::env::set("AWS_ENDPOINT_URL", "http://127.0.0.1:" + std::to_string(closed_port()));
    LogTail log;
    auto r = run("aws", R"({"key":"AKIA1","secret":"s1"})", true, "__direct__");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "AWS connection failed. Stage: target_connect | Reason: connection_refused | Proxy: none / - | "
                         "Connection was refused. Verify proxy endpoint or outbound firewall policy.");
    EXPECT_TRUE(has(log.text(), "cloud connection aws raw error: profile=- region=us-east-1 detail=\"dispatch failure"))
        << log.text();
}

class AwsThroughProxy : public AwsCheckTest {
protected:
    static void require(ProxyPeer::Kind kind) {
        if (!ProxyPeer::program(kind)) GTEST_SKIP() << "proxy program not installed";
    }
    // AKIA1/s1 is one of the key pairs the fixture registers with the fake AWS.
    static constexpr const char* kKeys = R"({"key":"AKIA1","secret":"s1"})";
};

TEST_F(AwsThroughProxy, Tinyproxy) {
    require(ProxyPeer::Kind::Tinyproxy);
    ProxyPeer open_proxy(ProxyPeer::Kind::Tinyproxy);
    profile("tiny", "http", open_proxy.port());
    auto r = run("aws", kKeys, true, "tiny");
    ASSERT_TRUE(r) << r.error() << "\n" << open_proxy.output();
    const auto calls = aws_.calls("ec2", "DescribeRegions");
    ASSERT_EQ(calls.size(), 1u);
    // The Via header that tinyproxy adds shows the call really went through the proxy.
    EXPECT_TRUE(has(calls[0].request.header("Via").value_or(""), "tinyproxy"));

    // This proxy demands a password. With the right one the call succeeds; the wrong one is tried
    // next.
    ProxyPeer guarded(ProxyPeer::Kind::Tinyproxy, {.user = "bob", .password = "right-pw"});
    profile("tiny-auth", "http", guarded.port(), "bob", "right-pw");
    EXPECT_TRUE(run("aws", kKeys, true, "tiny-auth")) << guarded.output();

    profile("tiny-wrong", "http", guarded.port(), "bob", "wrong-pw");
    aws_.clear_calls();
    LogTail log;
    auto denied = run("aws", kKeys, true, "tiny-wrong");
    ASSERT_FALSE(denied);
    // tinyproxy refuses with 401, or resets the connection before the body is read: the stage depends on which.
    EXPECT_TRUE(denied.error().starts_with("AWS connection failed. Stage: ")) << denied.error();
    EXPECT_TRUE(has(denied.error(), "| Proxy: custom / http://127.0.0.1:" + std::to_string(guarded.port()) + " | "))
        << denied.error();
    // A refused proxy login never reaches AWS, and the wrong password stays out of the log.
    EXPECT_TRUE(aws_.calls().empty());
    EXPECT_FALSE(has(log.text(), "wrong-pw"));
}

TEST_F(AwsThroughProxy, MicrosocksAndUnreachableProxy) {
    require(ProxyPeer::Kind::Microsocks);
    ProxyPeer socks(ProxyPeer::Kind::Microsocks, {.user = "bob", .password = "right-pw"});
    profile("socks", "socks5h", socks.port(), "bob", "right-pw");
    auto r = run("aws", kKeys, true, "socks");
    ASSERT_TRUE(r) << r.error() << "\n" << socks.output();
    EXPECT_EQ(aws_.calls("ec2", "DescribeRegions").size(), 1u);

    profile("socks-wrong", "socks5h", socks.port(), "bob", "wrong-pw");
    aws_.clear_calls();
    auto denied = run("aws", kKeys, true, "socks-wrong");
    ASSERT_FALSE(denied);
    // A wrong SOCKS password fails at proxy_connect, and the error names the custom socks5h
    // endpoint.
    EXPECT_TRUE(denied.error().starts_with("AWS connection failed. Stage: proxy_connect | Reason: proxy_connect_failed | "
                                           "Proxy: custom / socks5h://127.0.0.1:"))
        << denied.error();
    EXPECT_TRUE(aws_.calls().empty());
    EXPECT_FALSE(has(denied.error(), "wrong-pw"));

    // The port is saved before stopping, so the expected text can name the endpoint that no longer
    // answers.
    const int port = socks.port();
    socks.stop();
    // With the proxy gone the precheck cannot connect and reports proxy_unreachable. No event is
    // written even though the run is not silent.
    auto unreachable = run("aws", kKeys, false, "socks");
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error(),
              "AWS connection failed. Stage: proxy_connect | Reason: proxy_unreachable | Proxy: custom / "
              "socks5h://127.0.0.1:" + std::to_string(port) + " | Cannot connect to proxy endpoint 127.0.0.1:" +
                  std::to_string(port) + " (Connection refused by target host)");
    EXPECT_TRUE(events_.empty());  // a failed precheck records no event
}

}  // namespace
}  // namespace ovt::proxy_test
