// OpenStack and Rackspace: the compute-style frame with project-scoped candidate paths.
#include "provider_fixture.hpp"

#include "providers/openstack.hpp"
#include "providers/rackspace.hpp"

namespace ovt::providers::test {
namespace {

using V = std::vector<std::string>;
using openstack::OpenstackScanner;
using rackspace::RackspaceScanner;

class Openstack : public ProviderTest {
protected:
    void SetUp() override {
        ProviderTest::SetUp();
        fake.set_fallback(Reply::text("nope", 404));
    }
    OpenstackScanner scanner(std::string_view project = "") {
        return OpenstackScanner(" os-tok ", fake.url("/v2.1/"), project);
    }
};

TEST_F(Openstack, EndpointsAreCompletedAndABlankOneSendsNothing) {
    EXPECT_EQ(OpenstackScanner("t", "https://10.0.0.5:8774/v2.1/", "").endpoint(), "https://10.0.0.5:8774/v2.1");
    EXPECT_EQ(OpenstackScanner("t", "10.0.0.5:8774/v3", "").endpoint(), "https://10.0.0.5:8774/v3/v2");
    auto blank = OpenstackScanner("t", "  ", "").check_auth();
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(), "OpenStack API endpoint is required");
    auto no_token = OpenstackScanner(" ", "", "").scan_instances();
    ASSERT_FALSE(no_token);
    EXPECT_EQ(no_token.error(), "OpenStack API token is required");
    EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(Openstack, ProjectScopedPathsComeFirstAndTheTokenGoesInBothHeaders) {
    EXPECT_EQ(scanner("p1").scoped_paths({"/servers", "images"}), (V{"/p1/servers", "/servers", "/p1/images", "/images"}));
    EXPECT_EQ(scanner().scoped_paths({"servers"}), (V{"/servers"}));

    fake.on("GET", "/v2.1/servers", Reply::json({{"servers", json::array()}}));
    ASSERT_TRUE(scanner("p1").check_auth());
    EXPECT_EQ(paths_asked(), (V{"/v2.1/p1/servers/detail?limit=1", "/v2.1/servers/detail?limit=1",
                                "/v2.1/p1/servers?limit=1", "/v2.1/servers?limit=1"}));
    EXPECT_EQ(fake.last_request()->header("X-Auth-Token"), "os-tok");
    EXPECT_EQ(fake.last_request()->header("Authorization"), "Bearer os-tok");

    fake.on("GET", "/v2.1/servers", Reply::text("denied", 401));
    auto refused = scanner().scan_instances();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "OpenStack API /servers failed (401): denied");
}

TEST_F(Openstack, StoppedServers) {
    fake.on("GET", "/v2.1/servers/detail", Reply::json({{"servers", json::array({
        {{"id", "a"}, {"status", "SHUTOFF"}, {"name", "web"}, {"flavor", {{"id", "m1.small"}}},
         {"OS-EXT-AZ:availability_zone", "nova"}},
        {{"id", "b"}, {"status", "SUSPENDED"}},
        {{"id", "c"}, {"server", {{"status", "Stopped"}}}},
        {{"id", "d"}, {"status", "ACTIVE"}},
        {{"id", "e"}, {"status", "PAUSED"}},
        {{"status", "SHUTOFF"}},
    })}}));
    auto found = scanner().scan_instances();
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(ids_of(*found), (V{"a", "b", "c"}));
    EXPECT_EQ((*found)[0], (models::WastedResource{"a", "OpenStack", "nova", "Instance",
                                                   "Stopped OpenStack instance: web (m1.small)", 18.0, "DELETE"}));
    EXPECT_EQ((*found)[1].details, "Stopped OpenStack instance: b (unknown)");
}

TEST_F(Openstack, VolumesByStatusAndAttachments) {
    fake.on("GET", "/v2.1/os-volumes/detail", Reply::json({{"volumes", json::array({
        {{"id", "v1"}, {"status", "available"}, {"size", 100}, {"display_name", "data"}},
        {{"id", "v2"}, {"status", "unavailable"}},
        {{"id", "v3"}, {"status", "in-use"}},
        {{"id", "v4"}, {"status", "available"}, {"attachments", json::array({{{"server_id", "a"}}})}},
        {{"id", "v5"}, {"status", "available"}, {"attachments", nullptr}},
    })}}));
    auto found = scanner().scan_volumes();
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(ids_of(*found), (V{"v1", "v2", "v5"}));
    EXPECT_EQ((*found)[0].details, "Unattached OpenStack volume: data (100 GB)");
    EXPECT_EQ((*found)[1].details, "Unattached OpenStack volume: v2 (50 GB)");
    EXPECT_DOUBLE_EQ((*found)[1].estimated_monthly_cost, 4.0);
}

TEST_F(Openstack, FloatingIpsBoundByInstanceOrAssociation) {
    fake.on("GET", "/v2.1/floatingips", Reply::json({{"floatingips", json::array({
        {{"floating_ip_address", "203.0.113.1"}, {"port_id", nullptr}, {"fixed_ip_address", nullptr}, {"pool", "ext"}},
        {{"ip", "203.0.113.2"}, {"instance", nullptr}},
        {{"ip", "203.0.113.3"}, {"port_id", "p"}},
    })}}));
    auto found = scanner().scan_ips();
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0], (models::WastedResource{"203.0.113.1", "OpenStack", "ext", "Public IP",
                                                   "Unassigned OpenStack floating IP", 2.5, "DELETE"}));
}

