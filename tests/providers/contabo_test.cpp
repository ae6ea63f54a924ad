// Contabo: a given token, or a password grant at the identity service.
#include "provider_fixture.hpp"

#include "providers/contabo.hpp"

namespace ovt::providers::test {
namespace {

using V = std::vector<std::string>;
using contabo::ContaboScanner;

class Contabo : public ProviderTest {
protected:
    void SetUp() override {
        ProviderTest::SetUp();
        // Points the identity service used for password grants at the fake's /token route.
        point("contabo_auth", "/token");
    }
    ContaboScanner with_password(std::string client_id = "", std::string client_secret = "") {
        // With no token but a username and password, every call first needs a password grant.
        return ContaboScanner("", client_id, client_secret, "ops", "s3cret", fake.url("/v1"));
    }
};

TEST_F(Contabo, AGivenTokenIsUsedWithoutALogin) {
    fake.on("GET", "/v1/compute/instances", Reply::json({{"instances", json::array({
        {{"id", "c1"}, {"status", "stopped"}, {"name", "vps"}, {"plan", "V45"}}})}}));
    // A non-empty token wins over the client and user credentials: it is trimmed and used as the
    // Bearer token, and no grant is requested.
    const ContaboScanner s(" tok ", "id", "secret", "ops", "pw", fake.url("/v1"));
    auto found = s.scan_instances();
    ASSERT_TRUE(found) << found.error();
    // With no location, the region becomes "global".
    EXPECT_EQ((*found)[0], (models::WastedResource{"c1", "Contabo", "global", "Instance",
                                                   "Stopped Contabo instance: vps (V45)", 10.0, "DELETE"}));
    // The first candidate asks for a page of 200.
    EXPECT_EQ(paths_asked(), (V{"/v1/compute/instances?limit=200"}));
    EXPECT_EQ(fake.last_request()->header("Authorization"), "Bearer tok");
}

TEST_F(Contabo, PasswordGrantGivesTheBearerToken) {
    // access_token is empty here, so the "token" field is used instead.
    fake.on("POST", "/token", Reply::json({{"access_token", ""}, {"token", "granted"}}));
    fake.on("GET", "/v1/compute/instances", Reply::text("nope", 404));
    fake.on("GET", "/v1/instances", Reply::json(json::array()));
    ASSERT_TRUE(with_password("cid", "csecret").check_auth());
    const auto requests = fake.requests();
    // The grant is not reused: the order is POST, the GET that gets 404, POST, then the GET to
    // /v1/instances that succeeds.
    ASSERT_EQ(requests.size(), 4u);  // a grant before each candidate
    // client_id and client_secret are added to the form only when given.
    EXPECT_EQ(requests[0].body, "username=ops&password=s3cret&grant_type=password&client_id=cid&client_secret=csecret");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[3].header("Authorization"), "Bearer granted");

    fake.clear_requests();
    ASSERT_TRUE(with_password().check_auth());
    // Without client credentials, the form holds only the username, the password and the grant
    // type.
    EXPECT_EQ(fake.requests()[0].body, "username=ops&password=s3cret&grant_type=password");
}

TEST_F(Contabo, TokenExtraction) {
    auto token = [](std::string_view reply) { return ContaboScanner::extract_token(json::parse(reply)); };
    // The token is read from the top-level access_token, or from data.access_token, or from
    // data.token; a non-string value, or data given as an array, yields nothing.
    EXPECT_EQ(token(R"({"access_token":"a"})"), "a");
    EXPECT_EQ(token(R"({"data":{"access_token":"d"}})"), "d");
    EXPECT_EQ(token(R"({"data":{"token":"t"}})"), "t");
    EXPECT_FALSE(token(R"({"access_token":5})"));
    EXPECT_FALSE(token(R"({"data":[{"token":"t"}]})"));
}

TEST_F(Contabo, FailedGrantsAndMissingCredentials) {
    // A refused grant stops the check before any API path is tried, so every recorded request is a
    // POST.
    fake.on("POST", "/token", Reply::json({{"error", "invalid_grant"}}, 401));
    auto refused = with_password().check_auth();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Contabo authentication failed");
    for (const auto& r : fake.requests()) EXPECT_EQ(r.method, "POST");

    fake.clear_requests();
    // A username without a password and without a token counts as missing credentials, and nothing
    // is sent.
    auto missing = ContaboScanner("", "", "", "ops", "", fake.url("/v1")).check_auth();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Contabo credentials required: token or username/password");
    EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(Contabo, RefusedTokenNamesTheLastPath) {
    fake.set_fallback(Reply::text("unauthorized", 401));
    // A token refused on every path fails with the last candidate, /servers?limit=1.
    auto refused = ContaboScanner("bad", "", "", "", "", fake.url("/v1")).check_auth();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Contabo API /servers?limit=1 failed (401): unauthorized");
}

TEST_F(Contabo, VolumesIpsAndSnapshots) {
    const ContaboScanner s("tok", "", "", "", "", fake.url("/v1"));
    fake.on("GET", "/v1/compute/volumes", Reply::json({{"volumes", json::array({
        {{"id", "vol1"}, {"sizeGB", 100}, {"location", "EU"}}, {{"id", "vol2"}, {"resource_id", "c1"}}})}}));
    fake.on("GET", "/v1/network/ips", Reply::json({{"ips", json::array({{{"address", "192.0.2.4"}}})}}));
    // Snapshots are read from a "backups" key with backup_id and display_name; with no size given,
    // the details show the 20 GB default.
    fake.on("GET", "/v1/compute/snapshots", Reply::json({{"backups", json::array({
        {{"backup_id", "b1"}, {"created", ago(kThirtyDays * 2)}, {"display_name", "weekly"}}})}}));
    auto volumes = s.scan_volumes();
    ASSERT_TRUE(volumes) << volumes.error();
    EXPECT_EQ(ids_of(*volumes), (V{"vol1"}));
    EXPECT_DOUBLE_EQ((*volumes)[0].estimated_monthly_cost, 8.0);
    auto ips = s.scan_ips();
    ASSERT_TRUE(ips) << ips.error();
    EXPECT_EQ((*ips)[0].details, "Unassigned Contabo public IP");
    auto snapshots = s.scan_snapshots();
    ASSERT_TRUE(snapshots) << snapshots.error();
    EXPECT_EQ((*snapshots)[0].details, "Old Contabo snapshot: weekly (20 GB)");
}

}  // namespace
}  // namespace ovt::providers::test
