// Tianyi Cloud: the OpenAPI signature and candidate addressing, the tolerant
// pickers, the four resource checks and the OOS bucket check.
#include "asia2_fixture.hpp"

#include "crypto/encoding.hpp"
#include "crypto/hash.hpp"
#include "providers/live_ops.hpp"
#include "providers/register.hpp"
#include "providers/tianyi.hpp"
#include "proxy/connection_test.hpp"

namespace ovt::providers::test {
namespace {

using tianyi::TianyiScanner;
using V = std::vector<std::string>;

class Tianyi : public ProviderTest {
protected:
    void SetUp() override {
        ProviderTest::SetUp();
        point("tianyi_regional", "/regional-{region}");
        point("tianyi", "/global");
        point("tianyi_api", "/api");
        net::endpoints::set_override("tianyi_oos", "http://oos-{region}.localhost:" + std::to_string(fake.port()));
        fake.set_fallback(Reply::json({{"error", "not here"}}, 404));
    }
    TianyiScanner scanner(std::string region = "cn-east-1") { return TianyiScanner("ak", "sk", region); }

    // Answers `body` on the global address of `path` to a correctly signed request.
    void global(const std::string& path, json body) {
        fake.on("GET", "/global" + path, [body, path](const RecordedRequest& r) {
            const std::string expected = crypto::base64_encode(crypto::hmac_sha256(
                "sk", "GET\n" + path + "\n" + r.header("Ctyun-Eop-Timestamp").value_or("") + "\n" +
                          r.header("Ctyun-Eop-Request-Id").value_or("")));
            if (r.header("Ctyun-Eop-Signature") != expected || r.header("Ctyun-Eop-Access-Key") != "ak" ||
                r.header("Ctyun-Eop-Timestamp") != "1700000000" || r.header("Ctyun-Eop-Region") != "cn-east-1")
                return Reply::json({{"error", "bad signature"}}, 401);
            return Reply::json(body);
        });
    }
};

TEST_F(Tianyi, SignaturesMatchPublishedAndIndependentValues) {
    // The S3 signature version 2 example of the S3 documentation.
    const TianyiScanner example("AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "cn-east-1");
    EXPECT_EQ(example.sign_s3("GET", "johnsmith", "/photos/puppy.jpg", "Tue, 27 Mar 2007 19:36:42 +0000"),
              "AWS AKIAIOSFODNN7EXAMPLE:bWq2s1WEIj+Ydj0vQ697zp+IXMU=");
    if (!have_python()) GTEST_SKIP() << "python3 is needed as the signature oracle";
    const auto s = scanner();
    const std::string date = "Tue, 14 Nov 2023 22:13:20 GMT";
    for (auto [bucket, path, resource] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"b", "/?lifecycle", "/b/?lifecycle"}, {"b", "/?max-keys=1", "/b/"}, {"", "/", "/"}}) {
        SCOPED_TRACE(resource);
        EXPECT_EQ(s.sign_s3("GET", bucket, path, date), oracle({"s3v2", "ak", "sk", "GET\n\n\n" + date + "\n" + resource}));
    }
    EXPECT_EQ(s.sign_openapi("get", "/v4/ecs/instances", kNow, "rid-1"),
              oracle({"eop", "sk", "GET", "/v4/ecs/instances", std::to_string(kNow), "rid-1"}));
    EXPECT_EQ(s.sign_openapi("GET", "/p", kNow, "r").size(), 44u);
}

TEST_F(Tianyi, CandidateAddressesAndPaths) {
    const auto urls = scanner().build_openapi_urls("/v4/ecs/instances");
    ASSERT_EQ(urls.size(), 3u);
    EXPECT_EQ(*urls[0], fake.url("/regional-cn-east-1/v4/ecs/instances"));
    EXPECT_EQ(*urls[1], fake.url("/global/v4/ecs/instances"));
    EXPECT_EQ(*urls[2], fake.url("/api/v4/ecs/instances"));
    EXPECT_FALSE(scanner("").build_openapi_urls("/x")[0]);
    EXPECT_FALSE(scanner("cn.evil").build_openapi_urls("/x")[0]);

    // The regional address refuses, the global one answers; one signature for both.
    global("/a", {{"k", 1}});
    auto answered = scanner().request_openapi_candidates("GET", {"/a", "/b"});
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_EQ(*answered, (json{{"k", 1}}));
    auto asked = fake.requests();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].path, "/regional-cn-east-1/a");
    for (const char* h : {"Ctyun-Eop-Request-Id", "Ctyun-Eop-Timestamp", "Ctyun-Eop-Signature"})
        EXPECT_EQ(asked[0].header(h), asked[1].header(h)) << h;
    EXPECT_EQ(asked[0].header("Ctyun-Eop-Request-Id")->size(), 36u);

    // An empty object moves to the next path with a new request id; an empty array is an answer.
    fake.clear_requests();
    global("/a", json::object());
    global("/b", json::array());
    EXPECT_EQ(scanner().request_openapi_candidates("GET", {"/a", "/b", "/c"}), json::array());
    asked = fake.requests();
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_NE(asked[1].header("Ctyun-Eop-Request-Id"), asked[3].header("Ctyun-Eop-Request-Id"));

    // Only empty objects: an empty account. No answer at all: a failure.
    EXPECT_EQ(scanner().request_openapi_candidates("GET", {"/a"}), json::object());
    auto none = scanner().request_openapi_candidates("GET", {"/x", "/y"});
    ASSERT_FALSE(none);
    EXPECT_NE(none.error().find("(404)"), std::string::npos) << none.error();
}