TEST_F(Openstack, SnapshotImagesByKindAgeAndSize) {
    constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
    const std::string old = ago(40 * 86400);
    fake.on("GET", "/v2.1/images/detail", Reply::json({{"images", json::array({
        {{"id", "i1"}, {"created", ago(kThirtyDays + 1)}},
        {{"id", "i2"}, {"created", ago(kThirtyDays)}},
        {{"id", "i3"}, {"type", "image"}, {"created", old}},
        {{"id", "i4"}, {"metadata", {{"image_type", "Snapshot"}}}, {"created", old}, {"minDisk", 0}},
        {{"id", "i5"}, {"image_type", "backup"}, {"created_at", old}, {"OS-EXT-IMG-SIZE:size", 5 * kGiB}},
        {{"id", "i6"}, {"name", "small"}, {"created", old}, {"size", 500.0 * 1024 * 1024}},  // 500 MB
        {{"id", "i7"}, {"created", old}, {"minDisk", 40}},
    })}}));
    auto found = scanner().scan_snapshots();
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(ids_of(*found), (V{"i1", "i4", "i5", "i6", "i7"}));
    EXPECT_EQ((*found)[0].details, "Old OpenStack snapshot: i1 (10.0 GB)");
    EXPECT_DOUBLE_EQ((*found)[1].estimated_monthly_cost, 0.03);
    EXPECT_EQ((*found)[2].details, "Old OpenStack snapshot: i5 (5.0 GB)");
    EXPECT_EQ((*found)[3].details, "Old OpenStack snapshot: small (1.0 GB)");
    EXPECT_EQ((*found)[4].details, "Old OpenStack snapshot: i7 (40.0 GB)");
}

TEST_F(Openstack, RackspaceSpeaksTheSameWithItsOwnTexts) {
    point("rackspace");
    EXPECT_EQ(RackspaceScanner("t", "", "").endpoint(), fake.url("/v2"));
    fake.on("GET", "/v2/acct/os-floating-ips", Reply::json({{"floating_ips", json::array({{{"ip", "198.51.100.9"}}})}}));
    auto found = RackspaceScanner("t", "", " acct ").scan_ips();
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0].provider, "Rackspace");
    EXPECT_EQ((*found)[0].details, "Unassigned Rackspace floating IP");
    auto no_token = RackspaceScanner("", "", "").check_auth();
    ASSERT_FALSE(no_token);
    EXPECT_EQ(no_token.error(), "Rackspace API token is required");
}

}  // namespace
}  // namespace ovt::providers::test
