#include "providers/gcp.hpp"

#include <gtest/gtest.h>

#include "crypto/encoding.hpp"
#include "crypto/rsa.hpp"
#include "gcp_test_key.hpp"
#include "provider_fixture.hpp"
#include "providers/live_ops.hpp"
#include "providers/register.hpp"
#include "proxy/connection_test.hpp"

namespace ovt::gcp {
namespace {

using providers::test::json;
using providers::test::RecordedRequest;
using providers::test::Reply;
using W = models::WastedResource;
using providers::test::ids_of;

// Checks the assertion the way the token service does: the signature with
// the key's public half, then the claims.
Reply token_reply(const RecordedRequest& r, std::string* claims_seen) {
    const std::string prefix = "grant_type=urn:ietf:params:oauth:grant-type:jwt-bearer&assertion=";
    if (!r.body.starts_with(prefix)) return Reply::json({{"error", "unsupported_grant_type"}}, 400);
    const std::string jwt = r.body.substr(prefix.size());
    const auto last = jwt.rfind('.');
    const auto first = jwt.find('.');
    auto signature = crypto::base64url_decode(jwt.substr(last + 1));
    if (!signature || !crypto::rsa_sha256_verify(testkey::kPublicKey, jwt.substr(0, last), *signature).value_or(false))
        return Reply::json({{"error", "invalid_grant"}}, 400);
    if (claims_seen) *claims_seen = crypto::base64url_decode(jwt.substr(first + 1, last - first - 1)).value_or("");
    return Reply::json({{"access_token", "gtok"}, {"expires_in", 3600}});
}

class GcpTest : public providers::test::ProviderTest {
protected:
    void SetUp() override {
        ProviderTest::SetUp();
        for (const char* name : {"gcp_compute", "gcp_recommender", "gcp_storage", "gcp_container"}) point(name);
        point("gcp_token", "/token");
        fake.on("POST", "/token", [this](const RecordedRequest& r) { return token_reply(r, &claims); });
    }
    std::string key_text(std::string token_uri = "") const {
        return json{{"type", "service_account"}, {"project_id", "proj-1"}, {"private_key_id", "k1"},
                    {"private_key", testkey::kPrivateKey}, {"client_email", "sa@proj-1.iam.gserviceaccount.com"},
                    {"client_id", "1"}, {"token_uri", token_uri.empty() ? fake.url("/token") : token_uri}}
            .dump();
    }
    GcpScanner scanner() const { return GcpScanner::create(key_text()).value(); }
    std::string claims;
};

TEST_F(GcpTest, TheSignedAssertionBuysATokenForEachCheck) {
    fake.on("GET", "/compute/v1/projects/proj-1/aggregated/addresses",
            Reply::json({{"items",
                          {{"regions/us-east1", {{"addresses", {{{"name", "ip-a"}, {"status", "RESERVED"}},
                                                                {{"name", "ip-b"}, {"status", "RESERVED"}, {"users", {"vm"}}},
                                                                {{"name", "ip-c"}, {"status", "IN_USE"}}}}}},
                           {"global", {{"addresses", {{{"name", "ip-g"}, {"status", "RESERVED"}}}}}},
                           {"regions/asia-east1", {{"warning", {{"code", "NO_RESULTS_ON_PAGE"}}}}}}}}));
    auto found = scanner().scan_addresses();
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, (std::vector<W>{{"ip-g", "GCP", "global", "External IP", "Unused IP", 2.5, "DELETE"},
                                      {"ip-a", "GCP", "us-east1", "External IP", "Unused IP", 2.5, "DELETE"}}));
    EXPECT_EQ(claims, fmt::format(R"({{"iss":"sa@proj-1.iam.gserviceaccount.com","scope":"https://www.googleapis.com/)"
                                  R"(auth/cloud-platform","aud":"{}","exp":{},"iat":{}}})",
                                  fake.url("/token"), kNow + 3600, kNow));
    EXPECT_EQ(fake.last_request()->header("Authorization").value_or(""), "Bearer gtok");
}

TEST_F(GcpTest, KeysAndTokenFailures) {
    EXPECT_NE(GcpScanner::create(R"({"project_id":"p","private_key":"k","client_email":"e"})").error().find("token_uri"),
              std::string::npos);
    EXPECT_FALSE(GcpScanner::create("not json"));
    const std::pair<std::string, std::string> cases[] = {
        {json{{"project_id", "p"}, {"private_key", "not pem"}, {"client_email", "e"}, {"token_uri", fake.url("/token")}}.dump(), ""},
        {key_text("http://token.example/token"), "not https"},
        {key_text("https://attacker.example/token"), "not the provider's token service"},
    };
    for (const auto& [key, text] : cases) {
        auto token = GcpScanner::create(key).value().get_token();
        ASSERT_FALSE(token);
        EXPECT_NE(token.error().find(text), std::string::npos) << token.error();
    }
    EXPECT_EQ(fake.request_count(), 0u);  // nothing was sent for a key it cannot use
    fake.on("POST", "/token", Reply::json({{"error", "invalid_grant"}}, 400));
    auto refused = scanner().scan_disks();
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("missing field `access_token`"), std::string::npos) << refused.error();
}

