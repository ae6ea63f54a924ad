// Equinix Metal: projects, then devices, volumes, reserved IPs and snapshots per project.
#include "provider_fixture.hpp"

#include "providers/equinix.hpp"

namespace ovt::providers::test {
namespace {

using V = std::vector<std::string>;
using equinix::EquinixScanner;

class Equinix : public ProviderTest {
protected:
    // Builds a scanner with token "tok" against the fake. An empty project means the scanner lists
    // projects, and a non-empty one names the single project to read.
    EquinixScanner scanner(std::string project = "") { return EquinixScanner("tok", fake.url(""), project); }
    void projects(json reply) { fake.on("GET", "/metal/v1/projects", Reply::json(std::move(reply))); }
};

TEST_F(Equinix, CredentialCheckListsProjectsOrReadsTheConfiguredOne) {
    projects({{"projects", json::array()}});
    auto none = scanner().check_auth();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "No Equinix Metal projects found for this token");
    // The token is sent as-is in X-Auth-Token.
    EXPECT_EQ(fake.last_request()->header("X-Auth-Token"), "tok");

    projects({{"projects", json::array({{{"id", "p1"}}})}});
    EXPECT_TRUE(scanner().check_auth());

    // A configured project is read, so a refused token fails the check.
    fake.clear_requests();
    // The project id "p 1" is percent-encoded in the path. The error text carries the encoded
    // path, the status and the reply body.
    fake.on("GET", "/metal/v1/projects/p%201", Reply::text("Unauthorized", 401));
    auto refused = scanner("p 1").check_auth();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Equinix Metal API /projects/p%201 failed (401): Unauthorized");
    fake.on("GET", "/metal/v1/projects/p%201", Reply::json({{"id", "p 1"}}));
    EXPECT_TRUE(scanner("p 1").check_auth());

    // An empty token fails with its own message.
    auto missing = EquinixScanner("", fake.url(""), "").check_auth();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Equinix Metal API token is required");
}

TEST_F(Equinix, DevicesAcrossProjects) {
    projects({{"projects", json::array({{{"id", "p1"}}, {{"id", "p2"}}})}});
    // Only inactive d1 and powering_off d4 are reported, in project order. Active and running
    // devices are skipped. d1 is costed at 45.0 and takes its region from the metro code.
    fake.on("GET", "/metal/v1/projects/p1/devices", Reply::json({{"devices", json::array({
        {{"id", "d1"}, {"state", "inactive"}, {"hostname", "edge"}, {"plan", {{"slug", "c3.small"}}}, {"metro", {{"code", "am"}}}},
        {{"id", "d2"}, {"state", "active"}},
        {{"id", "d3"}, {"state", "running"}},
    })}}));
    fake.on("GET", "/metal/v1/projects/p2/devices", Reply::json({{"devices", json::array({
        {{"id", "d4"}, {"state", "powering_off"}}})}}));
    auto found = scanner().scan_instances();
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(ids_of(*found), (V{"d1", "d4"}));
    EXPECT_EQ((*found)[0], (models::WastedResource{"d1", "Equinix Metal", "am", "Device",
                                                   "Inactive device: edge (c3.small)", 45.0, "DELETE"}));
    // With no hostname the id is used, and with no plan the text shows "unknown".
    EXPECT_EQ((*found)[1].details, "Inactive device: d4 (unknown)");
}

TEST_F(Equinix, AProjectThatCannotBeReadFailsTheCheck) {
    projects({{"projects", json::array({{{"id", "p1"}}, {{"id", "p2"}}})}});
    fake.on("GET", "/metal/v1/projects/p1/devices", Reply::json({{"devices", json::array()}}));
    // A 403 on the second project fails the whole check, even though the first project's devices
    // were read.
    fake.on("GET", "/metal/v1/projects/p2/devices", Reply::text("forbidden", 403));
    auto failed = scanner().scan_instances();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Equinix Metal API /projects/p2/devices failed (403): forbidden");
}

TEST_F(Equinix, VolumesIpsAndSnapshots) {
    // v1 (empty attachments) and v4 (no attachment fields at all) are reported. v2 (one
    // attachment) and v3 (attached_to) are skipped. v4's size is the string "250", which the
    // details show as 250 GB.
    fake.on("GET", "/metal/v1/projects/p1/storage", Reply::json({{"volumes", json::array({
        {{"id", "v1"}, {"attachments", json::array()}},
        {{"id", "v2"}, {"attachments", json::array({{{"href", "x"}}})}},
        {{"id", "v3"}, {"attached_to", "d1"}},
        {{"id", "v4"}, {"size", "250"}, {"name", "data"}},
    })}}));
    auto volumes = scanner("p1").scan_volumes();
    ASSERT_TRUE(volumes) << volumes.error();
    ASSERT_EQ(ids_of(*volumes), (V{"v1", "v4"}));
    // v1 has no size and is costed at 10.0.
    EXPECT_DOUBLE_EQ((*volumes)[0].estimated_monthly_cost, 10.0);
    EXPECT_EQ((*volumes)[1].details, "Unattached volume: data (250 GB)");

    // The top-level ip_addresses number is ignored and the reserved_ips list is read. Entries with
    // no assignments are reported by their cidr, and the numeric cidr 29 becomes "29". The
    // assigned entry is skipped.
    fake.on("GET", "/metal/v1/projects/p1/reserved-ips", Reply::json({{"ip_addresses", 0}, {"reserved_ips", json::array({
        {{"cidr", "147.75.0.0/31"}}, {{"cidr", 29}}, {{"id", "x"}, {"assignments", json::array({1})}}})}}));
    auto ips = scanner("p1").scan_ips();
    ASSERT_TRUE(ips) << ips.error();
    EXPECT_EQ(ids_of(*ips), (V{"147.75.0.0/31", "29"}));
    EXPECT_EQ((*ips)[0].details, "Unassigned reserved IP block");

    // Only s1, a second past 30 days, is reported, at 1.5. s2, aged exactly 30 days, and s3, whose
    // timestamp has no zone, are not.
    fake.on("GET", "/metal/v1/projects/p1/volume-snapshots", Reply::json({{"snapshots", json::array({
        {{"id", "s1"}, {"created_at", ago(kThirtyDays + 1)}},
        {{"id", "s2"}, {"created_at", ago(kThirtyDays)}},
        {{"id", "s3"}, {"created_at", "2020-01-01T00:00:00"}},
    })}}));
    auto snapshots = scanner("p1").scan_snapshots();
    ASSERT_TRUE(snapshots) << snapshots.error();
    ASSERT_EQ(ids_of(*snapshots), (V{"s1"}));
    EXPECT_DOUBLE_EQ((*snapshots)[0].estimated_monthly_cost, 1.5);
}

}  // namespace
}  // namespace ovt::providers::test
