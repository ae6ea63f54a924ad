// IBM Cloud: the IAM token exchange, the VPC checks, COS discovery, the access check and the bucket checks.
#include "provider_fixture.hpp"

#include "providers/ibm.hpp"
#include "providers/live_ops.hpp"
#include "providers/register.hpp"

namespace ovt::providers::test {
namespace {

using V = std::vector<std::string>;
using ibm::IbmScanner;

// Query string that each VPC listing must carry; VpcChecks compares it with the query of the last
// request after the instance scan.
constexpr const char* kQuery = "version=2023-01-01&generation=2";

// Fixture that calls point for "ibm" and the IAM, resource controller and COS endpoint names, then
// installs a token endpoint; the vpc helper accepts only the token that endpoint hands out.
class Ibm : public ProviderTest {
protected:
    void SetUp() override {
        ProviderTest::SetUp();
        for (const char* name : {"ibm", "ibm_iam", "ibm_resource_controller", "ibm_cos"}) point(name);
        // Only the exact form body for key "good" earns "tok". Any other body, such as an
        // untrimmed key or an unencoded grant type, gets a 400 with an IBM-style error message.
        fake.on("POST", "/identity/token", [](const RecordedRequest& r) {
            if (r.body != "grant_type=urn%3Aibm%3Aparams%3Aoauth%3Agrant-type%3Aapikey&apikey=good")
                return Reply::json({{"errorMessage", "Provided API key could not be found."}}, 400);
            return Reply::json({{"access_token", "tok"}, {"expires_in", 3600}});
        });
    }
    // The key " good " and region " " are padded on purpose: a token comes back only if the
    // scanner trims the key, and the blank region falls back to us-south, as
    // ConstructionTokenAndUniqueStrings checks.
    IbmScanner scanner(std::optional<std::string_view> instance = std::nullopt) const {
        return IbmScanner(" good ", " ", std::nullopt, instance);
    }
    // `body` to a request with the token, 401 otherwise.
    void vpc(const std::string& collection, json body) {
        // A request without "Bearer tok" gets 401, so a passing scan also shows that the token
        // from SetUp was fetched and sent.
        fake.on("GET", "/v1/" + collection, [body](const RecordedRequest& r) {
            if (r.header("Authorization") != "Bearer tok") return Reply::json({{"errors", "unauthorized"}}, 401);
            return Reply::json(body);
        });
    }
};

TEST_F(Ibm, ConstructionTokenAndUniqueStrings) {
    const IbmScanner s(" k ", "  ", std::optional<std::string_view>("cos.example//"), std::optional<std::string_view>("  "));
    EXPECT_EQ(s.region(), "us-south");
    EXPECT_EQ(s.cos_endpoint(), "https://cos.example");
    EXPECT_FALSE(s.cos_service_instance_id());
    EXPECT_EQ(IbmScanner("k", " eu-de ", std::optional<std::string_view>("HTTPS://h"), std::nullopt).cos_endpoint(),
              "https://HTTPS://h");
    // With the overrides cleared, the COS endpoint is built from the region, so ibm_iam must be
    // pointed back at fake before any token request.
    net::endpoints::clear_overrides();
    EXPECT_EQ(IbmScanner("k", "eu-de", std::nullopt, std::nullopt).cos_endpoint(),
              "https://s3.eu-de.cloud-object-storage.appdomain.cloud");
    point("ibm_iam");

    EXPECT_EQ(scanner().get_token(), "tok");
    EXPECT_EQ(fake.last_request()->header("Content-Type"), "application/x-www-form-urlencoded");
    // The failure text carries the status line but never the submitted key "bad".
    auto refused = IbmScanner("bad", "", std::nullopt, std::nullopt).get_token();
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("400 Bad Request"), std::string::npos) << refused.error();
    EXPECT_EQ(refused.error().find("bad"), std::string::npos);
    // A 200 reply without access_token is still an error, named by the missing field.
    fake.on("POST", "/identity/token", Reply::json({{"token", "x"}}));
    EXPECT_NE(scanner().get_token().error().find("missing field `access_token`"), std::string::npos);