TEST_F(GcpTest, ComputeListingsReportOrphansAndRefusalsFail) {
    fake.on("GET", "/compute/v1/projects/proj-1/aggregated/disks",
            Reply::json({{"items",
                          {{"zones/us-east1-b", {{"disks", {{{"name", "d1"}, {"users", json::array()}},
                                                            {{"name", "used"}, {"users", {"vm"}}}}}}},
                           {"zones/asia-east1-a", {{"disks", {{{"name", "d2"}, {"sizeGb", "100"},
                                                                {"labels", {{"goog-k8s-cluster-name", "c"}}}},
                                                               {{"name", "d3"}, {"sizeGb", 10}, {"labels", {{"K8S", "x"}}}}}}}},
                           {"regions/us-central1", {{"disks", {{{"name", "d4"}, {"sizeGb", "0.5"}, {"labels", {{"gke", "1"}}}}}}}}}}}));
    fake.on("GET", "/compute/v1/projects/proj-1/global/snapshots",
            Reply::json({{"items", {{{"name", "s-old"}, {"creationTimestamp", ago(31 * 86400)}, {"storageLocations", {"us"}}},
                                    {{"name", "s-new"}, {"creationTimestamp", ago(29 * 86400)}},
                                    {{"name", "s-bad"}, {"creationTimestamp", "yesterday"}},
                                    {{"name", "s-edge"}, {"creationTimestamp", ago(kThirtyDays)}},
                                    {{"name", "s-nowhere"}, {"creationTimestamp", "2020-01-01T02:00:00+02:00"}}}}}));
    const auto s = scanner();
    auto disks = s.scan_disks();
    ASSERT_TRUE(disks) << disks.error();
    EXPECT_EQ(ids_of(*disks), (std::vector<std::string>{"d4", "d2", "d3", "d1"}));
    EXPECT_EQ(disks->front().region, "regions/us-central1");  // only "zones/" is removed
    EXPECT_EQ(disks->back(), (W{"d1", "GCP", "us-east1-b", "Persistent Disk", "Orphaned Disk: d1", 10.0, "DELETE"}));
    auto pv = s.scan_gke_orphan_pv_disks();
    ASSERT_TRUE(pv) << pv.error();
    ASSERT_EQ(ids_of(*pv), (std::vector<std::string>{"d4", "d2"}));
    EXPECT_EQ(pv->back(), (W{"d2", "GCP", "asia-east1-a", "K8s Orphan PV (GKE)",
                              "Unattached Kubernetes-labeled persistent disk (100 GB). Review stale PVC/PV cleanup.", 8.0,
                              "DELETE"}));
    EXPECT_NE(pv->front().details.find("(0.5 GB)"), std::string::npos);
    EXPECT_DOUBLE_EQ(pv->front().estimated_monthly_cost, 1.0);
    auto snaps = s.scan_snapshots();
    ASSERT_TRUE(snaps) << snaps.error();
    EXPECT_EQ(*snaps, (std::vector<W>{{"s-old", "GCP", "us", "Snapshot", "Old Snapshot: s-old", 3.0, "DELETE"},
                                      {"s-nowhere", "GCP", "global", "Snapshot", "Old Snapshot: s-nowhere", 3.0, "DELETE"}}));

    fake.on("GET", "/compute/v1/projects/proj-1/aggregated/addresses",
            Reply::json({{"items", {{"global", {{"addresses", {{{"name", "a1"}, {"status", "RESERVED"}, {"labels", {{"K8S-svc", "x"}}}},
                                                               {{"name", "a2"}, {"status", "RESERVED"}}}}}}}}}));
    auto ips = s.scan_gke_orphan_addresses();
    ASSERT_TRUE(ips);
    EXPECT_EQ(*ips, (std::vector<W>{{"a1", "GCP", "global", "K8s Orphan IP (GKE)",
                                     "Reserved external IP with Kubernetes/GKE labels and no attachment.", 2.5, "DELETE"}}));

    // No compute access is a failed check (and a failed connection test), never an empty project.
    fake.on("GET", "/compute/v1/projects/proj-1/aggregated/addresses", Reply::json({{"error", {{"code", 403}}}}, 403));
    fake.on("GET", "/compute/v1/projects/proj-1/global/snapshots", Reply::text("<html>oops</html>", 200, "text/html"));
    auto refused = s.scan_addresses();
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("403"), std::string::npos) << refused.error();
    auto html = s.scan_snapshots();
    ASSERT_FALSE(html);
    EXPECT_NE(html.error().find("error decoding response body"), std::string::npos) << html.error();
}

