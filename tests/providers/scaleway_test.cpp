// Scaleway: zone by zone with "X-Auth-Token", against a fake.
#include "provider_fixture.hpp"

#include <fmt/format.h>

#include "providers/scaleway.hpp"

namespace ovt::providers::test {
namespace {

using V = std::vector<std::string>;
using scaleway::ScalewayScanner;

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

class Scaleway : public ProviderTest {
protected:
    void SetUp() override {
        ProviderTest::SetUp();
        point("scaleway");
    }
    ScalewayScanner scanner(std::string_view zones = "zone-a") { return ScalewayScanner("scw-1", zones, nullptr); }
    void zone(std::string_view name, std::string_view kind, json list) {
        fake.on("GET", fmt::format("/instance/v1/zones/{}/{}", name, kind), Reply::json({{std::string(kind), list}}));
    }
};

TEST_F(Scaleway, ZonesAreTrimmedOrDefaulted) {
    EXPECT_EQ(ScalewayScanner("t", " fr-par-2 , ,nl-ams-1").zones(), (V{"fr-par-2", "nl-ams-1"}));
    EXPECT_EQ(ScalewayScanner("t", " , ").zones(), (V{"fr-par-1", "nl-ams-1", "pl-waw-1"}));
}

TEST_F(Scaleway, CredentialCheckTriesZonesUntilOneAnswers) {
    fake.set_fallback(Reply::text("denied", 401));
    zone("zone-b", "servers", json::array());
    ASSERT_TRUE(scanner("zone-a,zone-b,zone-c").check_auth());
    EXPECT_EQ(paths_asked(), (V{"/instance/v1/zones/zone-a/servers?page=1&per_page=1",
                                "/instance/v1/zones/zone-b/servers?page=1&per_page=1"}));
    EXPECT_EQ(fake.last_request()->header("X-Auth-Token"), "scw-1");

    auto refused = scanner("zone-a").check_auth();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Scaleway token validation failed for configured zones");
}

TEST_F(Scaleway, AFailingZoneFailsTheWholeCheck) {
    zone("zone-a", "servers", json::array({{{"id", "a1"}, {"state", "stopped"}}}));
    fake.on("GET", "/instance/v1/zones/zone-b/servers", Reply::text(std::string(1000, 'e'), 403));
    auto found = scanner("zone-a,zone-b").scan_servers();
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), "Scaleway API failed (403): " + std::string(300, 'e'));
}

TEST_F(Scaleway, StoppedServersZoneByZone) {
    zone("zone-a", "servers", json::array({
        {{"id", "a1"}, {"state", "Stopped"}, {"name", "web"}, {"commercial_type", "DEV1-S"}},
        {{"id", "a2"}, {"state", "stopped in place"}},
        {{"id", "a3"}, {"state", "off"}},
    }));
    zone("zone-b", "servers", json::array({{{"id", "b1"}, {"state", "stopping"}}}));
    auto found = scanner("zone-a,zone-b").scan_servers();
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(ids_of(*found), (V{"a1", "b1"}));
    EXPECT_EQ((*found)[0], (models::WastedResource{"a1", "Scaleway", "zone-a", "Instance",
                                                   "Stopped Scaleway instance: web (DEV1-S)", 8.0, "DELETE"}));
    EXPECT_EQ((*found)[1].details, "Stopped Scaleway instance: b1 (unknown)");
    EXPECT_EQ((*found)[1].region, "zone-b");
}

TEST_F(Scaleway, VolumesWithoutAServerAndTheirByteSizes) {
    zone("zone-a", "volumes", json::array({
        {{"id", "v1"}, {"server", nullptr}, {"size", 20 * kGiB}},
        {{"id", "v2"}, {"server", {{"id", ""}}}, {"size", "21474836480"}},
        {{"id", "v3"}},
        {{"id", "v4"}, {"server", {{"id", "s1"}}}},
        {{"name", "no id"}},
    }));
    auto found = scanner().scan_volumes();
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(ids_of(*found), (V{"v1", "v2", "v3"}));
    EXPECT_EQ((*found)[0].details, "Unattached Scaleway volume: v1 (20 GB)");
    EXPECT_DOUBLE_EQ((*found)[0].estimated_monthly_cost, 1.6);
    EXPECT_EQ((*found)[1].details, "Unattached Scaleway volume: v2 (10 GB)");  // a size text counts as none
    EXPECT_DOUBLE_EQ((*found)[2].estimated_monthly_cost, 0.8);
}

TEST_F(Scaleway, IpsAndSnapshots) {
    zone("zone-a", "ips", json::array({
        {{"address", "51.15.0.1"}},
        {{"id", "ip-2"}, {"server", {{"id", ""}}}},
        {{"address", "51.15.0.3"}, {"server", {{"id", "s1"}}}},
    }));
    zone("zone-a", "snapshots", json::array({
        {{"id", "s1"}, {"creation_date", ago(kThirtyDays + 1)}},
        {{"id", "s2"}, {"creation_date", ago(kThirtyDays)}},
        {{"id", "s3"}, {"created_at", "2020-01-01"}},
        {{"id", "s4"}, {"name", "db"}, {"created_at", ago(90 * 86400)}, {"size", 1.5 * kGiB}},
    }));
    auto ips = scanner().scan_ips();
    ASSERT_TRUE(ips) << ips.error();
    EXPECT_EQ(ids_of(*ips), (V{"51.15.0.1", "ip-2"}));
    EXPECT_EQ((*ips)[0], (models::WastedResource{"51.15.0.1", "Scaleway", "zone-a", "Public IP",
                                                 "Unassigned Scaleway Public IP", 1.5, "DELETE"}));
    auto snapshots = scanner().scan_snapshots();
    ASSERT_TRUE(snapshots) << snapshots.error();
    ASSERT_EQ(ids_of(*snapshots), (V{"s1", "s4"}));
    EXPECT_EQ((*snapshots)[0].details, "Old Scaleway snapshot: s1 (20.0 GB)");
    EXPECT_DOUBLE_EQ((*snapshots)[0].estimated_monthly_cost, 0.4);
    EXPECT_EQ((*snapshots)[1].details, "Old Scaleway snapshot: db (1.5 GB)");
}

TEST_F(Scaleway, ZoneNamesAreEncodedInThePath) {
    zone("a%2Fb", "ips", json::array());
    ASSERT_TRUE(scanner("a/b").scan_ips());
    EXPECT_EQ(fake.last_request()->path, "/instance/v1/zones/a%2Fb/ips");
}

}  // namespace
}  // namespace ovt::providers::test
