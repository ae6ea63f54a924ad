// Oracle Cloud: signed requests verified by the fake with the public key, and every check.
#include "provider_fixture.hpp"

#include "ibmoci_fake.hpp"
#include "providers/live_ops.hpp"
#include "providers/oracle.hpp"
#include "providers/register.hpp"

namespace ovt::providers::test {
namespace {

using V = std::vector<std::string>;
using oracle::OracleScanner;

constexpr const char* kTenancy = "ocid1.tenancy.oc1..t";
constexpr const char* kKeyId = "ocid1.tenancy.oc1..t/ocid1.user.oc1..u/aa:bb";

class Oracle : public ProviderTest {
protected:
    void SetUp() override {
        ProviderTest::SetUp();
        point("oracle");
        point("oracle_objectstorage");
    }
    OracleScanner scanner(std::string key = "") const {
        return OracleScanner(kTenancy, "ocid1.user.oc1..u", "aa:bb", key.empty() ? keys().first : key, "us-ashburn-1");
    }
    void route(const std::string& path, json body) { fake.on("GET", path, oracle_signed(keys().second, kKeyId, body)); }
    static const std::pair<std::string, std::string>& keys() {
        static const auto pair = make_rsa_key();
        return pair;
    }
};

TEST_F(Oracle, SignatureHeaderAndKeyForms) {
    const auto header = scanner().sign_request("GET", "/n/", "objectstorage.r.example", "Tue, 05 Mar 2024 09:04:05 GMT");
    ASSERT_TRUE(header) << header.error();
    EXPECT_TRUE(header->starts_with(
        std::string("Signature version=\"1\",keyId=\"") + kKeyId +
        "\",algorithm=\"rsa-sha256\",headers=\"(request-target) host date\",signature=\""));
    EXPECT_EQ(std::count(header->begin(), header->end(), ' '), 3);
    // Deterministic over the same string.
    EXPECT_EQ(header, scanner().sign_request("GET", "/n/", "objectstorage.r.example", "Tue, 05 Mar 2024 09:04:05 GMT"));

    // A PKCS#1 key block or a damaged text is refused before anything is sent.
    std::string pkcs1 = keys().first;
    pkcs1.replace(pkcs1.find("BEGIN PRIVATE"), 13, "BEGIN RSA PRIVATE");
    for (const std::string& key : {pkcs1, std::string("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n")}) {
        auto failed = scanner(key).scan_instances();
        ASSERT_FALSE(failed);
        EXPECT_FALSE(failed.error().empty());
    }
    EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(Oracle, SignedListingsAndRefusals) {
    route("/20160918/instances", json::array({{{"id", "i1"}, {"displayName", "web"}}, {{"id", "i2"}}}));
    auto instances = scanner().scan_instances();
    ASSERT_TRUE(instances) << instances.error();
    ASSERT_EQ(instances->size(), 2u);
    EXPECT_EQ((*instances)[0], (models::WastedResource{"i1", "Oracle", "us-ashburn-1", "Compute Instance", "Stopped: web",
                                                       0.0, "DELETE"}));
    EXPECT_EQ((*instances)[1].details, "Stopped: ");
    EXPECT_EQ(fake.last_request()->query, "compartmentId=ocid1.tenancy.oc1..t&lifecycleState=STOPPED");

    // Another key's signature is refused: the provider's body is the error.
    const auto other = make_rsa_key();
    auto refused = scanner(other.first).scan_instances();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), R"(OCI Error: {"code":"NotAuthenticated","message":"signature invalid"})");

    // A failing provider fails every listing check.
    fake.set_fallback(Reply::text("down", 500));
    const OracleScanner s = scanner();
    for (auto check : {&OracleScanner::scan_boot_volumes, &OracleScanner::scan_block_volumes,
                       &OracleScanner::scan_load_balancers, &OracleScanner::scan_ips,
                       &OracleScanner::scan_object_storage}) {
        auto failed = (s.*check)();
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), "OCI Error: down");
    }
    // A region that is no plain label never becomes a host.
    net::endpoints::clear_overrides();
    auto bad_default = OracleScanner(kTenancy, "u", "f", keys().first, "a.b").scan_instances();
    ASSERT_FALSE(bad_default);
    EXPECT_NE(bad_default.error().find("invalid region"), std::string::npos);
}