TEST_F(GcpTest, IdleRecommendationsAndTheirLocations) {
    EXPECT_EQ(GcpScanner::extract_recommender_locations(json::parse(R"({"locations":[
        {"name":"projects/p/locations/us-central1"},{"name":"projects/p/locations/global"},
        {"name":"projects/p/locations/us-central1-a"},{"name":"projects/p/locations/ europe-west4 "},
        {"name":"projects/p/locations/"}]})")),
              (std::vector<std::string>{"europe-west4", "us-central1"}));
    const auto s = scanner();
    fake.on("GET", "/v1/projects/proj-1/locations", Reply::json({{"locations", json::array()}}));
    EXPECT_EQ(s.list_idle_vm_recommendation_regions().value(),
              (std::vector<std::string>{"asia-east1", "europe-west1", "us-central1", "us-east1", "us-west1"}));
    fake.on("GET", "/v1/projects/proj-1/locations", Reply::json({{"error", "denied"}}, 403));
    fake.on("GET", "/compute/v1/projects/proj-1/zones",
            Reply::json({{"items", {{{"name", "us-central1-a"}, {"status", "UP"}}, {{"name", "us-central1-b"}, {"status", "UP"}},
                                    {{"name", "europe-west1-c"}, {"status", "UP"}}, {{"name", "asia-east1-a"}, {"status", "DOWN"}}}}}));
    EXPECT_EQ(s.list_idle_vm_recommendation_regions().value(), (std::vector<std::string>{"europe-west1", "us-central1"}));
    fake.on("GET", "/compute/v1/projects/proj-1/zones", Reply::json({{"error", "denied"}}, 403));
    EXPECT_FALSE(s.list_idle_vm_recommendation_regions());

    const std::string path =
        "/v1/projects/proj-1/locations/us-east1/recommenders/google.compute.instance.IdleResourceRecommender/recommendations";
    fake.on("GET", path,
            Reply::json({{"recommendations",
                          {{{"name", "projects/p/recommendations/abc"}, {"description", "Stop vm-1"},
                            {"primaryImpact", {{"costProjection", {{"cost", {{"units", "-25"}, {"nanos", -500000000}}}}}}}},
                           {{"name", "projects/p/recommendations/"}, {"description", "d2"}, {"primaryImpact", json::object()}},
                           {{"description", "d3"}, {"primaryImpact", {{"costProjection", {{"cost", {{"units", "x"}}}}}}}}}}}));
    auto recs = s.scan_idle_vm_recommendations("us-east1");
    ASSERT_TRUE(recs) << recs.error();
    EXPECT_EQ(*recs, (std::vector<W>{{"gcp-rec-abc", "GCP", "us-east1", "Compute Instance", "Stop vm-1", 25.0, "RIGHTSIZE"},
                                     {"gcp-rec-us-east1-2", "GCP", "us-east1", "Compute Instance", "d2", 0.0, "RIGHTSIZE"},
                                     {"gcp-rec-us-east1-3", "GCP", "us-east1", "Compute Instance", "d3", 0.0, "RIGHTSIZE"}}));
    fake.on("GET", path, Reply::json({{"recommendations", {{{"name", "n"}, {"primaryImpact", json::object()}}}}}));
    auto broken = s.scan_idle_vm_recommendations("us-east1");
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().find("missing field `description`"), std::string::npos) << broken.error();
}

