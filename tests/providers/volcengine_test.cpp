// Volcengine: open API signatures checked by an independent signer, the five
// service checks, and the TOS bucket check over its S3-compatible interface.
#include "asia2_fixture.hpp"

#include "crypto/encoding.hpp"
#include "crypto/hash.hpp"
#include "fakes/aws_fake.hpp"
#include "providers/live_ops.hpp"
#include "providers/register.hpp"
#include "providers/volcengine.hpp"
#include "proxy/connection_test.hpp"

namespace ovt::providers::test {
namespace {

using V = std::vector<std::string>;
using volcengine::VolcengineScanner;

// The fake's own recomputation of a request's Authorization value.
std::string volc_signature(const RecordedRequest& r, const std::string& service) {
    std::vector<std::string> params = text::split(r.query, '&');
    std::sort(params.begin(), params.end());
    const std::string x_date = r.header("X-Date").value_or("");
    const std::string canonical = "GET\n/\n" + text::join(params, "&") + "\nhost:" + r.header("Host").value_or("") +
                                  "\nx-date:" + x_date + "\n\nhost;x-date\n" + crypto::hex(crypto::sha256(""));
    const std::string scope = x_date.substr(0, 8) + "/cn-beijing/" + service + "/request";
    std::string key = "sk";
    for (const std::string& part : {x_date.substr(0, 8), std::string("cn-beijing"), service, std::string("request")})
        key = crypto::hmac_sha256(key, part);
    const std::string to_sign = "HMAC-SHA256\n" + x_date + "\n" + scope + "\n" + crypto::hex(crypto::sha256(canonical));
    return "HMAC-SHA256 Credential=ak/" + scope + ", SignedHeaders=host;x-date, Signature=" +
           crypto::hex(crypto::hmac_sha256(key, to_sign));
}

class Volcengine : public ProviderTest {
protected:
    void SetUp() override {
        ProviderTest::SetUp();
        point("volcengine");
        fake.on("GET", "/", [this](const RecordedRequest& r) {
            const std::string action = r.param("Action").value_or("");
            const std::string service = action == "DescribeDBInstances"     ? "redis"
                                        : action == "DescribeEipAddresses"  ? "vpc"
                                        : action == "DescribeLoadBalancers" ? "clb"
                                                                            : "ecs";
            if (r.header("Authorization") != volc_signature(r, service) || r.header("X-Date") != "20231114T221320Z")
                return Reply::json({{"ResponseMetadata", {{"Error", {{"Code", "SignatureDoesNotMatch"}}}}}}, 401);
            auto it = replies.find(action);
            return it == replies.end() ? Reply::json({{"Result", json::object()}}) : it->second;
        });
    }
    VolcengineScanner scanner(std::string sk = "sk", std::string region = "cn-beijing") {
        return VolcengineScanner("ak", sk, region);
    }
    static Reply result(const char* key, json list) { return Reply::json({{"Result", {{key, std::move(list)}}}}); }