TEST_F(Oracle, VolumesInUseAreNeverUnattached) {
    route("/20160918/volumes", json::array({
        {{"id", "v1"}, {"lifecycleState", "AVAILABLE"}, {"sizeInGBs", 100}},
        {{"id", "v2"}, {"lifecycleState", "AVAILABLE"}, {"sizeInGBs", 200}, {"displayName", "data"}},
        {{"id", "v3"}, {"lifecycleState", "available"}},
        {{"id", "v4"}, {"lifecycleState", "AVAILABLE"}, {"sizeInGBs", "500"}},
        {{"id", "v5"}, {"lifecycleState", "AVAILABLE"}, {"sizeInGBs", 900}},
    }));
    route("/20160918/volumeAttachments", json::array({{{"volumeId", "v5"}, {"lifecycleState", "ATTACHED"}},
                                                      {{"volumeId", "v1"}, {"lifecycleState", "DETACHED"}}}));
    auto blocks = scanner().scan_block_volumes();
    ASSERT_TRUE(blocks) << blocks.error();
    ASSERT_EQ(ids_of(*blocks), (V{"v1", "v2", "v4"}));
    EXPECT_DOUBLE_EQ((*blocks)[0].estimated_monthly_cost, 3.0);
    EXPECT_EQ((*blocks)[0].details, "Unattached block volume: Unnamed");
    EXPECT_DOUBLE_EQ((*blocks)[1].estimated_monthly_cost, 5.0);
    EXPECT_DOUBLE_EQ((*blocks)[2].estimated_monthly_cost, 3.0);

    route("/20160918/bootVolumes", json::array({
        {{"id", "b1"}, {"lifecycleState", "AVAILABLE"}, {"sizeInGBs", 100}, {"availabilityDomain", "AD-1"}},
        {{"id", "b2"}, {"lifecycleState", "AVAILABLE"}, {"sizeInGBs", 50}, {"availabilityDomain", "AD-1"}},
        {{"id", "b3"}, {"lifecycleState", "AVAILABLE"}, {"availabilityDomain", "AD-1"}},
        {{"id", "b4"}, {"lifecycleState", "AVAILABLE"}},
    }));
    route("/20160918/bootVolumeAttachments", json::array({{{"bootVolumeId", "b3"}, {"lifecycleState", "ATTACHED"}}}));
    auto boots = scanner().scan_boot_volumes();
    ASSERT_TRUE(boots) << boots.error();
    ASSERT_EQ(ids_of(*boots), (V{"b1", "b2"}));
    EXPECT_DOUBLE_EQ((*boots)[0].estimated_monthly_cost, 2.5);
    EXPECT_DOUBLE_EQ((*boots)[1].estimated_monthly_cost, 2.0);
    EXPECT_EQ(fake.last_request()->param("availabilityDomain"), "AD-1");

    // Attachments that cannot be read fail the check.
    fake.on("GET", "/20160918/volumeAttachments", Reply::text("no", 500));
    EXPECT_FALSE(scanner().scan_block_volumes());
}

TEST_F(Oracle, LoadBalancersAndReservedIps) {
    route("/20170115/loadBalancers", json::array({
        {{"id", "l1"}, {"lifecycleState", "ACTIVE"}, {"backendSets", json::object()}},
        {{"id", "l2"}, {"lifecycleState", "ACTIVE"}, {"backendSets", {{"bs", json::object()}}}},
        {{"id", "l3"}, {"lifecycleState", "ACTIVE"}, {"displayName", "edge"}},
        {{"id", "l4"}, {"lifecycleState", "FAILED"}},
    }));
    auto lbs = scanner().scan_load_balancers();
    ASSERT_TRUE(lbs) << lbs.error();
    ASSERT_EQ(ids_of(*lbs), (V{"l1", "l3"}));
    EXPECT_EQ((*lbs)[1].details, "No backend sets: edge");
    EXPECT_DOUBLE_EQ((*lbs)[0].estimated_monthly_cost, 20.0);

    route("/20160918/publicIps", json::array({
        {{"id", "p1"}, {"lifecycleState", "AVAILABLE"}, {"assignedEntityId", ""}, {"ipAddress", "1.2.3.4"}},
        {{"id", "p2"}, {"lifecycleState", "UNASSIGNED"}, {"assignedEntityId", "ocid1.privateip"}},
        {{"id", "p3"}, {"lifecycleState", "UNASSIGNED"}},
        {{"id", "p4"}, {"lifecycleState", "ASSIGNED"}},
    }));
    auto ips = scanner().scan_ips();
    ASSERT_TRUE(ips) << ips.error();
    ASSERT_EQ(ids_of(*ips), (V{"p1", "p3"}));
    EXPECT_EQ((*ips)[0].details, "Unassigned Reserved IP: 1.2.3.4");
    EXPECT_EQ((*ips)[1].details, "Unassigned Reserved IP: unknown");
}

TEST_F(Oracle, BucketsAreSizedWhenAskedFor) {
    route("/n/", "ns1");
    route("/n/ns1/b", json::array({{{"name", "empty"}}, {{"name", "half"}}, {{"name", "big"}}, {{"nom", "x"}},
                                   {{"name", "gone"}}}));
    route("/n/ns1/b/empty", {{"name", "empty"}});
    route("/n/ns1/b/half", {{"name", "half"}, {"approximateSize", 512ull << 20}});
    route("/n/ns1/b/big", {{"name", "big"}, {"approximateSize", 3ull << 30}});
    fake.on("GET", "/n/ns1/b/gone", Reply::text("{}", 404));
    auto buckets = scanner().scan_object_storage();
    ASSERT_TRUE(buckets) << buckets.error();
    ASSERT_EQ(ids_of(*buckets), (V{"empty", "big"}));
    EXPECT_EQ((*buckets)[0].details, "Empty Bucket");
    EXPECT_EQ((*buckets)[1].details, "Bucket (3.0 GB) lacks Lifecycle Policy.");
    EXPECT_EQ((*buckets)[1].action_type, "ARCHIVE");
    EXPECT_DOUBLE_EQ((*buckets)[1].estimated_monthly_cost, 0.06);
    bool asked_size = false;
    for (const auto& r : fake.requests())
        if (r.path == "/n/ns1/b/big") asked_size = r.param("fields") == "approximateSize";
    EXPECT_TRUE(asked_size);
}

TEST_F(Oracle, LiveStepKeepsTheOperationThatWorks) {
    providers::register_all();
    const auto live = providers::find_live_metrics("oracle");
    ASSERT_TRUE(live);
    route("/20160918/instances", json::array({{{"id", "i1"}}}));
    fake.on("GET", "/20160918/volumes", Reply::text("no", 500));
    const json creds{{"tenancy_id", kTenancy}, {"user_id", "ocid1.user.oc1..u"}, {"fingerprint", "aa:bb"},
                     {"private_key", keys().first}};
    const models::ScanPolicy policy{};
    const auto rows = (*live)({"oracle", creds.dump(), policy, nullptr});
    EXPECT_EQ(ids_of(rows), (V{"i1"}));
    EXPECT_TRUE((*live)({"oracle", "not json", policy, nullptr}).empty());
}

}  // namespace
}  // namespace ovt::providers::test
