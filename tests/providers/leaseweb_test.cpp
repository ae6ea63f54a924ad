// Leaseweb: candidate paths with "x-lsw-auth", against a fake.
#include "provider_fixture.hpp"

#include "providers/leaseweb.hpp"

namespace ovt::providers::test {
namespace {

using V = std::vector<std::string>;
using leaseweb::LeasewebScanner;

// Every path without a handler gets 404, which the candidate search treats as a reason to try the
// next path. The token " lsw-1 " is sent trimmed.
class Leaseweb : public ProviderTest {
protected:
    void SetUp() override {
        ProviderTest::SetUp();
        point("leaseweb");
        fake.set_fallback(Reply::text("not here", 404));
    }
    LeasewebScanner scanner() { return LeasewebScanner(" lsw-1 ", ""); }
};

TEST_F(Leaseweb, CandidatePathsStopAtTheFirstJsonReply) {
    // The first candidate, /hosting/v2/volumes, hits the 404 fallback. The second answers with
    // data.blockStorageVolumes and ends the search.
    fake.on("GET", "/hosting/v2/blockStorage/volumes", Reply::json({{"data", {{"blockStorageVolumes", json::array({
        {{"id", "v1"}}})}}}}));
    auto found = scanner().scan_volumes();
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(ids_of(*found), (V{"v1"}));
    EXPECT_EQ(paths_asked(), (V{"/hosting/v2/volumes?limit=200", "/hosting/v2/blockStorage/volumes?limit=200"}));
    // Authentication goes in x-lsw-auth alone, with no Authorization header.
    EXPECT_EQ(fake.last_request()->header("x-lsw-auth"), "lsw-1");
    EXPECT_EQ(fake.last_request()->header("Authorization"), std::nullopt);

    // An empty object ends the search too.
    fake.clear_requests();
    // virtualServers is asked first, and its empty object stops the search, so the stopped server
    // under /hosting/v2/servers is never seen.
    fake.on("GET", "/hosting/v2/virtualServers", Reply::json(json::object()));
    fake.on("GET", "/hosting/v2/servers", Reply::json(json::array({{{"id", "s"}, {"state", "stopped"}}})));
    auto servers = scanner().scan_instances();
    ASSERT_TRUE(servers) << servers.error();
    EXPECT_TRUE(servers->empty());
    EXPECT_EQ(fake.request_count(), 1u);
}

TEST_F(Leaseweb, FailuresNameTheLastPath) {
    // Every candidate path returns 401, and the error names the last path tried.
    fake.set_fallback(Reply::text("denied", 401));
    auto refused = scanner().check_auth();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Leaseweb API /instances?limit=1 failed (401): denied");

    // "  " trims to empty, so this call is refused with a message. The request count of 3 covers
    // both calls.
    auto empty = LeasewebScanner("  ", "").check_auth();
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "Leaseweb API token is required");
    EXPECT_EQ(fake.request_count(), 3u);
}

TEST_F(Leaseweb, StoppedServersByState) {
    // State words match without regard to case, across the state, status and powerState fields.
    // "Inactive-pending" is not reported, so the whole value must match, not a prefix. "running"
    // and a missing state are skipped.
    fake.on("GET", "/hosting/v2/virtualServers", Reply::json({{"virtualServers", json::array({
        {{"id", "a"}, {"state", "Stopped"}, {"name", "web"}, {"plan", "S"}, {"location", "AMS-01"}},
        {{"id", "b"}, {"status", "POWERED_OFF"}},
        {{"id", "c"}, {"powerState", "offline"}},
        {{"id", "d"}, {"state", "inactive"}},
        {{"id", "e"}, {"state", "Inactive-pending"}},
        {{"id", "f"}, {"state", "running"}},
        {{"id", "g"}},
    })}}));
    auto found = scanner().scan_instances();
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(ids_of(*found), (V{"a", "b", "c", "d"}));
    // The instance is priced at 11.0, its location becomes the region and its plan goes in
    // parentheses. b lacks a name, plan and location, so its id, "unknown" and "global" fill in.
    EXPECT_EQ((*found)[0], (models::WastedResource{"a", "Leaseweb", "AMS-01", "Instance",
                                                   "Stopped Leaseweb instance: web (S)", 11.0, "DELETE"}));
    EXPECT_EQ((*found)[1].details, "Stopped Leaseweb instance: b (unknown)");
    EXPECT_EQ((*found)[1].region, "global");
}

TEST_F(Leaseweb, VolumesAttachedByAnyMarkerAndTheirSizes) {
    // sizeGb 53687091200 equals 50 × 1073741824 and is shown as 50 GB. v2's string "75" gives 75
    // GB, and v3's capacity 0 falls back to 20 GB, priced at 20 × 0.07. v4, v5 and v6 each count
    // as attached through a different marker.
    fake.on("GET", "/hosting/v2/volumes", Reply::json(json::array({
        {{"id", "v1"}, {"attachments", json::array()}, {"attached", false}, {"sizeGb", 53687091200.0}},
        {{"id", "v2"}, {"size", "75"}},
        {{"id", "v3"}, {"capacity", 0}},
        {{"id", "v4"}, {"attachments", json::array({"s1"})}},
        {{"id", "v5"}, {"attached", "yes"}},
        {{"id", "v6"}, {"attachedTo", "s1"}},
    })));
    auto found = scanner().scan_volumes();
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(ids_of(*found), (V{"v1", "v2", "v3"}));
    EXPECT_EQ((*found)[0].details, "Unattached Leaseweb volume: v1 (50 GB)");
    EXPECT_EQ((*found)[1].details, "Unattached Leaseweb volume: v2 (75 GB)");
    EXPECT_EQ((*found)[2].details, "Unattached Leaseweb volume: v3 (20 GB)");
    EXPECT_DOUBLE_EQ((*found)[2].estimated_monthly_cost, 20 * 0.07);
}

TEST_F(Leaseweb, InUseDecidesBeforeAssigned) {
    // inUse false decides even when assigned is true. The string "true" counts as assigned, and a
    // resourceId marks an address as in use. ip-5 has no markers and, without an address, is named
    // by its id.
    fake.on("GET", "/hosting/v2/ipAddresses", Reply::json({{"ipAddresses", json::array({
        {{"address", "192.0.2.1"}, {"inUse", false}, {"assigned", true}, {"zone", "FRA"}},
        {{"address", "192.0.2.2"}, {"assigned", "true"}},
        {{"address", "192.0.2.3"}, {"inUse", true}},
        {{"address", "192.0.2.4"}, {"resourceId", "r1"}},
        {{"id", "ip-5"}},
    })}}));
    auto found = scanner().scan_ips();
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(ids_of(*found), (V{"192.0.2.1", "ip-5"}));
    // zone becomes the region, and an unassigned IP is priced at 1.8.
    EXPECT_EQ((*found)[0], (models::WastedResource{"192.0.2.1", "Leaseweb", "FRA", "Public IP",
                                                   "Unassigned Leaseweb public IP", 1.8, "DELETE"}));
}

TEST_F(Leaseweb, SnapshotsOlderThanThirtyDaysWithGuessedUnits) {
    // s1's size of 5368709120 is 5 × 1073741824 and shows as 5 GB, priced at 0.1. s3's size of 80
    // is taken as GB, and its name comes from displayName. s2 sits on the cutoff, and s4 has no
    // date.
    fake.on("GET", "/hosting/v2/snapshots", Reply::json({{"snapshots", json::array({
        {{"id", "s1"}, {"createdAt", ago(kThirtyDays + 1)}, {"size", 5368709120.0}},
        {{"id", "s2"}, {"created", ago(kThirtyDays)}},
        {{"id", "s3"}, {"displayName", "db"}, {"date", ago(31 * 86400)}, {"size", 80}},
        {{"id", "s4"}},
    })}}));
    auto found = scanner().scan_snapshots();
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(ids_of(*found), (V{"s1", "s3"}));
    EXPECT_EQ((*found)[0].details, "Old Leaseweb snapshot: s1 (5 GB)");
    EXPECT_DOUBLE_EQ((*found)[0].estimated_monthly_cost, 0.1);
    EXPECT_EQ((*found)[1].details, "Old Leaseweb snapshot: db (80 GB)");
}

TEST_F(Leaseweb, ItemsComeFromTheFirstListThatIsThere) {
    // The order of the key list decides: "servers" comes before "instances", so the result is {1}.
    const json keyed{{"servers", json::array({1})}, {"instances", json::array({2})}};
    EXPECT_EQ(LeasewebScanner::extract_items(keyed, {"virtualServers", "servers", "instances"}), (JsonList{1}));
    // A top-level data array, data.<key> and items serve as fallbacks.
    EXPECT_EQ(LeasewebScanner::extract_items({{"data", json::array({3})}}, {"servers"}), (JsonList{3}));
    EXPECT_EQ(LeasewebScanner::extract_items({{"data", {{"servers", json::array({4})}}}}, {"servers"}), (JsonList{4}));
    EXPECT_EQ(LeasewebScanner::extract_items({{"items", json::array({5})}}, {"servers"}), (JsonList{5}));
    // A matching key whose value is not an array yields nothing.
    EXPECT_TRUE(LeasewebScanner::extract_items({{"servers", {{"id", 1}}}}, {"servers"}).empty());
}

}  // namespace
}  // namespace ovt::providers::test