    std::map<std::string, Reply> replies;  // by Action
};

TEST_F(Volcengine, SignaturesMatchAnIndependentSigner) {
    if (!have_python()) GTEST_SKIP() << "python3 is needed as the signature oracle";
    const VolcengineScanner s("AKID", "secret", "cn-beijing");
    const std::string host = asia2::url_authority(fake.base_url());
    const std::string query = "Action=DescribeInstances&Version=2020-04-01&Status=Stopped";
    // One second before midnight: X-Date and the scope keep that day.
    const auto [authorization, x_date] = s.sign_ecs("ecs", "GET", "/", query, "", 1'700'006'399);
    EXPECT_EQ(x_date, "20231114T235959Z");
    EXPECT_EQ(authorization, oracle({"volc", "AKID", "secret", "cn-beijing", "ecs", "GET", "/", query, host, x_date}));
    const std::string redis = "Action=DescribeDBInstances&Version=2020-12-07&RegionId=cn-beijing";
    EXPECT_EQ(s.sign_vke_redis("GET", "/", redis, host, kNow), s.sign_ecs("redis", "GET", "/", redis, "", kNow));
    EXPECT_EQ(s.sign_vke_redis("GET", "/", redis, host, kNow).first,
              oracle({"volc", "AKID", "secret", "cn-beijing", "redis", "GET", "/", redis, host, "20231114T221320Z"}));
}

TEST_F(Volcengine, ServiceChecksReportWhatTheirRulesSelect) {
    replies["DescribeInstances"] = result("Instances", json::array({{{"InstanceId", "i-1"}, {"InstanceName", "web"}}, {{"x", 1}}}));
    replies["DescribeVolumes"] =
        result("Volumes", json::array({{{"VolumeId", "v-1"}, {"VolumeName", "data"}, {"Size", 200}}, {{"VolumeId", "v-2"}, {"Size", "9"}}}));
    replies["DescribeEipAddresses"] = result("EipAddresses", json::array({{{"AllocationId", "e-1"}, {"EipAddress", "1.2.3.4"}}}));
    replies["DescribeLoadBalancers"] = result(
        "LoadBalancers", json::array({{{"LoadBalancerId", "lb-1"}, {"LoadBalancerName", "a"}, {"Status", "Inactive"}},
                                      {{"Status", "inactive"}},
                                      {{"LoadBalancerId", "lb-3"}, {"Status", "Active"}}}));
    replies["DescribeDBInstances"] = result(
        "DBInstances", json::array({{{"InstanceId", "r-1"}, {"InstanceName", "cache"}, {"Status", "RUNNING"}, {"Connections", 0}},
                                    {{"InstanceId", "r-2"}, {"Status", "Running"}, {"Connections", 3}},
                                    {{"InstanceId", "r-3"}, {"Status", "Running"}, {"Connections", -1}},
                                    {{"InstanceId", "r-4"}, {"Status", "Running"}},
                                    {{"InstanceId", "r-5"}, {"Status", "Creating"}, {"Connections", 0}}}));
    const auto s = scanner();

    auto instances = s.scan_instances();
    ASSERT_TRUE(instances) << instances.error();
    EXPECT_EQ(ids_of(*instances), (V{"i-1", "unknown"}));
    EXPECT_EQ((*instances)[0], (models::WastedResource{"i-1", "Volcengine", "cn-beijing", "ECS Instance",
                                                       "Stopped Instance: web", 50.0, "DELETE"}));
    EXPECT_EQ(fake.last_request()->query, "Action=DescribeInstances&Version=2020-04-01&Status=Stopped");

    auto volumes = s.scan_ebs();
    ASSERT_TRUE(volumes) << volumes.error();
    ASSERT_EQ(volumes->size(), 2u);
    EXPECT_EQ((*volumes)[0].details, "Unattached Volume: data (200 GB)");
    EXPECT_DOUBLE_EQ((*volumes)[0].estimated_monthly_cost, 60.0);
    EXPECT_DOUBLE_EQ((*volumes)[1].estimated_monthly_cost, 0.0);

    auto eips = s.scan_eips();
    ASSERT_TRUE(eips) << eips.error();
    EXPECT_EQ(eips->at(0).details, "Unbound EIP: 1.2.3.4");

    auto clb = s.scan_clb();
    ASSERT_TRUE(clb) << clb.error();
    EXPECT_EQ(ids_of(*clb), (V{"lb-1", "unknown"}));  // the status in either case

    // Without a connection count an instance is not taken for idle.
    auto redis = s.scan_redis();
    ASSERT_TRUE(redis) << redis.error();
    EXPECT_EQ(ids_of(*redis), (V{"r-1"}));
    EXPECT_EQ((*redis)[0].details, "No active connections: cache");
}

TEST_F(Volcengine, RefusalsAndFailuresFailTheCheck) {
    auto refused = scanner("wrong").scan_eips();
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("(401)"), std::string::npos) << refused.error();
    replies["DescribeVolumes"] = Reply::text("<html>", 200);
    EXPECT_FALSE(scanner().scan_ebs());
    replies["DescribeVolumes"] = Reply::text("busy", 503);
    EXPECT_FALSE(scanner().scan_ebs());
    // A region outside the unreserved set is sent encoded, and signed so.
    replies["DescribeDBInstances"] = result("DBInstances", json::array());
    const VolcengineScanner odd("ak", "sk", "cn beijing");
    EXPECT_FALSE(odd.scan_redis());  // the fake signs for cn-beijing only
    EXPECT_EQ(fake.last_request()->query, "Action=DescribeDBInstances&Version=2020-12-07&RegionId=cn%20beijing");
}

TEST_F(Volcengine, BucketCheckFallsBackToTheNativeEndpoint) {
    fakes::FakeAws tos;
    tos.add_key("ak", "sk");
    tos.set_buckets({{.name = "empty", .objects = 0, .lifecycle_rules = 1},
                     {.name = "cold", .objects = 3},
                     {.name = "kept", .objects = 1, .lifecycle_rules = 1},
                     {.name = "bare", .objects = 1, .lifecycle_rules = 0},
                     {.name = "hidden", .objects = 0, .lifecycle_rules = 1, .listing_denied = true},
                     {.name = "locked", .objects = 1, .lifecycle_denied = true}});
    fake.on("GET", "/", Reply::text("<Error><Code>AccessDenied</Code></Error>", 403));  // the S3-compatible endpoint
    point("volcengine_tos_s3");
    net::endpoints::set_override("volcengine_tos", tos.base_url());

    auto found = scanner().scan_tos();
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(ids_of(*found), (V{"empty", "cold", "bare"}));
    EXPECT_EQ((*found)[0], (models::WastedResource{"empty", "Volcengine", "cn-beijing", "TOS Bucket",
                                                   "Empty bucket (0 objects).", 1.0, "DELETE"}));
    EXPECT_EQ((*found)[1].action_type, "ARCHIVE");
    EXPECT_TRUE(tos.rejected().empty());
    EXPECT_EQ(tos.calls("s3", "GetBucketLifecycleConfiguration").size(), 5u);  // never for the empty bucket

    // No endpoint lists the buckets: the check fails.
    net::endpoints::set_override("volcengine_tos", fake.base_url());
    EXPECT_FALSE(scanner().scan_tos());
}

TEST_F(Volcengine, ConnectionCheckAndLiveStep) {
    providers::register_all();
    const auto check = find_connection_check("volcengine");
    ASSERT_TRUE(check);
    const std::optional<std::string> region;
    auto run = [&](std::string_view credentials) {
        return (*check)({"volcengine", credentials, region, "none", "", nullptr});
    };
    EXPECT_EQ(run(R"({"access_key":"ak","secret_key":"sk"})").text, "Volcengine Connection Successful!");
    EXPECT_TRUE(run(R"({"access_key":"ak","secret_key":"no"})").text.starts_with("Volcengine Auth Failed: "));
    EXPECT_EQ(run("").text, "Invalid Volcengine Credentials");

    replies["DescribeInstances"] = result("Instances", json::array({{{"InstanceId", "i-1"}}}));
    replies["DescribeVolumes"] = Reply::text("down", 500);
    const auto live = providers::find_live_metrics("volcengine");
    ASSERT_TRUE(live);
    const models::ScanPolicy policy;
    EXPECT_EQ(ids_of((*live)({"volcengine", R"({"access_key":"ak","secret_key":"sk"})", policy})), (V{"i-1"}));
}

}  // namespace
}  // namespace ovt::providers::test
