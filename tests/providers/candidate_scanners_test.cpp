// Civo, Gcore and UpCloud through the candidate-path frame, against a fake.
#include "provider_fixture.hpp"

#include "providers/civo.hpp"
#include "providers/gcore.hpp"
#include "providers/upcloud.hpp"

namespace ovt::providers::test {
namespace {

using V = std::vector<std::string>;

// Each test builds a fresh Civo scanner from this helper, so the token is always padded with
// spaces and the base address always ends in /v2 on the fake; the assertions below rely on both.
class Civo : public ProviderTest {
protected:
    civo::CivoScanner scanner() { return civo::CivoScanner(" t-1 ", fake.url("/v2")); }
};

TEST_F(Civo, StoppedInstancesMatchStatusWords) {
    // Only i1 and i4 are stopped: ACTIVE and a missing status do not count, a "state" key is read
    // when "status" is absent, and the last entry has no id, so it is dropped even though its
    // status is stopped.
    fake.on("GET", "/v2/instances", Reply::json({{"instances", json::array({
        {{"id", "i1"}, {"status", "SHUTOFF"}, {"hostname", "web"}, {"size", "g3.small"}, {"region", "LON1"}},
        {{"id", "i2"}, {"status", "ACTIVE"}},
        {{"id", "i3"}},
        {{"id", "i4"}, {"state", "stopped"}},
        {{"status", "stopped"}},
    })}}));
    auto found = scanner().scan_instances();
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(ids_of(*found), (V{"i1", "i4"}));
    EXPECT_EQ((*found)[0], (models::WastedResource{"i1", "Civo", "LON1", "Instance",
                                                   "Stopped Civo instance: web (g3.small)", 9.0, "DELETE"}));
    // With no hostname or size, the details fall back to the id and to "unknown", and a missing
    // region becomes "global".
    EXPECT_EQ((*found)[1].details, "Stopped Civo instance: i4 (unknown)");
    EXPECT_EQ((*found)[1].region, "global");
    const auto asked = fake.last_request();
    // The padded token " t-1 " arrives trimmed in the Bearer header.
    EXPECT_EQ(asked->header("Authorization"), "Bearer t-1");
    EXPECT_EQ(asked->header("Accept"), "application/json");
    // Exactly one request is made, because the first candidate path succeeds with the page size of
    // 200 in its query.
    EXPECT_EQ(paths_asked(), (V{"/v2/instances?per_page=200"}));
}

TEST_F(Civo, VolumesAttachedOrNotAndTheirSizes) {
    // v1 counts as unattached even though it has an empty instance_id and an empty attachments
    // list; a non-empty instance_id (v2) or a non-empty attachments list (v3) marks a volume as in
    // use.
    fake.on("GET", "/v2/volumes", Reply::json({{"volumes", json::array({
        {{"id", "v1"}, {"name", "data"}, {"instance_id", ""}, {"attachments", json::array()}},
        {{"id", "v2"}, {"instance_id", "i1"}},
        {{"id", "v3"}, {"attachments", json::array({{{"id", "i"}}})}},
        {{"id", "v4"}, {"size_gb", "50"}},
        {{"id", "v5"}, {"size_gb", -3}},
        {{"id", "v6"}, {"size", 12.5}},
    })}}));
    auto found = scanner().scan_volumes();
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(ids_of(*found), (V{"v1", "v4", "v5", "v6"}));
    // v1 has no size, so 20 GB is assumed, and 20 GB costs 1.6, which is 0.08 per GB.
    EXPECT_EQ((*found)[0].details, "Unattached Civo volume: data (20 GB)");
    EXPECT_DOUBLE_EQ((*found)[0].estimated_monthly_cost, 1.6);
    // The string "50" in size_gb is read as a number: 50 × 0.08 = 4.0.
    EXPECT_DOUBLE_EQ((*found)[1].estimated_monthly_cost, 4.0);
    // A negative size (v5 with -3) falls back to the same 20 GB default, so the cost is 1.6 again.
    EXPECT_DOUBLE_EQ((*found)[2].estimated_monthly_cost, 1.6);
    // The "size" key is used when size_gb is missing, and a fractional size is printed as 12.5
    // rather than being rounded.
    EXPECT_EQ((*found)[3].details, "Unattached Civo volume: v6 (12.5 GB)");
}

TEST_F(Civo, PublicIpsFreeOrInUse) {
    // Only the first address is free; an instance_id marks the second as in use, and an item with
    // no ip at all is skipped.
    fake.on("GET", "/v2/reserved_ips", Reply::json({{"items", json::array({
        {{"ip", "203.0.113.7"}, {"region", "LON1"}},
        {{"ip", "203.0.113.8"}, {"instance_id", "i1"}},
        {{"name", "no address"}},
    })}}));
    auto found = scanner().scan_ips();
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0], (models::WastedResource{"203.0.113.7", "Civo", "LON1", "Public IP",
                                                   "Unassigned Civo reserved/public IP", 1.5, "DELETE"}));
}

