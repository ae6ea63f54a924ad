// Tencent Cloud: TC3 and COS signatures against an independent computation, and the checks.
#include "asia1_fixture.hpp"

#include <map>

#include "providers/register.hpp"
#include "providers/tencent.hpp"
#include "proxy/connection_test.hpp"

namespace ovt::providers::test {
namespace {

using tencent::TencentScanner;
using V = std::vector<std::string>;

class Tencent : public AsiaTest {
protected:
    void SetUp() override {
        AsiaTest::SetUp();
        point_local("tencent");
        point_local("tencent_cos");
        point_local("tencent_cos_bucket");
        fake.on("POST", "/", [this](const RecordedRequest& r) {
            const std::string auth = r.header("Authorization").value_or("");
            if (auth.find("Credential=good/2023-11-14/") == std::string::npos)
                return Reply::json({{"Response", {{"Error", {{"Code", "AuthFailure.SecretIdNotFound"}, {"Message", "no key"}}}}}});
            if (r.header("X-TC-Timestamp") != "1700000000" || r.header("X-TC-Region") != "ap-guangzhou" ||
                r.header("Content-Type") != "application/json; charset=utf-8")
                return Reply::json({{"Response", {{"Error", {{"Code", "MissingParameter"}}}}}});
            const auto it = actions.find(r.header("X-TC-Action").value_or(""));
            return it == actions.end() ? Reply::text("unknown", 400) : it->second(r);
        });
        fake.on("GET", "/", [this](const RecordedRequest& r) {
            if (r.param("q-ak") != "good") return Reply::text("<Error><Code>InvalidAccessKeyId</Code></Error>", 403);
            const auto it = objects.find(bucket_of(r) + "?" + r.query.substr(0, r.query.find("q-sign-algorithm")));
            return it == objects.end() ? Reply::text("<Error><Code>NoSuchKey</Code></Error>", 404) : it->second;
        });
    }
    TencentScanner scanner(std::string id = "good") const { return TencentScanner(id, "secret", "ap-guangzhou"); }
    void answer(const std::string& action, json response) {
        actions[action] = [response](const RecordedRequest&) { return Reply::json({{"Response", response}}); };
    }

