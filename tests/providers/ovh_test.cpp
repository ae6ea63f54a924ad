// OVHcloud: signed calls over the provider's time, verified by the fake.
#include "provider_fixture.hpp"

#include "crypto/encoding.hpp"
#include "crypto/hash.hpp"
#include "providers/ovh.hpp"

namespace ovt::providers::test {
namespace {

using V = std::vector<std::string>;
using ovh::OvhScanner;

class Ovh : public ProviderTest {
protected:
    void SetUp() override {
        ProviderTest::SetUp();
        fake.on("GET", "/1.0/auth/time", Reply::text(" 1700000042\n"));
    }
    OvhScanner scanner(std::string project = "") {
        return OvhScanner("app-key", "app-secret", "consumer", fake.url(""), project);
    }
    // Answers `reply` to a correctly signed request, 403 otherwise.
    void signed_route(const std::string& path, json reply) {
        fake.on("GET", "/1.0" + path, [this, reply](const RecordedRequest& r) {
            const std::string url = fake.url(r.path);
            const std::string expected =
                "$1$" + crypto::hex(crypto::sha1("app-secret+consumer+GET+" + url + "++" +
                                                 r.header("X-Ovh-Timestamp").value_or("")));
            if (r.header("X-Ovh-Application") != "app-key" || r.header("X-Ovh-Consumer") != "consumer" ||
                r.header("X-Ovh-Timestamp") != "1700000042" || r.header("X-Ovh-Signature") != expected ||
                r.header("Content-Type") != "application/json" || !r.body.empty())
                return Reply::json({{"message", "Invalid signature"}}, 403);
            return Reply::json(reply);
        });
    }
};

TEST_F(Ovh, SignatureIsTheDocumentedDigest) {
    EXPECT_EQ(OvhScanner::build_signature("s", "c", "GET", "https://h/1.0/x", "", 42),
              "$1$" + crypto::hex(crypto::sha1("s+c+GET+https://h/1.0/x++42")));
    EXPECT_EQ(OvhScanner::build_signature("s", "c", "GET", "u", "", -42).size(), 43u);
}

TEST_F(Ovh, TimeRepliesAndTheirReasons) {
    EXPECT_EQ(OvhScanner::read_timestamp(" 42\n"), 42);
    EXPECT_EQ(OvhScanner::read_timestamp("+42"), 42);
    EXPECT_EQ(OvhScanner::read_timestamp("-42"), -42);
    EXPECT_EQ(OvhScanner::read_timestamp("").error(),
              "Invalid OVH time response:  (cannot parse integer from empty string)");
    EXPECT_EQ(OvhScanner::read_timestamp("1.5").error(), "Invalid OVH time response: 1.5 (invalid digit found in string)");
    EXPECT_EQ(OvhScanner::read_timestamp("1e3").error(), "Invalid OVH time response: 1e3 (invalid digit found in string)");
    EXPECT_EQ(OvhScanner::read_timestamp(std::string(20, '9')).error(),
              "Invalid OVH time response: 99999999999999999999 (number too large to fit in target type)");
    EXPECT_EQ(OvhScanner::read_timestamp("-" + std::string(20, '9')).error(),
              "Invalid OVH time response: -99999999999999999999 (number too small to fit in target type)");

    fake.on("GET", "/1.0/auth/time", Reply::text("down", 503));
    auto failed = scanner().check_connection();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "OVH time API failed (503): down");
}

TEST_F(Ovh, ConnectionCheckFindsTheProject) {
    signed_route("/cloud/project", json::array({"abc", " ", {{"serviceName", "def"}}, {{"id", 7}}}));
    EXPECT_EQ(scanner().check_connection(), "abc");
    EXPECT_EQ(scanner(" def ").check_connection(), " def ");
    auto missing = scanner("DEF").check_connection();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Configured project_id 'DEF' not found in account");

    signed_route("/cloud/project", json::array());
    EXPECT_EQ(scanner().check_connection().error(), "Authenticated, but no OVH Public Cloud project is visible");

    // A signature the provider refuses.
    const OvhScanner wrong("app-key", "other-secret", "consumer", fake.url(""), "");
    signed_route("/cloud/project", json::array({"abc"}));
    auto refused = wrong.check_connection();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), R"(OVH API GET /cloud/project failed (403): {"message":"Invalid signature"})");
}

