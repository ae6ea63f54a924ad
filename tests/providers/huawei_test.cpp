// Huawei Cloud: SDK-HMAC-SHA256 and OBS signatures against an independent computation, the checks,
// and the bucket-list records and probes shared with the other object stores.
#include "asia1_fixture.hpp"

#include <map>

#include "providers/huawei.hpp"
#include "providers/register.hpp"
#include "proxy/connection_test.hpp"

namespace ovt::providers::test {
namespace {

using huawei::HuaweiScanner;
using V = std::vector<std::string>;

// The regional API and OBS endpoints are routed to the local fake, while the global OBS address
// goes to a second fake server. Unmatched paths get 403 AccessDenied globally and 404 locally.
class Huawei : public AsiaTest {
protected:
    void SetUp() override {
        AsiaTest::SetUp();
        point_local("huawei");
        point_local("huawei_obs");
        net::endpoints::set_override("huawei_obs_global", "http://localhost:" + std::to_string(global.port()));
        global.set_fallback(Reply::text("<Error><Code>AccessDenied</Code></Error>", 403));
        fake.set_fallback(Reply::text("not found", 404));
    }
    // Only the default key "good" passes the route guard. Passing another key exercises the
    // refusal paths.
    HuaweiScanner scanner(std::string key = "good") const { return HuaweiScanner(key, "secret", "cn-north-4", "p1"); }
    // Answers `body` to a request signed with the good key and the project header.
    void route(const std::string& path, json body) {
        fake.on("GET", path, [body](const RecordedRequest& r) {
            // A missing Authorization header reads as empty, so it fails the prefix test.
            const std::string auth = r.header("Authorization").value_or("");
            if (!auth.starts_with("SDK-HMAC-SHA256 Access=good, SignedHeaders=host;x-sdk-date, Signature=") ||
                r.header("X-Sdk-Date") != "20231114T221320Z" || r.header("X-Project-Id") != "p1")
                return Reply::json({{"error_msg", "Incorrect IAM authentication information"}}, 401);
            return Reply::json(body);
        });
    }
    // This server stands in for the global OBS address that the scanner tries after the regional
    // one.
    fakes::FakeHttpServer global;
};

TEST_F(Huawei, SignaturesMatchAnIndependentComputation) {
    // Expected values computed with Python's hmac and hashlib.
    const HuaweiScanner s("AKEXAMPLE", "skEXAMPLE", "cn-north-4", "p1");
    // The signature depends on the host, so each call passes the host explicitly along with a
    // fixed timestamp.
    const std::string host = "vpc.cn-north-4.myhuaweicloud.com";
    const std::string plain = "SDK-HMAC-SHA256 Access=AKEXAMPLE, SignedHeaders=host;x-sdk-date, Signature=";
    EXPECT_EQ(s.sdk_authorization("GET", "/v1/p1/publicips", "", host, "20231114T221320Z"),
              plain + "49140ddfbfa3a07372308070793a33571beaefd8a675ad9e5b21111c4e82d5fe");
    // A path already ending in "/" gets no second one.
    EXPECT_EQ(s.sdk_authorization("GET", "/v1/p1/publicips/", "", host, "20231114T221320Z"),
              plain + "49140ddfbfa3a07372308070793a33571beaefd8a675ad9e5b21111c4e82d5fe");
    // A query string changes the signed request: the same date gives a different signature for
    // this ECS path.
    EXPECT_EQ(s.sdk_authorization("GET", "/v1/p1/cloudservers/detail", "status=SHUTOFF",
                                  "ecs.cn-north-4.myhuaweicloud.com", "20231114T221320Z"),
              plain + "cf325ed6f89d00845a583aa6c890a66f7ea9879ddfc33ad73a7a8e16751c26a9");
    // A 100-character secret with an empty region and project still yields a signature, one that
    // differs from the short-secret result.
    EXPECT_EQ(HuaweiScanner("AKEXAMPLE", std::string(100, 'k'), "", "")
                  .sdk_authorization("GET", "/v1/p1/publicips", "", host, "20231114T221320Z"),
              plain + "4983559aadd4b6d07a223e065ffb56c4063be354cf6ada84760edc38e90c0444");
    // The OBS form is "OBS <access key>:<signature>", computed over the method, date and resource.
    EXPECT_EQ(s.obs_authorization("GET", "Tue, 14 Nov 2023 22:13:20 GMT", "/b/?lifecycle"),
              "OBS AKEXAMPLE:HJ/z9AOb6ezoQrfcB5KodYHDG08=");

    // "{region}" in the regional template is filled in, and the bucket name is prefixed as a
    // subdomain of each address.
    net::endpoints::set_override("huawei_obs", "https://obs.{region}.myhuaweicloud.com");
    net::endpoints::set_override("huawei_obs_global", "https://obs.myhuaweicloud.com");
    EXPECT_EQ(HuaweiScanner::obs_bucket_hosts("b", "cn-north-4"),
              (V{"https://b.obs.cn-north-4.myhuaweicloud.com", "https://b.obs.myhuaweicloud.com"}));
    // A blank region skips the regional address, leaving only the global one.
    EXPECT_EQ(HuaweiScanner::obs_bucket_hosts("b", "  "), (V{"https://b.obs.myhuaweicloud.com"}));
    // A region containing a space is rejected rather than turned into a host.
    EXPECT_FALSE(HuaweiScanner::obs_bucket_hosts("b", "cn north"));
}

TEST_F(Huawei, ServersVolumesAddressesAndDatabases) {
    route("/v1/p1/cloudservers/detail", {{"servers", {{{"id", "s-1"}, {"name", "web"}}}}});
    route("/v2/p1/cloudvolumes/detail", {{"volumes", {{{"id", "v-1"}, {"name", "data"}}}}});
    // Only the exact status "DOWN" counts as unbound, so "down" (ip-2) is not reported.
    route("/v1/p1/publicips", {{"publicips", {{{"id", "ip-1"}, {"status", "DOWN"}}, {{"id", "ip-2"}, {"status", "down"}}}}});
    route("/v3/p1/instances", {{"instances", {{{"id", "db-1"}, {"status", "SHUTDOWN"}}, {{"id", "db-2"}, {"status", "ACTIVE"}}}}});

    auto ecs = scanner().scan_ecs();
    ASSERT_TRUE(ecs) << ecs.error();
    EXPECT_EQ(ids_of(*ecs), (V{"s-1"}));
    // ECS is filtered on the server side by the SHUTOFF status query.
    EXPECT_EQ(fake.requests().back().query, "status=SHUTOFF");
    EXPECT_EQ((*ecs)[0].estimated_monthly_cost, 0.0);
    auto evs = scanner().scan_evs();
    ASSERT_TRUE(evs) << evs.error();
    EXPECT_EQ((*evs)[0].estimated_monthly_cost, 10.0);
    auto eips = scanner().scan_eips();
    ASSERT_TRUE(eips) << eips.error();
    EXPECT_EQ(ids_of(*eips), (V{"ip-1"}));
    EXPECT_EQ((*eips)[0].details, "Unbound");
    auto rds = scanner().scan_rds();
    ASSERT_TRUE(rds) << rds.error();
    ASSERT_EQ(ids_of(*rds), (V{"db-1"}));
    // A missing name becomes "Unnamed", and the status is shown lowercased. ACTIVE instances are
    // not reported.
    EXPECT_EQ((*rds)[0].details, "Potentially idle RDS: Unnamed (status: shutdown)");

    auto refused = scanner("bad").scan_eips();
    ASSERT_FALSE(refused);
    // The error names the method and the path that was refused.
    EXPECT_TRUE(refused.error().starts_with("Huawei Cloud API GET /v1/p1/publicips failed (401)")) << refused.error();
    fake.set_fallback(Reply::text("internal error", 500));
    // With every unmatched path answering 500, both ECS and the load-balancer scan fail outright.
    fake.on("GET", "/v1/p1/cloudservers/detail", Reply::text("internal error", 500));
    EXPECT_FALSE(scanner().scan_ecs());
    EXPECT_FALSE(scanner().scan_load_balancers());
}

TEST_F(Huawei, LoadBalancersWithoutListenersOrPools) {
    route("/v2/p1/elb/loadbalancers", {{"loadbalancers", {{{"id", "lb-ok"}, {"operating_status", "ONLINE"}},
                                                          {{"id", "lb-off"}, {"operating_status", "OFFLINE"}},
                                                          {{"id", "lb-nopool"}, {"name", "n"}, {"operating_status", "ONLINE"}},
                                                          {{"id", "lb-fail"}, {"operating_status", "ONLINE"}}}}});
    // The factory builds a handler that returns counts[id] items for the given load balancer,
    // defaulting to one item. lb-fail always gets a 500.
    auto by_lb = [](std::string key, std::map<std::string, int> counts) {
        return [key, counts](const RecordedRequest& r) {
            const std::string id = r.param("loadbalancer_id").value_or("");
            if (id == "lb-fail") return Reply::text("busy", 500);
            json items = json::array();
            for (int i = 0; i < (counts.contains(id) ? counts.at(id) : 1); ++i) items.push_back({{"id", i}});
            return Reply::json({{key, items}});
        };
    };
    fake.on("GET", "/v2/p1/elb/listeners", by_lb("listeners", {}));
    fake.on("GET", "/v2/p1/elb/pools", by_lb("pools", {{"lb-nopool", 0}}));
    // lb-ok is online with a listener and a pool, so it is kept. lb-off is idle because it is
    // offline despite having both, and lb-nopool is idle with zero pools.
    auto found = scanner().scan_load_balancers();
    ASSERT_TRUE(found) << found.error();
    // lb-fail's lists could not be read: not judged idle.
    ASSERT_EQ(ids_of(*found), (V{"lb-off", "lb-nopool"}));
    EXPECT_EQ((*found)[0].details, "Idle ELB: Unnamed (listeners=1, pools=1, status=offline)");
    EXPECT_EQ((*found)[1].details, "Idle ELB: n (listeners=1, pools=0, status=online)");
    // An idle load balancer is costed at 45.0.
    EXPECT_EQ((*found)[1].estimated_monthly_cost, 45.0);
}

TEST_F(Huawei, ObsBucketsFromTheRegionalOrGlobalAddress) {
    const std::string list =
        "<ListAllMyBucketsResult><Owner><ID>o</ID></Owner><Buckets>"
        "<Bucket><Name>empty</Name><Location>cn-north-4</Location></Bucket>"
        "<Bucket><Name>cold</Name></Bucket>"
        "<Bucket><Name>managed</Name></Bucket>"
        "</Buckets></ListAllMyBucketsResult>";
    // The regional address refuses the listing; the global one answers it.
    fake.on("GET", "/", [this](const RecordedRequest& r) {
        // An empty bucket name means the service-level ListBuckets request, which the regional
        // address refuses.
        const std::string bucket = bucket_of(r);
        if (bucket.empty()) return Reply::text("<Error><Code>AccessDenied</Code></Error>", 403);
        // The max-keys=1 probe decides emptiness: "empty" reports KeyCount 0 and the others list a
        // key.
        if (r.query == "max-keys=1")
            return Reply::text(bucket == "empty" ? "<ListBucketResult><KeyCount>0</KeyCount></ListBucketResult>"
                                                 : "<ListBucketResult><Contents><Key>a</Key></Contents></ListBucketResult>");
        // "cold" has no lifecycle, while "managed" is refused here and must be settled by the
        // global address.
        if (bucket == "cold") return Reply::text("<Error><Code>NoSuchLifecycleConfiguration</Code></Error>", 404);
        return Reply::text("<Error><Code>AccessDenied</Code></Error>", 403);
    });
    global.on("GET", "/", [&](const RecordedRequest& r) {
        // The global address accepts only "OBS good:" signatures and returns the listing at its
        // root.
        if (!r.header("Authorization").value_or("").starts_with("OBS good:")) return Reply::text("denied", 403);
        if (bucket_of(r) == "managed" && r.query == "lifecycle") return Reply::text("<LifecycleConfiguration/>");
        return bucket_of(r).empty() ? Reply::text(list) : Reply::text("denied", 403);
    });

    auto found = scanner().scan_obs();
    ASSERT_TRUE(found) << found.error();
    // "managed" is not reported because the global address returned a lifecycle configuration for
    // it.
    ASSERT_EQ(ids_of(*found), (V{"empty", "cold"}));
    EXPECT_EQ((*found)[0].details, "Empty OBS bucket (0 objects).");
    EXPECT_EQ((*found)[0].estimated_monthly_cost, 1.0);
    EXPECT_EQ((*found)[1].details, "No lifecycle policy configured. Suggest archiving cold data.");
    // "cold" had no Location in the listing, so it takes the scanner's region.
    EXPECT_EQ((*found)[1].region, "cn-north-4");
    // The managed bucket's lifecycle was settled by the global address.
    bool asked_global = false;
    for (const auto& r : global.requests()) asked_global = asked_global || (bucket_of(r) == "managed" && r.query == "lifecycle");
    EXPECT_TRUE(asked_global);

    // Both addresses refusing the listing is a failed check.
    auto refused = scanner("bad").scan_obs();
    // A bad key makes both addresses answer 403, and the error reports the ListBuckets failure.
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Huawei Cloud OBS ListBuckets failed (403)")) << refused.error();
}

TEST(AsiaBuckets, RecordsAndProbes) {
    using asia::BucketListForm;
    auto names = [](std::string_view xml, BucketListForm form) -> Result<V> {
        auto read = asia::read_bucket_list(xml, form);
        if (!read) return fail(read.error());
        V out;
        // A successful read can still hold no list, and that case is treated as no buckets.
        for (const auto& b : read->value_or(std::vector<asia::ListedBucket>{})) out.push_back(b.name + "@" + b.location);
        return out;
    };
    // Location is optional and becomes an empty string. A Name nested in another element inside
    // Bucket is ignored.
    EXPECT_EQ(names("<Any><Buckets><Bucket><Name>a</Name></Bucket><Bucket><Name>b</Name><Location>x</Location>"
                    "<Extra><Name>no</Name></Extra></Bucket></Buckets></Any>",
                    BucketListForm::WithOwner),
              (V{"a@", "b@x"}));
    // WithoutOwner with an empty Buckets element reads successfully but holds no list.
    EXPECT_FALSE(*asia::read_bucket_list("<R><Buckets/></R>", BucketListForm::WithoutOwner));
    // Bucket elements separated by another element are reported as a duplicate field.
    EXPECT_EQ(names("<R><Buckets><Bucket><Name>a</Name></Bucket><X/><Bucket><Name>b</Name></Bucket></Buckets></R>",
                    BucketListForm::WithOwner)
                  .error(),
              "duplicate field `Bucket`");
    // Under WithOwner, an Owner element without an ID is an error.
    EXPECT_EQ(names("<R><Owner/><Buckets/></R>", BucketListForm::WithOwner).error(), "missing field `ID`");
    EXPECT_TRUE(names("<R><Owner/></R>", BucketListForm::WithoutOwner));
    // Truncated XML fails to read in the Oss form.
    EXPECT_FALSE(names("<R><Buckets>", BucketListForm::Oss));
    EXPECT_EQ(asia::read_oss_bucket_stat("<S><ObjectCount>2</ObjectCount><StorageSize>9</StorageSize></S>")->storage_size, 9u);
    // A negative ObjectCount makes the stat unreadable.
    EXPECT_FALSE(asia::read_oss_bucket_stat("<S><ObjectCount>-1</ObjectCount><StorageSize>9</StorageSize></S>"));

    struct Case {
        std::string body;
        std::optional<bool> empty;
    };
    // Surrounding spaces and a "+" sign are accepted, -1 counts as empty, and an overflowing count
    // counts as not empty. A body with no KeyCount gives no answer at all.
    for (const Case& c : std::vector<Case>{
             {"<KeyCount>0</KeyCount><Contents>", true},
             {"<KeyCount> 3 </KeyCount>", false},
             {"<KeyCount>+0</KeyCount>", true},
             {"<KeyCount>-1</KeyCount><ListBucketResult xmlns=\"x\">", true},
             {"<KeyCount>99999999999999999999</KeyCount><Contents>", false},
             {"<Error><Code>AccessDenied</Code></Error>", std::nullopt},
         })
        EXPECT_EQ(HuaweiScanner::obs_is_empty_bucket(c.body), c.empty) << c.body;
    // A 404 means missing whatever the body says. At any other status, the code or a
    // case-insensitive "no such lifecycle" phrase in the body decides.
    EXPECT_TRUE(HuaweiScanner::obs_lifecycle_missing(404, ""));
    EXPECT_TRUE(HuaweiScanner::obs_lifecycle_missing(403, "<Code>NoSuchLifecycleConfiguration</Code>"));
    EXPECT_TRUE(HuaweiScanner::obs_lifecycle_missing(500, "no SUCH lifecycle"));
    EXPECT_FALSE(HuaweiScanner::obs_lifecycle_missing(200, "<LifecycleConfiguration/>"));
}

TEST_F(Huawei, RegisteredScanConnectionCheckAndLiveRows) {
    // Registration makes the "huawei" connection check, scan and live-metrics lookups available.
    providers::register_all();
    route("/v1/p1/publicips", {{"publicips", json::array()}});
    route("/v1/p1/cloudservers/detail", {{"servers", {{{"id", "s-1"}}}}});
    const auto check = find_connection_check("huawei");
    ASSERT_TRUE(check);
    const std::optional<std::string> region;
    // The region is left unset, so the check runs against the fixture's routed endpoints.
    auto run = [&](std::string_view credentials) { return (*check)({"huawei", credentials, region, "none", "", nullptr}); };
    EXPECT_EQ(run(R"({"access_key":"good","secret_key":"s","project_id":"p1"})").text, "Huawei Cloud Connection Successful!");
    // A refused public-IP listing surfaces as an auth failure with the reason appended.
    EXPECT_TRUE(run(R"({"access_key":"bad","project_id":"p1"})").text.starts_with("Huawei Cloud Auth Failed: "));
    // Credentials that are not valid JSON are rejected before any request is made.
    EXPECT_EQ(run("[").text, "Invalid Huawei Credentials");

    providers::testing::RecordingAccount account(R"({"access_key":"good","secret_key":"s","project_id":"p1"})");
    (*scan::find_provider_scan("huawei"))(account);
    // The six rules run in this fixed order on each scan.
    EXPECT_EQ(rules_ran(account), (V{"hw_ecs_idle", "hw_evs_orphan", "hw_eip_unused", "hw_rds_idle", "hw_elb_idle",
                                     "hw_obs_unused"}));
    const models::ScanPolicy policy;
    const auto rows = (*providers::find_live_metrics("huawei"))(
        {"huawei", R"({"access_key":"good","secret_key":"s","project_id":"p1"})", policy, nullptr});
    EXPECT_EQ(ids_of(rows), (V{"s-1"}));  // the volume listing is refused: dropped
}

}  // namespace
}  // namespace ovt::providers::test