TEST_F(Civo, SnapshotsOlderThanThirtyDays) {
    // Only s-old qualifies: an age of exactly thirty days is not enough, and an unparseable or
    // missing created_at drops the snapshot instead of failing the scan.
    fake.on("GET", "/v2/snapshots", Reply::json(json::array({
        {{"id", "s-exact"}, {"created_at", ago(kThirtyDays)}},
        {{"id", "s-old"}, {"created_at", ago(kThirtyDays + 1)}, {"name", "nightly"}, {"size_gb", 10}},
        {{"id", "s-bad"}, {"created_at", "last week"}},
        {{"id", "s-none"}},
    })));
    auto found = scanner().scan_snapshots();
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(ids_of(*found), (V{"s-old"}));
    EXPECT_EQ((*found)[0].details, "Old Civo snapshot: nightly (10 GB)");
    // 10 GB at 0.02 per GB gives 0.2.
    EXPECT_DOUBLE_EQ((*found)[0].estimated_monthly_cost, 0.2);
}

TEST_F(Civo, CandidatePathsFallThroughAndTheLastFailureSpeaks) {
    // The first path (with a query) answers 404, the second succeeds.
    fake.on("GET", "/v2/instances", [](const RecordedRequest& r) {
        // The handler answers 404 whenever a query string is present, so check_auth must fall
        // through from "/instances?per_page=1" to the bare "/instances".
        return r.query.empty() ? Reply::json(json::array()) : Reply::text("not here", 404);
    });
    EXPECT_TRUE(scanner().check_auth());

    fake.clear_requests();
    const std::string long_body(1000, 'x');
    // The fallback makes every path that has no route of its own refuse with a 1000-character
    // body.
    fake.set_fallback(Reply::text(long_body, 401));
    fake.on("GET", "/v2/instances", Reply::text("denied", 401));
    fake.on("GET", "/v2/kubernetes/clusters", Reply::text(long_body, 401));
    auto refused = scanner().check_auth();
    ASSERT_FALSE(refused);
    // The error names only the last candidate tried, and its body is cut to the first 300
    // characters.
    EXPECT_EQ(refused.error(), "Civo API /kubernetes/clusters?per_page=1 failed (401): " + std::string(300, 'x'));
    // A 401 is not retried: each of the three candidates is asked once, and then the check gives
    // up.
    EXPECT_EQ(paths_asked(), (V{"/v2/instances?per_page=1", "/v2/instances", "/v2/kubernetes/clusters?per_page=1"}));
}

TEST_F(Civo, InvalidJsonMovesOnAndAnEmptyTokenSendsNothing) {
    fake.on("GET", "/v2/instances", Reply::text("<html>", 200, "text/html"));
    auto broken = scanner().scan_instances();
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("Invalid Civo JSON: ")) << broken.error();
    // A reply that is not JSON is treated like a failed path, so both instance candidates are
    // tried, and the JSON error from the last one is what surfaces.
    EXPECT_EQ(fake.request_count(), 2u);

    fake.clear_requests();
    // A token made only of whitespace counts as missing and stops the scan before any request is
    // sent.
    auto missing = civo::CivoScanner("  ", fake.url("/v2")).scan_volumes();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Civo API token is required");
    EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(Civo, ServerErrorsAreRetriedThenFail) {
    fake.set_fallback(Reply::text("busy", 503));
    auto failed = scanner().scan_ips();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Civo API /network/ips?per_page=200 failed (503): busy");
    // Unlike 401, a 503 is retried; the error names /network/ips, the last of the three IP paths.
    EXPECT_EQ(fake.request_count(), 9u);  // three paths, three attempts each
}

TEST_F(Civo, TokensAreNotSentOverPlainHttpBeyondLoopback) {
    // A plain http address that is not loopback is refused before any request, so the token never
    // leaves the process.
    auto refused = civo::CivoScanner("t", "http://192.0.2.10:9").check_auth();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Civo API address must use https:// to carry credentials");
}

class Gcore : public ProviderTest {};