TEST_F(Ovh, InstancesAndVolumes) {
    signed_route("/cloud/project/p1/instance", json::array({
        {{"id", "i1"}, {"status", "SHELVED_OFFLOADED"}, {"region", "GRA7"}},
        {{"id", "i2"}, {"status", "ACTIVE"}},
        {{"id", "i3"}, {"status", "ERROR"}, {"name", "broken"}, {"flavorId", "b2-7"}},
    }));
    auto instances = scanner("p1").scan_instances();
    ASSERT_TRUE(instances) << instances.error();
    ASSERT_EQ(ids_of(*instances), (V{"i1", "i3"}));
    EXPECT_EQ((*instances)[0], (models::WastedResource{"i1", "OVHcloud", "GRA7", "Instance",
                                                       "Idle OVH instance: i1 (shelved_offloaded, flavor n/a)", 10.0,
                                                       "DELETE"}));
    EXPECT_EQ((*instances)[1].details, "Idle OVH instance: broken (error, flavor b2-7)");

    signed_route("/cloud/project/p1/volume", json::array({
        {{"id", "v1"}, {"attachedTo", json::array()}},
        {{"id", "v2"}, {"attachedTo", json::array({"i1"})}},
        {{"id", "v3"}, {"size", 2048}},
    }));
    auto volumes = scanner("p1").scan_volumes();
    ASSERT_TRUE(volumes) << volumes.error();
    ASSERT_EQ(ids_of(*volumes), (V{"v1", "v3"}));
    EXPECT_EQ((*volumes)[0].details, "Unattached OVH volume: v1 (50 GB)");
    EXPECT_DOUBLE_EQ((*volumes)[0].estimated_monthly_cost, 4.0);
    // Large volumes are priced as the gigabytes the provider gives.
    EXPECT_EQ((*volumes)[1].details, "Unattached OVH volume: v3 (2048 GB)");
    EXPECT_DOUBLE_EQ((*volumes)[1].estimated_monthly_cost, 2048 * 0.08);
}

TEST_F(Ovh, IpsSnapshotsAndTheProjectFromTheList) {
    signed_route("/cloud/project", json::array({"p9"}));
    signed_route("/cloud/project/p9/ip", json::array({
        {{"ip", "51.0.0.1"}, {"routedTo", ""}}, {{"ip", "51.0.0.2"}, {"routedTo", "i1"}}, {{"ip", "51.0.0.3"}, {"routedTo", json::array()}}}));
    auto ips = scanner().scan_ips();
    ASSERT_TRUE(ips) << ips.error();
    EXPECT_EQ(ids_of(*ips), (V{"51.0.0.1", "51.0.0.3"}));
    EXPECT_EQ((*ips)[0].details, "Unrouted OVH Public IP");
    EXPECT_EQ(paths_asked(), (V{"/1.0/auth/time", "/1.0/cloud/project", "/1.0/auth/time", "/1.0/cloud/project/p9/ip"}));

    signed_route("/cloud/project/p9/snapshot", json::array({
        {{"id", "s1"}, {"creationDate", ago(kThirtyDays + 1)}},
        {{"id", "s2"}, {"creationDate", ago(kThirtyDays)}},
        {{"id", "s3"}}}));
    auto snapshots = scanner().scan_snapshots();
    ASSERT_TRUE(snapshots) << snapshots.error();
    ASSERT_EQ(ids_of(*snapshots), (V{"s1"}));
    EXPECT_EQ((*snapshots)[0].details, "Old OVH snapshot (10 GB)");
    EXPECT_DOUBLE_EQ((*snapshots)[0].estimated_monthly_cost, 0.3);

    fake.on("GET", "/1.0/cloud/project/p9/snapshot", Reply::text("  ", 200));
    auto empty = scanner("p9").scan_snapshots();
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace ovt::providers::test