    std::vector<std::string> list;
    std::set<std::string, std::less<>> seen;
    // Trace: " a" trims to "a" and is added, "a" is a duplicate, "" is skipped, "b" is added, and
    // "a " trims to a duplicate, which leaves {"a", "b"}.
    for (std::string_view v : {" a", "a", "", "b", "a "}) IbmScanner::push_unique_string(list, seen, v);
    EXPECT_EQ(list, (V{"a", "b"}));
}

TEST_F(Ibm, VpcChecks) {
    // Only i1 counts. i2, whose status is "Stopped" rather than "stopped", is not reported. A
    // stopped instance is priced at 40.0 with action DELETE.
    vpc("instances", {{"instances", json::array({
        {{"id", "i1"}, {"name", "web"}, {"status", "stopped"}, {"primary_network_interface", nullptr}},
        {{"id", "i2"}, {"name", "db"}, {"status", "Stopped"}},
    })}});
    auto instances = scanner().scan_instances();
    ASSERT_TRUE(instances) << instances.error();
    ASSERT_EQ(instances->size(), 1u);
    EXPECT_EQ((*instances)[0], (models::WastedResource{"i1", "IBM", "us-south", "VPC Instance", "Stopped Instance: web",
                                                       40.0, "DELETE"}));
    EXPECT_EQ(fake.last_request()->query, kQuery);

    // Statuses "available" and "unattached" both qualify; v4 (attachment_state attached), v5 (a
    // volume attachment) and v6 ("Available") are skipped. Prices: 100 GB general gives 10.0, 100
    // GB 5iops-tier gives 12.0, and 10 GB with no profile gives 2.0.
    vpc("volumes", {{"volumes", json::array({
        {{"id", "v1"}, {"name", "a"}, {"status", "available"}, {"capacity", 100}, {"profile", {{"name", "general"}}}},
        {{"id", "v2"}, {"name", "b"}, {"status", "unattached"}, {"capacity", 100}, {"profile", {{"name", "5iops-tier"}}}},
        {{"id", "v3"}, {"name", "c"}, {"status", "available"}, {"capacity", 10}},
        {{"id", "v4"}, {"name", "d"}, {"status", "available"}, {"attachment_state", "attached"}},
        {{"id", "v5"}, {"name", "e"}, {"status", "available"}, {"volume_attachments", json::array({{{"type", "boot"}}})}},
        {{"id", "v6"}, {"name", "f"}, {"status", "Available"}},
    })}});
    auto volumes = scanner().scan_block_storage();
    ASSERT_TRUE(volumes) << volumes.error();
    ASSERT_EQ(ids_of(*volumes), (V{"v1", "v2", "v3"}));
    EXPECT_DOUBLE_EQ((*volumes)[0].estimated_monthly_cost, 10.0);
    EXPECT_DOUBLE_EQ((*volumes)[1].estimated_monthly_cost, 12.0);
    EXPECT_DOUBLE_EQ((*volumes)[2].estimated_monthly_cost, 2.0);

    // An IP counts as unbound when target is absent or null. The empty-object target of f3 counts
    // as bound, and f4 is skipped because its status is pending.
    vpc("floating_ips", {{"floating_ips", json::array({
        {{"id", "f1"}, {"address", "1.1.1.1"}, {"status", "available"}},
        {{"id", "f2"}, {"address", "2.2.2.2"}, {"status", "available"}, {"target", nullptr}},
        {{"id", "f3"}, {"address", "3.3.3.3"}, {"status", "available"}, {"target", json::object()}},
        {{"id", "f4"}, {"address", "4.4.4.4"}, {"status", "pending"}},
    })}});
    auto fips = scanner().scan_floating_ips();
    ASSERT_TRUE(fips) << fips.error();
    ASSERT_EQ(ids_of(*fips), (V{"f1", "f2"}));
    EXPECT_EQ((*fips)[0].details, "Unbound IP: 1.1.1.1");

    // An active balancer with no pools or empty pools is reported. l3 has a pool, l4 is not active
    // and l5 has no provisioning_status.
    vpc("load_balancers", {{"load_balancers", json::array({
        {{"id", "l1"}, {"name", "a"}, {"provisioning_status", "active"}, {"pools", json::array()}},
        {{"id", "l2"}, {"name", "b"}, {"provisioning_status", "active"}},
        {{"id", "l3"}, {"name", "c"}, {"provisioning_status", "active"}, {"pools", json::array({{{"id", "p"}}})}},
        {{"id", "l4"}, {"name", "d"}, {"provisioning_status", "update_pending"}},
        {{"id", "l5"}, {"name", "e"}},
    })}});
    auto lbs = scanner().scan_load_balancers();
    ASSERT_TRUE(lbs) << lbs.error();
    EXPECT_EQ(ids_of(*lbs), (V{"l1", "l2"}));

    // Only timestamps strictly older than thirty days count. s3 sits exactly on the cutoff, s4 has
    // only a date and s5 has no created_at, so all three are dropped.
    vpc("snapshots", {{"snapshots", json::array({
        {{"id", "s1"}, {"name", "old"}, {"created_at", ago(31 * 86400)}},
        {{"id", "s2"}, {"name", "new"}, {"created_at", ago(29 * 86400)}},
        {{"id", "s3"}, {"name", "cut"}, {"created_at", ago(kThirtyDays)}},
        {{"id", "s4"}, {"name", "date"}, {"created_at", "2020-01-01"}},
        {{"id", "s5"}, {"name", "none"}},
        // Written two hours ahead of UTC: just past the cutoff in UTC.
        {{"id", "s6"}, {"name", "zone"}, {"created_at", timefmt::format_utc(kNow - kThirtyDays + 3600, "%Y-%m-%dT%H:%M:%S+02:00")}},
    })}});
    // s6 trace: format_utc prints the UTC instant kNow - kThirtyDays + 3600 and labels it +02:00.
    // Read back, it is kNow - kThirtyDays + 3600 - 7200, one hour before the cutoff, so it counts
    // as old.
    auto snaps = scanner().scan_snapshots();
    ASSERT_TRUE(snaps) << snaps.error();
    EXPECT_EQ(ids_of(*snaps), (V{"s1", "s6"}));
}

TEST_F(Ibm, VpcFailuresAreFailedChecks) {
    // A refused listing, a reply without its collection, a malformed item.
    fake.on("GET", "/v1/instances", Reply::json({{"errors", "forbidden"}}, 403));
    // A listing refused with 403 becomes an error that carries the status, not an empty result.
    auto refused = scanner().scan_instances();
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("403"), std::string::npos);
    // A reply without its collection key fails, and the error names the field.
    vpc("volumes", json::object());
    EXPECT_NE(scanner().scan_block_storage().error().find("missing field `volumes`"), std::string::npos);
    // A single item without name fails the whole scan rather than being skipped.
    vpc("instances", {{"instances", json::array({{{"id", "i"}, {"status", "stopped"}}})}});
    EXPECT_NE(scanner().scan_instances().error().find("missing field `name`"), std::string::npos);
    // A negative capacity also fails the scan.
    vpc("volumes", {{"volumes", json::array({{{"id", "v"}, {"name", "n"}, {"status", "available"}, {"capacity", -1}}})}});
    EXPECT_FALSE(scanner().scan_block_storage());
    // No token, no listing.
    fake.on("POST", "/identity/token", Reply::text("down", 500));
    EXPECT_FALSE(scanner().scan_snapshots());
    EXPECT_FALSE(scanner().scan_cos());
    EXPECT_FALSE(scanner().check_cos_access_summary());
}

