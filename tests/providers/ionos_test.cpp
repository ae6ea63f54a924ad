// IONOS: data centres, their servers and volumes, IP blocks and snapshots.
#include "provider_fixture.hpp"

#include "providers/ionos.hpp"

namespace ovt::providers::test {
namespace {

using V = std::vector<std::string>;

// Each scanner gets token "tok" and fake's base URL, so every path asserted below is served by
// fake.
class Ionos : public ProviderTest {
protected:
    ionos::IonosScanner scanner() { return ionos::IonosScanner("tok", fake.url("")); }
    void datacenters(json items) { fake.on("GET", "/cloudapi/v6/datacenters", Reply::json({{"items", std::move(items)}})); }
};

TEST_F(Ionos, CredentialCheckNeedsAVisibleDatacenter) {
    // Neither item has a string id (7 is a number and the other has no id), so no datacenter
    // counts as visible and check_auth fails despite the 200.
    datacenters(json::array({{{"id", 7}}, {{"name", "no id"}}}));
    auto none = scanner().check_auth();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Authenticated, but no IONOS datacenter is visible");
    EXPECT_EQ(fake.last_request()->query, "depth=1");
    EXPECT_EQ(fake.last_request()->header("Authorization"), "Bearer tok");

    datacenters(json::array({{{"id", "dc1"}}}));
    EXPECT_TRUE(scanner().check_auth());

    // The error names the path with its query, then the status, then the body.
    fake.on("GET", "/cloudapi/v6/datacenters", Reply::text("Unauthorized", 401));
    auto refused = scanner().check_auth();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "IONOS API /datacenters?depth=1 failed (401): Unauthorized");
}

TEST_F(Ionos, StoppedServers) {
    datacenters(json::array({{{"id", "dc1"}}}));
    // Cores of 2.9 print as 2 and ram prints as MB. s3 qualifies through status STOPPED, with its
    // id as the name and zero cores and RAM. The datacenter id becomes the region, and s1 is
    // priced at 12.0.
    fake.on("GET", "/cloudapi/v6/datacenters/dc1/servers", Reply::json({{"items", json::array({
        {{"id", "s1"}, {"properties", {{"vmState", "SHUTOFF"}, {"cores", 2.9}, {"ram", 2048}, {"name", "web"}}}},
        {{"id", "s2"}, {"properties", {{"vmState", "RUNNING"}}}},
        {{"id", "s3"}, {"properties", {{"status", "STOPPED"}}}},
    })}}));
    auto found = scanner().scan_servers();
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(ids_of(*found), (V{"s1", "s3"}));
    EXPECT_EQ((*found)[0], (models::WastedResource{"s1", "IONOS", "dc1", "Instance",
                                                   "Stopped IONOS instance: web (2 cores / 2048 MB RAM)", 12.0, "DELETE"}));
    EXPECT_EQ((*found)[1].details, "Stopped IONOS instance: s3 (0 cores / 0 MB RAM)");
}

TEST_F(Ionos, VolumesOfServersAreAttached) {
    datacenters(json::array({{{"id", "dc1"}}}));
    fake.on("GET", "/cloudapi/v6/datacenters/dc1/servers", Reply::json({{"items", json::array({{{"id", "s1"}}})}}));
    // v1 is listed under server s1, so only v2 and v3 are unattached. v2's size "250" is a string
    // read as 250 GB and priced at 15.0; v3 has no size and is priced at 0.6.
    fake.on("GET", "/cloudapi/v6/datacenters/dc1/servers/s1/volumes", Reply::json({{"items", json::array({{{"id", "v1"}}})}}));
    fake.on("GET", "/cloudapi/v6/datacenters/dc1/volumes", Reply::json({{"items", json::array({
        {{"id", "v1"}}, {{"id", "v2"}, {"properties", {{"size", "250"}, {"name", "data"}}}}, {{"id", "v3"}}})}}));
    auto found = scanner().scan_volumes();
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(ids_of(*found), (V{"v2", "v3"}));
    EXPECT_EQ((*found)[0].details, "Unattached IONOS volume: data (250 GB)");
    EXPECT_DOUBLE_EQ((*found)[0].estimated_monthly_cost, 15.0);
    EXPECT_DOUBLE_EQ((*found)[1].estimated_monthly_cost, 0.6);

    // A server whose volume list cannot be read leaves nothing called unattached.
    fake.on("GET", "/cloudapi/v6/datacenters/dc1/servers/s1/volumes", Reply::text("forbidden", 403));
    auto failed = scanner().scan_volumes();
    ASSERT_FALSE(failed);
    // The error names the exact server path that failed.
    EXPECT_EQ(failed.error(), "IONOS API /datacenters/dc1/servers/s1/volumes?depth=1 failed (403): forbidden");
}

TEST_F(Ionos, IpBlocksAndSnapshots) {
    // b1 has an empty ips list and b3 has no properties at all, so both are reported. b3 gets a
    // detail with no name and region "global".
    fake.on("GET", "/cloudapi/v6/ipblocks", Reply::json({{"items", json::array({
        {{"id", "b1"}, {"properties", {{"ips", json::array()}, {"name", "spare"}, {"location", "de/fra"}}}},
        {{"id", "b2"}, {"properties", {{"ips", json::array({"1.2.3.4"})}}}},
        {{"id", "b3"}},
    })}}));
    auto blocks = scanner().scan_ipblocks();
    ASSERT_TRUE(blocks) << blocks.error();
    ASSERT_EQ(ids_of(*blocks), (V{"b1", "b3"}));
    EXPECT_EQ((*blocks)[0].details, "Unused IONOS IP block: spare");
    EXPECT_EQ((*blocks)[0].region, "de/fra");
    EXPECT_EQ((*blocks)[1].details, "Unused IONOS IP block");
    EXPECT_EQ((*blocks)[1].region, "global");

    // Only n1 is strictly older than thirty days. n2 sits on the cutoff, and n3 keeps its date
    // under properties rather than metadata, so it is not reported even though it is ninety days
    // old.
    fake.on("GET", "/cloudapi/v6/snapshots", Reply::json({{"items", json::array({
        {{"id", "n1"}, {"metadata", {{"createdDate", ago(kThirtyDays + 1)}}}},
        {{"id", "n2"}, {"metadata", {{"createdDate", ago(kThirtyDays)}}}},
        {{"id", "n3"}, {"properties", {{"createdDate", ago(kThirtyDays * 3)}}}},
    })}}));
    auto snapshots = scanner().scan_snapshots();
    ASSERT_TRUE(snapshots) << snapshots.error();
    ASSERT_EQ(ids_of(*snapshots), (V{"n1"}));
    EXPECT_DOUBLE_EQ((*snapshots)[0].estimated_monthly_cost, 0.4);

    // An empty 200 body is a parse error, not an empty list.
    fake.on("GET", "/cloudapi/v6/snapshots", Reply::text("", 200));
    auto empty = scanner().scan_snapshots();
    ASSERT_FALSE(empty);
    EXPECT_TRUE(empty.error().starts_with("Invalid IONOS JSON: ")) << empty.error();
}

TEST_F(Ionos, IdsInPathsArePercentEncoded) {
    // The id "dc/../x" has to reach the servers path as dc%2F..%2Fx, because only that encoded
    // path has a handler.
    datacenters(json::array({{{"id", "dc/../x"}}}));
    fake.on("GET", "/cloudapi/v6/datacenters/dc%2F..%2Fx/servers", Reply::json({{"items", json::array()}}));
    auto found = scanner().scan_servers();
    ASSERT_TRUE(found) << found.error();
    EXPECT_TRUE(found->empty());
}

}  // namespace
}  // namespace ovt::providers::test