TEST_F(GcpTest, BucketsAndClusterPools) {
    fake.on("GET", "/storage/v1/b",
            Reply::json({{"items", {{{"name", "empty"}, {"location", "US"}},
                                    {{"name", "cold bucket"}, {"lifecycle", {{"rule", json::array()}}}},
                                    {{"name", "ruled"}, {"lifecycle", {{"rule", {{{"action", "x"}}}}}}}}}}));
    fake.on("GET", "/storage/v1/b/empty/o", Reply::json({{"kind", "storage#objects"}}));
    fake.on("GET", "/storage/v1/b/cold%20bucket/o", Reply::json({{"error", "denied"}}, 403));
    fake.on("GET", "/storage/v1/b/ruled/o", Reply::json({{"items", {{{"name", "o"}}}}}));
    const auto s = scanner();
    auto buckets = s.scan_storage_buckets();
    ASSERT_TRUE(buckets) << buckets.error();
    EXPECT_EQ(*buckets, (std::vector<W>{{"empty", "GCP", "US", "GCS Bucket", "Empty bucket (0 objects). Review for deletion.", 0.0, "DELETE"},
                                        {"cold bucket", "GCP", "global", "GCS Bucket",
                                         "No lifecycle policy configured for STANDARD storage class bucket. Suggest archiving cold objects.",
                                         5.0, "ARCHIVE"}}));
    EXPECT_EQ(fake.requests()[1].query, "project=proj-1");

    fake.on("GET", "/v1/projects/proj-1/locations/-/clusters",
            Reply::json({{"clusters",
                          {{{"name", "c1"}, {"location", "us-central1"},
                            {"nodePools", {{{"name", "p1"}, {"initialNodeCount", 3}, {"config", {{"diskSizeGb", 100}, {"machineType", "n2-standard-4"}}}},
                                           {{"name", "p2"}, {"initialNodeCount", 5}, {"autoscaling", {{"enabled", true}, {"minNodeCount", 2}, {"maxNodeCount", 10}}},
                                            {"config", {{"machineType", "c2-standard-8"}, {"labels", {{"Team", "a"}}}}}}}}},
                           {{"zone", "europe-west1-b"}, {"nodePools", {json::object()}}}}}}));
    auto costs = [](const CheckOutcome& o) {
        std::vector<std::string> out;
        for (const auto& f : *o) out.push_back(f.id + "@" + f.region + " " + std::to_string(f.estimated_monthly_cost));
        return out;
    };
    auto review = s.scan_gke_node_pools();
    ASSERT_TRUE(review) << review.error();
    EXPECT_EQ(costs(review), (std::vector<std::string>{"c1/p1@us-central1 59.000000"}));
    auto floor = s.scan_gke_node_pool_floor_risk();
    ASSERT_TRUE(floor);
    EXPECT_EQ(costs(floor), (std::vector<std::string>{"c1/p1@us-central1 71.250000", "c1/p2@us-central1 65.000000"}));
    EXPECT_EQ(floor->back().details, "GKE node pool 'p2' in 'c1' has baseline floor 5 (autoscaling=true, minNodeCount=2). "
                                     "Review baseline cost floor.");
    auto owners = s.scan_gke_owner_gaps();
    ASSERT_TRUE(owners);
    EXPECT_EQ(costs(owners), (std::vector<std::string>{"c1/p1@us-central1 28.500000",
                                                       "unknown-cluster/nodepool@europe-west1-b 7.000000"}));
    auto drift = s.scan_gke_requests_limits_drift();
    ASSERT_TRUE(drift);
    EXPECT_EQ(costs(drift), (std::vector<std::string>{"c1/p1@us-central1 57.000000"}));
    EXPECT_NE(drift->front().details.find("narrow scale span 0."), std::string::npos);
}

TEST_F(GcpTest, RegisteredCheckLiveRowsAndDeletions) {
    providers::register_all();
    fake.on("GET", "/compute/v1/projects/proj-1/aggregated/addresses", Reply::json(json::object()));
    fake.on("GET", "/compute/v1/projects/proj-1/aggregated/disks",
            Reply::json({{"items", {{"zones/us-east1-b", {{"disks", {{{"name", "d1"}}}}}}}}}));
    const std::optional<std::string> region;
    auto test = [&](std::string key) { return find_connection_check("gcp").value()({"gcp", key, region, "none", "", nullptr}); };
    EXPECT_EQ(test(key_text()).text, "GCP Connection Successful!");
    EXPECT_EQ(test(R"({"project_id":"p"})").text, "Invalid GCP JSON Key");

    // Recommender and zones both refused: only the disk rows.
    fake.set_fallback(Reply::json({{"error", "denied"}}, 403));
    const models::ScanPolicy thresholds{2.0, 5.0, 7};
    EXPECT_EQ(ids_of(providers::find_live_metrics("gcp").value()({"gcp", key_text(), thresholds, nullptr})),
              (std::vector<std::string>{"d1"}));

    fake.on("DELETE", "/compute/v1/projects/proj-1/zones/us-east1-b/disks/d1", Reply::json({{"kind", "operation"}}));
    fake.on("DELETE", "/compute/v1/projects/proj-1/global/addresses/ip%2Fx", Reply::json({{"error", "nf"}}, 404));
    const auto deletion = providers::find_cleanup_deletion("gcp").value();
    using K = providers::Deletion::Kind;
    const std::string key = key_text();
    EXPECT_EQ(deletion({"gcp", key, W{"d1", "GCP", "us-east1-b", "Persistent Disk", "", 10.0, "DELETE"}, nullptr}).kind,
              K::Deleted);
    const auto missing = deletion({"gcp", key, W{"ip/x", "GCP", "global", "External IP", "", 2.5, "DELETE"}, nullptr});
    EXPECT_EQ(missing.kind, K::Failed);
    EXPECT_TRUE(missing.text.starts_with("GCP Delete Failed: ")) << missing.text;
    EXPECT_EQ(deletion({"gcp", key, W{"s", "GCP", "us", "Snapshot", "", 3.0, "DELETE"}, nullptr}).kind, K::Skipped);
}

}  // namespace
}  // namespace ovt::gcp