TEST_F(Ibm, DiscoveryCandidatesAndTheAccessSummary) {
    // G matches by resource_id and C by its name. X, marked only by type cloud_object_storage, is
    // not picked up.
    fake.on("GET", "/v2/resource_instances", Reply::json({{"resources", json::array({
        {{"guid", "G"}, {"id", "P/Q/G"}, {"crn", "P/Q/G"}, {"resource_id", "cloud-object-storage"}},
        {{"guid", "X"}, {"type", "cloud_object_storage"}},
        {{"guid", "C"}, {"name", "My Cloud Object Storage"}},
    })}}));
    // G's id and crn are the same string and give one entry, so three candidates are discovered.
    EXPECT_EQ(scanner().discover_cos_service_instance_ids("tok"), (V{"G", "P/Q/G", "C"}));
    // The configured "C" comes first, then std::nullopt for a request with no instance header,
    // then the discovered ids not already listed. discovered still counts all three.
    const auto resolved = scanner(std::string_view("C")).resolve_cos_service_instance_candidates("tok");
    EXPECT_EQ(resolved.candidates, (std::vector<ibm::CosCandidate>{"C", std::nullopt, "G", "P/Q/G"}));
    EXPECT_EQ(resolved.discovered, 3u);
    // An id ending in "/" has an empty last segment and gives no guid; a bare value is trimmed.
    EXPECT_EQ(IbmScanner::extract_resource_guid_from_id("a/b/"), std::nullopt);
    EXPECT_EQ(IbmScanner::extract_resource_guid_from_id(" g "), "g");

    // The configured id is refused, no header is accepted; later candidates are not tried.
    fake.on("GET", "/", [](const RecordedRequest& r) {
        // Any request that carries the instance header is refused, whatever its value.
        if (r.header("ibm-service-instance-id")) return Reply::text("denied", 403);
        return Reply::text("<ListAllMyBucketsResult/>", 200, "application/xml");
    });
    EXPECT_EQ(scanner(std::string_view("C")).check_cos_access_summary(),
              "COS check: reachable using no service instance id header (auto-discovered candidates: 3).");
    fake.on("GET", "/", Reply::text("denied", 403));
    // When every request is refused, the summary reports the status of the first candidate, the
    // configured one.
    EXPECT_EQ(scanner(std::string_view("C")).check_cos_access_summary(),
              "COS check: returned HTTP 403 using configured service instance id (auto-discovered candidates: 3).");
    fake.on("GET", "/v2/resource_instances", Reply::text("down", 500));
    // With fake stopped, no check can connect at all, so the summary is an error rather than a
    // sentence.
    fake.stop();
    auto unreachable = scanner().check_cos_access_summary();
    EXPECT_FALSE(unreachable);  // the token service is gone as well
}