TEST_F(Tianyi, PickersTakeTheFirstFittingCandidate) {
    const json reply = {{"result", json::array()}, {"returnObj", {{"instances", json::array({1})}}}};
    EXPECT_EQ(*TianyiScanner::pick_array(reply, {"result.instances", "returnObj.instances"}), json::array({1}));
    EXPECT_EQ(TianyiScanner::pick_array(reply, {"result.instances", "data"}), nullptr);
    const json item = {{"id", 12}, {"uuid", "u"}, {"size", 20.0}, {"capacity", -5}, {"volumeSize", "20"}};
    EXPECT_EQ(TianyiScanner::str_field(item, {"id", "uuid"}), "u");
    EXPECT_EQ(TianyiScanner::str_field(item, {"id"}), std::nullopt);
    EXPECT_EQ(TianyiScanner::i64_field(item, {"size", "volumeSize", "capacity"}), -5);
}

TEST_F(Tianyi, ResourceChecksAndTheirRules) {
    global("/v4/ecs/instances",
           {{"returnObj", {{"instances", json::array({{{"instanceId", "h1"}, {"instanceName", "web"}, {"status", "stopped"}},
                                                      {{"id", 7}, {"status", 3}, {"instanceStatus", "SHUTOFF"}},
                                                      {{"instanceId", "h3"}, {"status", "running"}},
                                                      {{"instanceId", "h4"}},
                                                      "not an object"})}}}});
    global("/v4/ebs/volumes",
           {{"volumes", json::array({{{"volumeId", "d1"}, {"status", "available"}, {"size", 3}},
                                     {{"volumeId", "d2"}, {"status", "available"}, {"size", 100}},
                                     {{"volumeId", "d3"}, {"status", "available"}, {"size", 100.0}},
                                     {{"volumeId", "d4"}, {"status", "in-use"}, {"instanceId", "h1"}},
                                     {{"volumeId", "d5"}, {"status", "in-use"}},
                                     {{"volumeId", "d6"}, {"status", "detaching"}, {"instanceId", "h1"}},
                                     {{"volumeId", "d7"}}})}});
    global("/v4/eip/addresses",
           {{"result", {{"eips", json::array({{{"eipId", "e1"}, {"ipAddress", "1.1.1.1"}, {"status", "UnBind"}},
                                             {{"id", "e2"}, {"status", "DOWN"}},
                                             {{"id", "e3"}, {"status", "BIND"}},
                                             {{"id", "e4"}, {"status", "DOWN"}, {"bindInstanceId", "h1"}},
                                             {{"id", "e5"}, {"status", "binding"}},
                                             {{"id", "e6"}}})}}}});
    global("/v4/elb/loadbalancers",
           {{"loadBalancers", json::array({{{"id", "l1"}, {"status", "Running"}, {"listenerCount", 0}, {"backendCount", 1}},
                                           {{"id", "l2"}, {"status", "active"}, {"listeners", 2}, {"backendNum", 0}},
                                           {{"id", "l3"}, {"status", "active"}, {"listeners", 2}, {"backendNum", 3}},
                                           {{"id", "l4"}, {"status", "STOPPED"}, {"listenerCount", 0}},
                                           {{"id", "l5"}, {"status", "active"}},
                                           {{"id", "l6"}, {"listenerCount", 0}}})}});
    const auto s = scanner();

    auto hosts = s.scan_host();
    ASSERT_TRUE(hosts) << hosts.error();
    ASSERT_EQ(ids_of(*hosts), (V{"h1", "unknown"}));
    EXPECT_EQ((*hosts)[0], (models::WastedResource{"h1", "Tianyi", "cn-east-1", "Cloud Host", "Stopped host: web", 40.0,
                                                   "DELETE"}));
    EXPECT_EQ((*hosts)[1].details, "Stopped host: Unnamed");

    auto disks = s.scan_disk();
    ASSERT_TRUE(disks) << disks.error();
    ASSERT_EQ(ids_of(*disks), (V{"d1", "d2", "d3", "d5", "d6"}));
    EXPECT_DOUBLE_EQ((*disks)[0].estimated_monthly_cost, 2.0);
    EXPECT_DOUBLE_EQ((*disks)[1].estimated_monthly_cost, 30.0);
    EXPECT_EQ((*disks)[2].details, "Unattached disk: Unnamed (0 GB)");

    auto eips = s.scan_eip();
    ASSERT_TRUE(eips) << eips.error();
    ASSERT_EQ(ids_of(*eips), (V{"e1", "e2"}));
    EXPECT_EQ((*eips)[0].details, "Unbound EIP: 1.1.1.1");
    EXPECT_EQ((*eips)[1].details, "Unbound EIP: unknown");

    // Counts or a status the reply does not carry are not taken for idle.
    auto lbs = s.scan_lb();
    ASSERT_TRUE(lbs) << lbs.error();
    EXPECT_EQ(ids_of(*lbs), (V{"l1", "l2"}));
}