    std::map<std::string, std::function<Reply(const RecordedRequest&)>> actions;
    std::map<std::string, Reply> objects;  // "bucket?query-before-signature" -> reply
};

TEST_F(Tencent, SignaturesMatchAnIndependentComputation) {
    // Expected values computed with Python's hmac and hashlib.
    const TencentScanner s("AKIDEXAMPLE", "secretEXAMPLE", "ap-guangzhou");
    EXPECT_EQ(s.sign_cvm("cvm", "cvm.tencentcloudapi.com",
                         R"({"Filters":[{"Name":"instance-state","Values":["STOPPED"]}],"Limit":100})", 1700000000),
              "TC3-HMAC-SHA256 Credential=AKIDEXAMPLE/2023-11-14/cvm/tc3_request, SignedHeaders=content-type;host, "
              "Signature=c3a990d9cb1a809ad7c392380763cb907ce46f3fbf1f8b4576d65cb3078d351b");
    // The scope follows the UTC date across midnight.
    EXPECT_EQ(s.sign_cvm("cvm", "cvm.tencentcloudapi.com", "{}", 1699919999),
              "TC3-HMAC-SHA256 Credential=AKIDEXAMPLE/2023-11-13/cvm/tc3_request, SignedHeaders=content-type;host, "
              "Signature=e533d75d9dfaa34b0c0f1b89f2e32fd2c65dca7b79ccb9d95bbd10411a2b9d8e");
    EXPECT_EQ(s.sign_cvm("cvm", "cvm.tencentcloudapi.com", "{}", 1699920000),
              "TC3-HMAC-SHA256 Credential=AKIDEXAMPLE/2023-11-14/cvm/tc3_request, SignedHeaders=content-type;host, "
              "Signature=637f3d1dbb109b619383c5158dcc1df686fb1ba4d8f99fa615c42f2bdd7b4d99");
    EXPECT_EQ(s.sign_cos("GET", "/"),
              "q-sign-algorithm=sha1&q-ak=AKIDEXAMPLE&q-sign-time=1700000000;1700000600&q-key-time=1700000000;"
              "1700000600&q-header-list=&q-url-param-list=&q-signature=832d312f5429a56eb1ce0ba263b4e8c9505f4586");

    EXPECT_TRUE(TencentScanner::has_tencent_api_error(json{{"Response", {{"Error", json::object()}}}}));
    EXPECT_FALSE(TencentScanner::has_tencent_api_error(json{{"Response", {{"Error", "x"}}}}));
    EXPECT_EQ(TencentScanner::count_tencent_backend_targets(
                  json{{"Targets", {1, 2}}, {"Rules", {{{"Targets", {1, 2, 3}}}}}}),
              5u);
    EXPECT_EQ(TencentScanner::count_tencent_backend_targets(json("text")), 0u);
}

TEST_F(Tencent, InstancesDisksAddressesAndDatabases) {
    answer("DescribeInstances", {{"InstanceSet", {{{"InstanceId", "ins-1"}, {"InstanceName", "web-1"}, {"CPU", 4}, {"Memory", 8}},
                                                  {{"InstanceId", "ins-2"}, {"CPU", 4.0}, {"Memory", 4}}}}});
    answer("DescribeDisks", {{"DiskSet", {{{"DiskId", "disk-1"}, {"DiskSize", 100}}, {{"DiskId", "disk-2"}}}}});
    answer("DescribeAddresses", {{"AddressSet", {{{"AddressId", "eip-1"}, {"AddressIp", "1.2.3.4"}}}}});
    answer("DescribeDBInstances", {{"Items", {{{"InstanceId", "cdb-1"}}, json::object()}}});

    auto cvm = scanner().scan_cvm();
    ASSERT_TRUE(cvm) << cvm.error();
    ASSERT_EQ(ids_of(*cvm), (V{"ins-1", "ins-2"}));
    EXPECT_EQ((*cvm)[0].details, "Stopped: web-1 (4C/8G)");
    EXPECT_EQ((*cvm)[0].estimated_monthly_cost, 120.0);
    EXPECT_EQ((*cvm)[1].details, "Stopped:  (0C/4G)");
    EXPECT_EQ(fake.requests().back().body, R"({"Filters":[{"Name":"instance-state","Values":["STOPPED"]}],"Limit":100})");

    auto cbs = scanner().scan_cbs();
    ASSERT_TRUE(cbs) << cbs.error();
    EXPECT_EQ((*cbs)[0].estimated_monthly_cost, 35.0);
    EXPECT_EQ((*cbs)[1].details, "Unattached (0 GB)");
    auto eips = scanner().scan_eips();
    ASSERT_TRUE(eips) << eips.error();
    EXPECT_EQ((*eips)[0].details, "Unbound: 1.2.3.4");
    auto cdb = scanner().scan_cdb();
    ASSERT_TRUE(cdb) << cdb.error();
    EXPECT_EQ(ids_of(*cdb), (V{"cdb-1", ""}));
    EXPECT_EQ((*cdb)[1].details, "Isolated DB");

    // A refused key or a failing provider is a failed check, never an empty listing.
    auto refused = scanner("bad").scan_eips();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Tencent Cloud API DescribeAddresses failed: AuthFailure.SecretIdNotFound: no key");
    fake.on("POST", "/", Reply::text("internal error", 500));
    for (auto op : {&TencentScanner::scan_cvm, &TencentScanner::scan_cbs, &TencentScanner::scan_eips,
                    &TencentScanner::scan_clb, &TencentScanner::scan_cdb})
        EXPECT_FALSE((scanner().*op)());
}

TEST_F(Tencent, LoadBalancersWithoutListenersOrTargets) {
    answer("DescribeLoadBalancers",
           {{"LoadBalancerSet", {{{"LoadBalancerId", "lb-none"}, {"LoadBalancerName", "a"}},
                                 {{"LoadBalancerId", "lb-targets"}, {"LoadBalancerName", "b"}},
                                 {{"LoadBalancerId", "lb-idle"}, {"LoadBalancerName", "c"}},
                                 {{"LoadBalancerId", "lb-fail"}, {"LoadBalancerName", "d"}},
                                 {{"LoadBalancerId", "lb-error"}},
                                 {{"LoadBalancerName", "no id"}}}}});
    actions["DescribeListeners"] = [](const RecordedRequest& r) {
        const std::string id = json::parse(r.body).value("LoadBalancerId", "");
        json two = {{"ListenerSet", {{{"ListenerId", "l1"}}, {{"ListenerId", "l2"}}}}};
        if (id == "lb-none") return Reply::json({{"Response", {{"Listeners", json::array()}, {"ListenerSet", {{{"ListenerId", "x"}}}}}}});
        if (id == "lb-error") return Reply::json({{"Response", {{"Error", {{"Code", "LimitExceeded"}}}}}});
        return Reply::json({{"Response", two}});
    };
    actions["DescribeTargets"] = [](const RecordedRequest& r) {
        const json body = json::parse(r.body);
        const std::string id = body.value("LoadBalancerId", "");
        if (id == "lb-targets" && body["ListenerIds"][0] == "l1")
            return Reply::json({{"Response", {{"Listeners", {{{"Targets", {1, 2, 3}}}}}}}});
        if (id == "lb-fail") return Reply::text("busy", 500);
        return Reply::json({{"Response", {{"Listeners", json::array()}}}});
    };
    auto found = scanner().scan_clb();
    ASSERT_TRUE(found) << found.error();
    // lb-fail's targets could not be read: not judged idle.
    ASSERT_EQ(ids_of(*found), (V{"lb-none", "lb-idle"}));
    EXPECT_EQ((*found)[0].details, "Idle (no listeners): a");
    EXPECT_EQ((*found)[1].details, "Idle (2 listeners, 0 backend targets): c");
    EXPECT_EQ((*found)[1].estimated_monthly_cost, 60.0);
    int targets_of_lb_targets = 0;
    for (const auto& r : fake.requests())
        if (r.header("X-TC-Action") == "DescribeTargets" && r.body.find("lb-targets") != std::string::npos)
            ++targets_of_lb_targets;
    EXPECT_EQ(targets_of_lb_targets, 1);
}

TEST_F(Tencent, CosBucketsEmptyOrWithoutLifecycle) {
    objects["?"] = Reply::text(
        "<ListAllMyBucketsResult><Owner><ID>1</ID></Owner><Buckets>"
        "<Bucket><Name>empty-1</Name><Location>ap-beijing</Location></Bucket>"
        "<Bucket><Name>full-1</Name><Location> </Location></Bucket>"
        "<Bucket><Name>refused-1</Name></Bucket>"
        "<Bucket><Name>kept-1</Name></Bucket>"
        "<Bucket><Name> </Name></Bucket>"
        "</Buckets></ListAllMyBucketsResult>");
    objects["empty-1?max-keys=1&"] = Reply::text("<ListBucketResult><KeyCount>0</KeyCount></ListBucketResult>");
    objects["full-1?max-keys=1&"] = Reply::text("<ListBucketResult><Contents><Key>a</Key></Contents></ListBucketResult>");
    objects["refused-1?max-keys=1&"] = Reply::text("<Error><Code>AccessDenied</Code></Error>", 403);
    objects["kept-1?max-keys=1&"] = Reply::text("<ListBucketResult><KeyCount>2</KeyCount></ListBucketResult>");
    objects["kept-1?lifecycle&"] = Reply::text("<LifecycleConfiguration><Rule/></LifecycleConfiguration>");

    auto found = scanner().scan_cos();
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(ids_of(*found), (V{"empty-1", "full-1", "refused-1"}));
    EXPECT_EQ((*found)[0].details, "Empty bucket (0 objects).");
    EXPECT_EQ((*found)[0].region, "ap-beijing");
    EXPECT_EQ((*found)[1].details, "No lifecycle policy configured. Suggest archiving cold data.");
    EXPECT_EQ((*found)[1].action_type, "ARCHIVE");
    EXPECT_EQ((*found)[1].region, "ap-guangzhou");
    EXPECT_EQ((*found)[2].estimated_monthly_cost, 5.0);

    auto refused = scanner("bad").scan_cos();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Tencent Cloud COS ListBuckets failed (403)")) << refused.error();
}

TEST_F(Tencent, RegisteredScanAndConnectionCheck) {
    providers::register_all();
    answer("DescribeAddresses", {{"AddressSet", json::array()}});
    const auto check = find_connection_check("tencent");
    ASSERT_TRUE(check);
    const std::optional<std::string> region;
    auto run = [&](std::string_view credentials) { return (*check)({"tencent", credentials, region, "none", "", nullptr}); };
    EXPECT_EQ(run(R"({"secret_id":"good","secret_key":"secret"})").text, "Tencent Cloud Connection Successful!");
    EXPECT_TRUE(run(R"({"secret_id":"bad"})").text.starts_with("Tencent Cloud Auth Failed: Tencent Cloud API DescribeAddresses"));
    EXPECT_EQ(run("").text, "Invalid Tencent Credentials");

    providers::testing::RecordingAccount account(R"({"secret_id":"good","secret_key":"secret"})");
    (*scan::find_provider_scan("tencent"))(account);
    EXPECT_EQ(rules_ran(account), (V{"tc_cvm_idle", "tc_cbs_orphan", "tc_eip_unused", "tc_clb_idle", "tc_cdb_idle",
                                     "tc_cos_unused"}));
    EXPECT_TRUE(providers::find_live_metrics("tencent"));
}

}  // namespace
}  // namespace ovt::providers::test