TEST_F(Ibm, BucketChecks) {
    // An empty resource list leaves no discovered candidates.
    fake.on("GET", "/v2/resource_instances", Reply::json({{"resources", json::array()}}));
    // Bucket names are trimmed, so " full " becomes "full", and the blank name is skipped. A
    // Location element sets the finding's region in place of the scanner's.
    fake.on("GET", "/", Reply::text(R"(<ListAllMyBucketsResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/"><Buckets>
        <Bucket><Name>empty</Name></Bucket><Bucket><Name> full </Name><Location>eu-de</Location></Bucket>
        <Bucket><Name>locked</Name></Bucket><Bucket><Name>   </Name></Bucket><Bucket><Name>kept</Name></Bucket>
        </Buckets></ListAllMyBucketsResult>)", 200, "application/xml"));
    // KeyCount " +0 " is read as zero, so "empty" is reported as an empty bucket.
    fake.on("GET", "/empty", [](const RecordedRequest& r) {
        return r.query == "max-keys=1" ? Reply::text("<ListBucketResult><KeyCount> +0 </KeyCount></ListBucketResult>")
                                       : Reply::text("unexpected", 500);
    });
    // Three keys make this bucket non-empty, and the 404 NoSuchLifecycleConfiguration marks its
    // lifecycle as missing.
    fake.on("GET", "/full", [](const RecordedRequest& r) {
        return r.query == "max-keys=1" ? Reply::text("<ListBucketResult><KeyCount>3</KeyCount></ListBucketResult>")
                                       : Reply::text("<Error><Code>NoSuchLifecycleConfiguration</Code></Error>", 404);
    });
    // Both requests fail here, yet the bucket is still among the findings.
    fake.on("GET", "/locked", [](const RecordedRequest& r) {
        return r.query == "max-keys=1" ? Reply::text("AccessDenied", 403) : Reply::text("missing", 404);
    });
    // Contents makes "kept" non-empty and its lifecycle document exists, so nothing is reported
    // for it.
    fake.on("GET", "/kept", [](const RecordedRequest& r) {
        return r.query == "max-keys=1" ? Reply::text("<ListBucketResult><Contents><Key>k</Key></Contents></ListBucketResult>")
                                       : Reply::text("<LifecycleConfiguration/>");
    });
    auto buckets = scanner().scan_cos();
    ASSERT_TRUE(buckets) << buckets.error();
    ASSERT_EQ(ids_of(*buckets), (V{"empty", "full", "locked"}));
    // An empty bucket is priced at 1.0 with DELETE. A bucket without a lifecycle is priced at 5.0
    // with ARCHIVE and takes its region from Location.
    EXPECT_EQ((*buckets)[0], (models::WastedResource{"empty", "IBM", "us-south", "COS Bucket", "Empty bucket (0 objects).",
                                                     1.0, "DELETE"}));
    EXPECT_EQ((*buckets)[1], (models::WastedResource{"full", "IBM", "eu-de", "COS Bucket",
                                                     "No lifecycle policy configured. Suggest archiving cold data.",
                                                     5.0, "ARCHIVE"}));
    // A bucket found empty is never asked for its lifecycle.
    for (const auto& r : fake.requests()) EXPECT_FALSE(r.path == "/empty" && r.query == "lifecycle");

    // A listing with neither KeyCount nor Contents is empty, a body that is not a listing gives
    // nullopt, and Contents outweighs the invalid KeyCount -1.
    EXPECT_EQ(IbmScanner::cos_is_empty_bucket("<ListBucketResult></ListBucketResult>"), true);
    EXPECT_EQ(IbmScanner::cos_is_empty_bucket("<html/>"), std::nullopt);
    EXPECT_EQ(IbmScanner::cos_is_empty_bucket("<KeyCount>-1</KeyCount><Contents>"), false);
    // A 403 counts as a missing lifecycle only when its text says the configuration does not
    // exist.
    EXPECT_TRUE(IbmScanner::cos_lifecycle_missing(403, "The lifecycle configuration does not exist"));
    EXPECT_FALSE(IbmScanner::cos_lifecycle_missing(403, "AccessDenied"));

    // A refused listing is a failed check, not an account without buckets.
    fake.on("GET", "/", Reply::text("denied", 401));
    auto refused = scanner().scan_cos();
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("401"), std::string::npos);
    // The token goes over https only (plain http to loopback for tests).
    auto plain = IbmScanner("good", "", std::optional<std::string_view>("http://cos.example"), std::nullopt).scan_cos();
    ASSERT_FALSE(plain);
    EXPECT_NE(plain.error().find("https://"), std::string::npos);
}

TEST_F(Ibm, LiveStepKeepsTheOperationThatWorks) {
    // register_all must run before find_live_metrics can return the "ibm" entry.
    providers::register_all();
    const auto live = providers::find_live_metrics("ibm");
    ASSERT_TRUE(live);
    vpc("instances", {{"instances", json::array({{{"id", "i1"}, {"name", "a"}, {"status", "stopped"}}})}});
    // Instances answer while volumes fail with 500; the live step still returns the stopped
    // instance i1 instead of failing as a whole.
    fake.on("GET", "/v1/volumes", Reply::text("no", 500));
    const models::ScanPolicy policy{};
    EXPECT_EQ(ids_of((*live)({"ibm", R"({"api_key":"good"})", policy, nullptr})), (V{"i1"}));
    // Credentials that are not JSON give an empty list.
    EXPECT_TRUE((*live)({"ibm", "not json", policy, nullptr}).empty());
}

}  // namespace
}  // namespace ovt::providers::test