TEST_F(Gcore, OwnPathsKeysAndTexts) {
    // An empty base path means the scanner adds /cloud/v1 itself, and the routes below must
    // include that prefix.
    const gcore::GcoreScanner s("t", fake.url(""));
    fake.on("GET", "/cloud/v1/instances", Reply::text("gone", 404));
    // Gcore uses its own keys (server_id, state, display_name, flavor, location), and a stopped
    // server is priced at 10.0, where Civo uses 9.0.
    fake.on("GET", "/cloud/v1/servers", Reply::json({{"servers", json::array({
        {{"server_id", "g1"}, {"state", "Stopped"}, {"display_name", "app"}, {"flavor", "g1-standard"}, {"location", "fra"}},
    })}}));
    auto found = s.scan_instances();
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0], (models::WastedResource{"g1", "Gcore", "fra", "Instance",
                                                   "Stopped Gcore instance: app (g1-standard)", 10.0, "DELETE"}));
    // "/servers?limit=1" answers 200 with an empty array: success without "/projects".
    fake.clear_requests();
    fake.on("GET", "/cloud/v1/servers", Reply::json(json::array()));
    EXPECT_TRUE(s.check_auth());
    EXPECT_EQ(paths_asked(), (V{"/cloud/v1/instances?limit=1", "/cloud/v1/servers?limit=1"}));

    fake.on("GET", "/cloud/v1/floatingips", Reply::json({{"floatingips", json::array({
        {{"address", "198.51.100.1"}}, {{"address", "198.51.100.2"}, {"resource_id", "x"}}})}}));
    auto ips = s.scan_ips();
    ASSERT_TRUE(ips) << ips.error();
    EXPECT_EQ(ids_of(*ips), (V{"198.51.100.1"}));
    EXPECT_EQ((*ips)[0].details, "Unassigned Gcore public IP");
}

class UpCloud : public ProviderTest {
protected:
    // The credentials are padded with spaces, and the base address ends in the API version used in
    // the routes below.
    upcloud::UpcloudScanner scanner() { return upcloud::UpcloudScanner(" user ", " pw ", fake.url("/1.3")); }
};

TEST_F(UpCloud, BasicAuthAndStoppedServers) {
    // UpCloud nests the list one level deeper, under servers.server, and only the state "stopped"
    // counts; "shut" does not.
    fake.on("GET", "/1.3/server", Reply::json({{"servers", {{"server", json::array({
        {{"uuid", "u1"}, {"state", "stopped"}, {"title", "db"}, {"plan", "1xCPU-1GB"}, {"zone", "fi-hel1"}},
        {{"uuid", "u2"}, {"state", "started"}},
        {{"uuid", "u3"}, {"state", "shut"}},
    })}}}}));
    auto found = scanner().scan_instances();
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(ids_of(*found), (V{"u1"}));
    EXPECT_EQ((*found)[0].details, "Stopped UpCloud instance: db (1xCPU-1GB)");
    EXPECT_EQ(fake.last_request()->header("Authorization"), "Basic dXNlcjpwdw==");

    // An empty password fails the check before any request is made.
    auto missing = upcloud::UpcloudScanner("user", "", fake.url("/1.3")).check_auth();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "UpCloud username and password are required");
}

TEST_F(UpCloud, StoragesSplitIntoVolumesAndBackups) {
    // One storage list feeds two scans: d2 is attached to a server, b3 is too young, and b2 is a
    // normal disk with backup_of, so it shows up as both an unattached volume and an old backup.
    fake.on("GET", "/1.3/storage", Reply::json({{"storages", {{"storage", json::array({
        {{"uuid", "d1"}, {"type", "normal"}, {"title", "disk"}, {"size", 25}},
        {{"uuid", "d2"}, {"type", "normal"}, {"server", "srv"}},
        {{"uuid", "b1"}, {"type", "backup"}, {"created", ago(kThirtyDays + 60)}, {"size", 25}},
        {{"uuid", "b2"}, {"type", "normal"}, {"backup_of", "d1"}, {"created", ago(kThirtyDays + 60)}},
        {{"uuid", "b3"}, {"type", "backup"}, {"created", ago(60)}},
    })}}}}));
    auto volumes = scanner().scan_volumes();
    ASSERT_TRUE(volumes) << volumes.error();
    EXPECT_EQ(ids_of(*volumes), (V{"d1", "b2"}));
    EXPECT_EQ((*volumes)[0].details, "Unattached UpCloud volume: disk (25 GB)");
    auto snapshots = scanner().scan_snapshots();
    ASSERT_TRUE(snapshots) << snapshots.error();
    EXPECT_EQ(ids_of(*snapshots), (V{"b1", "b2"}));
    // b1 is 25 GB at 0.02 per GB, which gives 0.5.
    EXPECT_DOUBLE_EQ((*snapshots)[0].estimated_monthly_cost, 0.5);
}

TEST_F(UpCloud, OnlyPublicAddressesCount) {
    // Access is matched regardless of case ("Public" counts), a missing access field counts as
    // public, "utility" does not, and an address bound to a server is excluded.
    fake.on("GET", "/1.3/ip_address", Reply::json({{"ip_addresses", {{"ip_address", json::array({
        {{"address", "a1"}, {"access", "Public"}},
        {{"address", "a2"}, {"access", "utility"}},
        {{"address", "a3"}},
        {{"address", "a4"}, {"server", "s1"}},
    })}}}}));
    auto found = scanner().scan_ips();
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(ids_of(*found), (V{"a1", "a3"}));
}

}  // namespace
}  // namespace ovt::providers::test
