/*
 * Tests the AWS configuration layer and the signed calls built on it: endpoint resolution order,
 * keys and region from the environment, shared credentials and config profiles, role assumption
 * through STS, single sign-on tokens from the cache and their refresh, error-reply parsing, and
 * transport or reply failures. ConfigTest clears every AWS variable that could steer these paths
 * and points AWS_ENDPOINT_URL at a FakeAws that knows two key pairs. Each test loads a config with
 * load_config_from_env, often builds a scanner with make_scanner, and then checks what the fake
 * recorded. SsoTest adds helpers that write cached tokens and install a portal handler on the same
 * fake server.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "aws/client.hpp"
#include "aws/config.hpp"
#include "aws/scanner.hpp"
#include "crypto/encoding.hpp"
#include "crypto/hash.hpp"
#include "fakes/aws_fake.hpp"
#include "home_fixture.hpp"
#include "net/endpoints.hpp"
#include "net/retry.hpp"
#include "platform/clock.hpp"
#include "util/time.hpp"

namespace ovt::aws {
namespace {

using fakes::FakeAws;
using fakes::Reply;
using ovt::testing::read_file;
using ovt::testing::write_file;

class ConfigTest : public test::FreshHome {
protected:
    void SetUp() override {
        FreshHome::SetUp();
        // Any of these left over from the developer's shell would change which identity, region or
        // endpoint the tests see.
        for (const char* v : {"AWS_PROFILE", "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AWS_SECURITY_TOKEN",
                              "AWS_REGION", "AWS_DEFAULT_REGION", "AWS_ENDPOINT_URL_EC2", "AWS_ENDPOINT_URL_STS"})
            unset_env(v);
        set_env("AWS_ENDPOINT_URL", fake.base_url());
        fake.add_key("AKIADEV", "devsecret", "devtoken");
        fake.add_key("AKIABASE", "basesecret");
        // A short retry policy, so failing calls give up quickly; TearDown restores the default.
        net::set_default_retry_policy({3, std::chrono::milliseconds(1), std::chrono::milliseconds(5)});
    }
    void TearDown() override {
        net::set_default_retry_policy({});
        // Overrides set by a test are cleared so they cannot leak into the next test.
        net::endpoints::clear_overrides();
        FreshHome::TearDown();
    }
    FakeAws fake;
};

TEST_F(ConfigTest, EndpointOrder) {
    unset_env("AWS_ENDPOINT_URL");
    auto ep = resolve_endpoint(services::ec2, "eu-west-1");
    ASSERT_TRUE(ep);
    // With no override, the default is the service's regional host, and custom is false.
    EXPECT_EQ(ep->base_url, "https://ec2.eu-west-1.amazonaws.com");
    EXPECT_FALSE(ep->custom);
    EXPECT_EQ(resolve_endpoint(services::cloudwatch, "us-east-1")->base_url, "https://monitoring.us-east-1.amazonaws.com");
    EXPECT_EQ(resolve_endpoint(services::sso, "us-east-1")->base_url, "https://portal.sso.us-east-1.amazonaws.com");
    // A region that is no host name never becomes one.
    EXPECT_FALSE(resolve_endpoint(services::ec2, "eu-west-1.evil.example/"));
    EXPECT_FALSE(resolve_endpoint(services::s3, ""));

    // Precedence, lowest first: the endpoints override, then AWS_ENDPOINT_URL, then the
    // per-service variable. A trailing slash is dropped from each.
    net::endpoints::set_override("aws_ec2", "http://127.0.0.1:9/");
    EXPECT_EQ(resolve_endpoint(services::ec2, "x")->base_url, "http://127.0.0.1:9");
    set_env("AWS_ENDPOINT_URL", "http://127.0.0.1:10/");
    EXPECT_EQ(resolve_endpoint(services::ec2, "x")->base_url, "http://127.0.0.1:10");
    set_env("AWS_ENDPOINT_URL_EC2", "http://127.0.0.1:11");
    ep = resolve_endpoint(services::ec2, "x");
    EXPECT_EQ(ep->base_url, "http://127.0.0.1:11");
    EXPECT_TRUE(ep->custom);
    // Services without their own variable still fall back to AWS_ENDPOINT_URL.
    EXPECT_EQ(resolve_endpoint(services::rds, "x")->base_url, "http://127.0.0.1:10");
}

TEST_F(ConfigTest, EnvironmentKeysAndRegion) {
    set_env("AWS_ACCESS_KEY_ID", "AKIAENV");
    set_env("AWS_SECRET_ACCESS_KEY", "envsecret");
    set_env("AWS_SECURITY_TOKEN", "legacy-token");
    set_env("AWS_DEFAULT_REGION", "eu-north-1");
    const auto c = load_config_from_env();
    ASSERT_TRUE(c.credentials);
    EXPECT_EQ(c.credentials->access_key_id, "AKIAENV");
    // The legacy AWS_SECURITY_TOKEN serves as the session token when AWS_SESSION_TOKEN is unset.
    EXPECT_EQ(c.credentials->session_token, "legacy-token");
    EXPECT_EQ(c.region, "eu-north-1");
    // AWS_REGION is preferred to AWS_DEFAULT_REGION once both are set.
    set_env("AWS_REGION", "eu-south-1");
    EXPECT_EQ(load_config_from_env().region, "eu-south-1");
}

TEST_F(ConfigTest, ProfileKeysFromBothFiles) {
    write_file(credentials(), "[dev]\naws_access_key_id = AKIADEV\naws_secret_access_key = devsecret\naws_session_token = devtoken\n");
    write_file(config(), "[profile dev]\nregion = ap-east-1\n[profile cfg]\naws_access_key_id = AKIACFG\naws_secret_access_key = c\n"
                         "[default]\nregion = ca-central-1\n");
    set_env("AWS_PROFILE", "dev");
    auto c = load_config_from_env();
    ASSERT_TRUE(c.credentials);
    EXPECT_EQ(c.credentials->session_token, "devtoken");
    // Keys come from the credentials file and the region from the config file's "profile dev"
    // section.
    EXPECT_EQ(c.region, "ap-east-1");
    EXPECT_EQ(c.profile, "dev");

    set_env("AWS_PROFILE", "cfg");
    c = load_config_from_env();
    ASSERT_TRUE(c.credentials);
    EXPECT_EQ(c.credentials->access_key_id, "AKIACFG");
    // Profile cfg has keys in the config file but no region, and it does not inherit the default
    // section's region.
    EXPECT_FALSE(c.region);

    unset_env("AWS_PROFILE");
    c = load_config_from_env();
    EXPECT_EQ(c.region, "ca-central-1");
    ASSERT_FALSE(c.credentials);
    // With no profile set, the default section still supplies the region, but no keys exist
    // anywhere.
    EXPECT_EQ(c.credentials.error().display(), "failed to construct request");

    set_env("AWS_PROFILE", "ghost");
    c = load_config_from_env();
    ASSERT_FALSE(c.credentials);
    EXPECT_EQ(c.credentials.error().message, "the AWS profile 'ghost' could not be found");
    // A call without an identity fails before anything is sent.
    const auto s = make_scanner(c, "us-east-1", {}, 2.0, 5.0, 7);
    const auto r = describe_regions(*s.ec2_client);
    ASSERT_FALSE(r);
    // A missing identity stops the call as a Construction error, and the fake records no call at
    // all.
    EXPECT_EQ(r.error().kind, ErrorKind::Construction);
    EXPECT_TRUE(fake.calls().empty());
}

TEST_F(ConfigTest, SignedCallsReachTheEndpointWithTheProfileIdentity) {
    write_file(credentials(), "[dev]\naws_access_key_id = AKIADEV\naws_secret_access_key = devsecret\naws_session_token = devtoken\n");
    set_env("AWS_PROFILE", "dev");
    set_env("AWS_REGION", "eu-west-1");
    const auto config = load_config_from_env();
    const auto s = make_scanner(config, "us-east-1", {}, 2.0, 5.0, 7);
    // The region from the config wins over the us-east-1 given to make_scanner, and the signed
    // call uses it.
    EXPECT_EQ(s.region, "eu-west-1");
    ASSERT_TRUE(describe_regions(*s.ec2_client));
    const auto call = fake.calls("ec2", "DescribeRegions").at(0);
    EXPECT_EQ(call.region, "eu-west-1");
    EXPECT_EQ(call.param("Version"), "2016-11-15");
    EXPECT_EQ(call.request.header("X-Amz-Security-Token"), "devtoken");
    // Signed with Signature Version 4 under the profile's key id, with the session token in its
    // own header.
    EXPECT_TRUE(call.request.header("Authorization")->starts_with("AWS4-HMAC-SHA256 Credential=AKIADEV/"));
    EXPECT_TRUE(call.request.header("Content-Type")->starts_with("application/x-www-form-urlencoded"));
}

TEST_F(ConfigTest, AssumeRoleThroughSts) {
    write_file(credentials(), "[base]\naws_access_key_id = AKIABASE\naws_secret_access_key = basesecret\n");
    write_file(config(), "[profile admin]\nrole_arn = arn:aws:iam::123456789012:role/Admin\nsource_profile = base\n"
                         "external_id = ext-1\nregion = us-west-2\n"
                         "[profile loop-a]\nrole_arn = arn:aws:iam::1:role/A\nsource_profile = loop-b\n"
                         "[profile loop-b]\nrole_arn = arn:aws:iam::1:role/B\nsource_profile = loop-a\n");
    // The STS reply carries the role's temporary keys and an expiry, which becomes expires_at.
    fake.set_reply("sts", "AssumeRole",
                   "<AssumedRoleUser><Arn>arn:aws:sts::123456789012:assumed-role/Admin/s</Arn></AssumedRoleUser>"
                   "<Credentials><AccessKeyId>ASIAROLE</AccessKeyId><SecretAccessKey>rolesecret</SecretAccessKey>"
                   "<SessionToken>roletoken</SessionToken><Expiration>2030-01-01T00:00:00Z</Expiration></Credentials>");
    set_env("AWS_PROFILE", "admin");
    const auto c = load_config_from_env();
    ASSERT_TRUE(c.credentials) << c.credentials.error().detail();
    EXPECT_EQ(c.credentials->access_key_id, "ASIAROLE");
    EXPECT_EQ(c.credentials->session_token, "roletoken");
    EXPECT_EQ(c.credentials->expires_at, timefmt::parse_rfc3339("2030-01-01T00:00:00Z"));
    const auto call = fake.calls("sts", "AssumeRole").at(0);
    EXPECT_EQ(call.param("RoleArn"), "arn:aws:iam::123456789012:role/Admin");
    EXPECT_EQ(call.param("ExternalId"), "ext-1");
    EXPECT_EQ(call.region, "us-west-2");
    // The AssumeRole call itself is signed with the source profile's keys, in the region of the
    // role profile.
    EXPECT_TRUE(call.request.header("Authorization")->find("Credential=AKIABASE/") != std::string::npos);

    set_env("AWS_PROFILE", "loop-a");
    // Two profiles naming each other as source give no credentials instead of endless recursion.
    EXPECT_FALSE(load_config_from_env().credentials);

    fake.set_error("sts", "AssumeRole", 403, "AccessDenied", "not allowed");
    set_env("AWS_PROFILE", "admin");
    const auto denied = load_config_from_env();
    ASSERT_FALSE(denied.credentials);
    // A refused AssumeRole fails the profile, and its service error code passes through unchanged.
    EXPECT_EQ(denied.credentials.error().code, "AccessDenied");
}

class SsoTest : public ConfigTest {
protected:
    void write_token(const std::string& key, const nlohmann::json& token) {
        // The cache file name is the hex SHA-1 of the key: the session name for session profiles,
        // the start URL for legacy ones.
        write_file(aws_dir() / "sso" / "cache" / (crypto::hex(crypto::sha1(key)) + ".json"), token.dump());
    }
    void portal() {
        // Answers only the bearer token "fresh-token"; any other gets a 401 UnauthorizedException.
        // The expiration is sent in milliseconds, and 1'900'000'000'000 ms becomes the
        // 1'900'000'000 s checked below.
        fake.server().on("GET", "/federation/credentials", [](const fakes::RecordedRequest& r) {
            if (r.header("x-amz-sso_bearer_token") != "fresh-token")
                return Reply::json({{"message", "Session token not found or invalid"}, {"__type", "UnauthorizedException"}}, 401);
            return Reply::json({{"roleCredentials",
                                 {{"accessKeyId", "ASIASSO"}, {"secretAccessKey", "ssosecret"}, {"sessionToken", "ssotoken"},
                                  {"expiration", 1'900'000'000'000LL}}}});
        });
    }
};

TEST_F(SsoTest, SessionProfileWithCachedToken) {
    platform::ScopedFakeClock clock(1'750'000'000);
    write_file(config(), "[profile dev]\nsso_session = corp\nsso_account_id = 111122223333\nsso_role_name = ReadOnly\n"
                         "region = eu-west-1\n"
                         "[sso-session corp]\nsso_start_url = https://corp.awsapps.com/start\nsso_region = us-east-1\n");
    // The token expires at 1'750'003'600, an hour after the fake clock, so it is used without a
    // refresh.
    write_token("corp", {{"accessToken", "fresh-token"}, {"expiresAt", timefmt::rfc3339(1'750'003'600)}});
    portal();
    set_env("AWS_PROFILE", "dev");
    const auto c = load_config_from_env();
    ASSERT_TRUE(c.credentials) << c.credentials.error().detail();
    EXPECT_EQ(c.credentials->access_key_id, "ASIASSO");
    EXPECT_EQ(c.credentials->session_token, "ssotoken");
    EXPECT_EQ(c.credentials->expires_at, 1'900'000'000);
    const auto req = fake.server().last_request();
    ASSERT_TRUE(req);
    EXPECT_EQ(req->param("account_id"), "111122223333");
    EXPECT_EQ(req->param("role_name"), "ReadOnly");
}

TEST_F(SsoTest, ExpiredTokenIsRefreshedThroughOidc) {
    platform::ScopedFakeClock clock(1'750'000'000);
    write_file(config(), "[profile dev]\nsso_session = corp\nsso_account_id = 1\nsso_role_name = R\n"
                         "[sso-session corp]\nsso_start_url = https://corp.awsapps.com/start\nsso_region = us-east-1\n");
    // The access token expired before the fake clock, but the client registration lasts until
    // 1'760'000'000, so the refresh token can be used.
    write_token("corp", {{"accessToken", "old-token"}, {"expiresAt", timefmt::rfc3339(1'749'000'000)}, {"refreshToken", "refresh-1"},
                         {"clientId", "client"}, {"clientSecret", "client-secret"},
                         {"registrationExpiresAt", timefmt::rfc3339(1'760'000'000)}});
    fake.server().on("POST", "/token", [](const fakes::RecordedRequest& r) {
        const auto body = nlohmann::json::parse(r.body);
        if (body.value("refreshToken", "") != "refresh-1" || body.value("grantType", "") != "refresh_token")
            return Reply::json({{"error", "invalid_grant"}}, 400);
        return Reply::json({{"accessToken", "fresh-token"}, {"expiresIn", 3600}, {"refreshToken", "refresh-2"}, {"tokenType", "Bearer"}});
    });
    portal();
    set_env("AWS_PROFILE", "dev");
    const auto c = load_config_from_env();
    ASSERT_TRUE(c.credentials) << c.credentials.error().detail();
    const auto cached = nlohmann::json::parse(read_file(aws_dir() / "sso" / "cache" / (crypto::hex(crypto::sha1("corp")) + ".json")));
    EXPECT_EQ(cached["accessToken"], "fresh-token");
    EXPECT_EQ(cached["refreshToken"], "refresh-2");
    // The cache is rewritten with the new tokens. Its expiry is clock plus expiresIn:
    // 1'750'000'000 + 3600 = 1'750'003'600.
    EXPECT_EQ(cached["expiresAt"], timefmt::rfc3339(1'750'003'600));
}

TEST_F(SsoTest, ExpiredLegacyTokenAndRejectedToken) {
    platform::ScopedFakeClock clock(1'750'000'000);
    write_file(config(), "[profile legacy]\nsso_start_url = https://x.awsapps.com/start\nsso_region = us-east-1\n"
                         "sso_account_id = 1\nsso_role_name = R\n");
    // Expired one second before the fake clock, with no refresh token, so the profile fails with
    // the login hint.
    write_token("https://x.awsapps.com/start", {{"accessToken", "old"}, {"expiresAt", timefmt::rfc3339(1'749'999'999)}});
    set_env("AWS_PROFILE", "legacy");
    auto c = load_config_from_env();
    ASSERT_FALSE(c.credentials);
    EXPECT_EQ(c.credentials.error().message, "the single sign-on session has expired; run \"aws sso login\"");

    // A token that is not yet expired still fails when the portal rejects it, and the 401 code and
    // status pass through.
    write_token("https://x.awsapps.com/start", {{"accessToken", "revoked"}, {"expiresAt", timefmt::rfc3339(1'760'000'000)}});
    portal();
    c = load_config_from_env();
    ASSERT_FALSE(c.credentials);
    EXPECT_EQ(c.credentials.error().code, "UnauthorizedException");
    EXPECT_EQ(c.credentials.error().http_status, 401);
}

// A cache file written by another tool with members of other types fails the
// profile with a clear text; nothing is thrown.
TEST_F(SsoTest, MalformedCacheMembersFailTheProfile) {
    platform::ScopedFakeClock clock(1'750'000'000);
    write_file(config(), "[profile dev]\nsso_session = corp\nsso_account_id = 1\nsso_role_name = R\n"
                         "[sso-session corp]\nsso_start_url = https://corp.awsapps.com/start\nsso_region = us-east-1\n");
    set_env("AWS_PROFILE", "dev");
    const std::string unreadable =
        "the cached single sign-on token has no readable expiresAt time; run \"aws sso login\"";
    // A numeric, a null and a missing expiresAt all give the same message, as a Construction
    // error.
    for (const auto& token : {nlohmann::json{{"accessToken", "t"}, {"expiresAt", 1'750'003'600}},
                              nlohmann::json{{"accessToken", "t"}, {"expiresAt", nullptr}},
                              nlohmann::json{{"accessToken", "t"}}}) {
        write_token("corp", token);
        const auto c = load_config_from_env();
        ASSERT_FALSE(c.credentials) << token.dump();
        EXPECT_EQ(c.credentials.error().message, unreadable) << token.dump();
        EXPECT_EQ(c.credentials.error().kind, ErrorKind::Construction);
    }

    // Expired, with a numeric registration time, region and lifetime: refreshed all the same.
    write_token("corp", {{"accessToken", "old"}, {"expiresAt", timefmt::rfc3339(1'749'000'000)}, {"refreshToken", "r"},
                         {"clientId", "c"}, {"clientSecret", "s"}, {"registrationExpiresAt", 1'760'000'000},
                         {"region", 5}});
    // The refresh succeeds even though expiresIn is not a number and registrationExpiresAt and
    // region are numbers.
    fake.server().on("POST", "/token", [](const fakes::RecordedRequest&) {
        return Reply::json({{"accessToken", "fresh-token"}, {"expiresIn", "soon"}});
    });
    portal();
    const auto refreshed = load_config_from_env();
    ASSERT_TRUE(refreshed.credentials) << refreshed.credentials.error().detail();
    EXPECT_EQ(refreshed.credentials->access_key_id, "ASIASSO");
}

TEST(ErrorReplies, DocumentedShapes) {
    // EC2 shape: Response, then Errors, then Error, with the id in RequestID.
    auto e = parse_error_reply(400,
                               "<Response><Errors><Error><Code>InvalidVolume.NotFound</Code><Message>The volume 'vol-1' does not "
                               "exist.</Message></Error></Errors><RequestID>ea966190</RequestID></Response>");
    EXPECT_EQ(e.code, "InvalidVolume.NotFound");
    EXPECT_EQ(e.message, "The volume 'vol-1' does not exist.");
    EXPECT_EQ(e.request_id, "ea966190");
    // RDS shape: ErrorResponse wrapping Error, with the id in RequestId.
    e = parse_error_reply(403, "<ErrorResponse xmlns=\"http://rds.amazonaws.com/doc/2014-10-31/\"><Error><Type>Sender</Type>"
                               "<Code>AccessDenied</Code><Message>User is not authorized</Message></Error>"
                               "<RequestId>abc</RequestId></ErrorResponse>");
    EXPECT_EQ(e.code, "AccessDenied");
    EXPECT_EQ(e.request_id, "abc");
    // S3 shape: a bare Error element at the root.
    e = parse_error_reply(404, "<?xml version=\"1.0\"?><Error><Code>NoSuchLifecycleConfiguration</Code><Message>The lifecycle "
                               "configuration does not exist</Message><BucketName>b</BucketName><RequestId>r</RequestId></Error>");
    EXPECT_TRUE(e.is_code("NoSuchLifecycleConfiguration"));
    // JSON shape: the code is the part of __type after '#'.
    e = parse_error_reply(400, R"({"__type":"com.amazon.coral.service#InvalidRequestException","message":"bad"})");
    EXPECT_EQ(e.code, "InvalidRequestException");
    EXPECT_EQ(e.message, "bad");
    // A body that matches no shape keeps only the status: display "service error" and message
    // "HTTP status 502".
    e = parse_error_reply(502, "<html>Bad gateway</html>");
    EXPECT_EQ(e.display(), "service error");
    EXPECT_EQ(e.message, "HTTP status 502");
}

TEST_F(ConfigTest, TransportAndReplyFailures) {
    set_env("AWS_ACCESS_KEY_ID", "AKIA");
    set_env("AWS_SECRET_ACCESS_KEY", "s");
    auto config = load_config_from_env();
    // Nothing listens on the fake's port once it is stopped.
    const std::string url = fake.base_url();
    // The URL is taken before the server stops, so calls go to a port with no listener.
    fake.server().stop();
    set_env("AWS_ENDPOINT_URL", url);
    auto s = make_scanner(config, "us-east-1", {}, 2.0, 5.0, 7);
    auto r = describe_regions(*s.ec2_client);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "dispatch failure");
    // The failure text must not include the access key id.
    EXPECT_EQ(r.error().message.find("AKIA"), std::string::npos);

    fakes::FakeHttpServer other;
    // A 200 answer whose body is not XML is a reply failure, not a transport failure.
    other.on("POST", "/", Reply::text("not xml at all", 200, "text/plain"));
    set_env("AWS_ENDPOINT_URL", other.base_url());
    r = describe_regions(*s.ec2_client);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "response error");
}

}  // namespace
}  // namespace ovt::aws