TEST_F(Tianyi, BucketCheck) {
    const std::string oos = "oos-cn-east-1.localhost:" + std::to_string(fake.port());
    std::map<std::string, Reply> replies{
        {oos + "/", Reply::text("<ListAllMyBucketsResult><Buckets><Bucket><Name>empty</Name></Bucket>"
                                "<Bucket><Name>cold</Name></Bucket><Bucket><Name>kept</Name></Bucket>"
                                "<Bucket><Name> </Name></Bucket></Buckets></ListAllMyBucketsResult>")},
        {"empty." + oos + "/?max-keys=1", Reply::text(kEmptyListing)},
        {"cold." + oos + "/?max-keys=1", Reply::text("denied", 403)},
        {"cold." + oos + "/?lifecycle", Reply::text(kNoLifecycle, 404)},
        {"kept." + oos + "/?max-keys=1", Reply::text(kOneObject)},
        {"kept." + oos + "/?lifecycle", Reply::text(kLifecycle)},
    };
    fake.on("GET", "/", [&](const RecordedRequest& r) {
        const std::string host = r.header("Host").value_or("");
        const std::string bucket = host == oos ? "" : host.substr(0, host.find('.'));
        std::string resource = bucket.empty() ? "/" : "/" + bucket + "/";
        if (r.query == "lifecycle") resource += "?lifecycle";
        const std::string expected =
            "AWS ak:" + crypto::base64_encode(crypto::hmac_sha1(
                            "sk", "GET\n\n\n" + r.header("Date").value_or("") + "\n" + resource));
        if (r.header("Authorization") != expected || r.header("Date") != "Tue, 14 Nov 2023 22:13:20 GMT")
            return Reply::text("<Error><Code>SignatureDoesNotMatch</Code></Error>", 403);
        auto it = replies.find(host + "/" + (r.query.empty() ? "" : "?" + r.query));
        return it == replies.end() ? Reply::text("<Error/>", 404) : it->second;
    });
    auto found = scanner().scan_oos();
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(ids_of(*found), (V{"empty", "cold"}));
    EXPECT_EQ((*found)[0], (models::WastedResource{"empty", "Tianyi", "cn-east-1", "OOS Bucket",
                                                   "Empty bucket (0 objects).", 1.0, "DELETE"}));
    EXPECT_EQ((*found)[1].action_type, "ARCHIVE");

    replies[oos + "/"] = Reply::text("<Error><Code>AccessDenied</Code></Error>", 403);
    EXPECT_FALSE(scanner().scan_oos());

    EXPECT_EQ(TianyiScanner::extract_oos_bucket_names(
                  "<Buckets><Bucket><Name>a</Name></Bucket><Bucket><Name> b </Name></Bucket><Bucket><Name></Name>"
                  "</Bucket><Bucket></Bucket><Name>c</Name><Bucket><Name>d</Name>"),
              (V{"a", "b"}));
    EXPECT_EQ(TianyiScanner::extract_xml_tag("<A><Name><Name>x</Name></A>", "Name"), "<Name>x");
    EXPECT_EQ(TianyiScanner::extract_xml_tag("<Name a=\"1\">x</Name>", "Name"), std::nullopt);
}

TEST_F(Tianyi, ConnectionCheckProvesTheKey) {
    providers::register_all();
    const auto check = find_connection_check("tianyi");
    ASSERT_TRUE(check);
    const std::optional<std::string> region;
    auto run = [&](std::string_view credentials) {
        return (*check)({"tianyi", credentials, region, "none", "", nullptr});
    };
    global("/v4/ecs/instances", {{"instances", json::array()}});
    EXPECT_EQ(run(R"({"access_key":"ak","secret_key":"sk"})").text, "Tianyi Cloud Connection Successful!");
    const auto refused = run(R"({"access_key":"ak","secret_key":"other"})");
    EXPECT_EQ(refused.kind, ConnectionCheckOutcome::Kind::Failure);
    EXPECT_TRUE(refused.text.starts_with("Tianyi Cloud Auth Failed: ")) << refused.text;
    EXPECT_EQ(run("[").text, "Invalid Tianyi Credentials");
}

}  // namespace
}  // namespace ovt::providers::test
