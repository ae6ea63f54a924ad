// Baidu AI Cloud: bce-auth-v1 requests checked by an independent signer, the
// four service checks, the BOS bucket check and the shared bucket readers.
#include "asia2_fixture.hpp"

#include "crypto/encoding.hpp"
#include "crypto/hash.hpp"
#include "providers/baidu.hpp"
#include "providers/live_ops.hpp"
#include "providers/register.hpp"
#include "proxy/connection_test.hpp"

namespace ovt::providers::test {
namespace {

using baidu::BaiduScanner;
using V = std::vector<std::string>;

// The fake's own recomputation of a request's Authorization value.
std::string bce_signature(const std::string& sk, const std::string& path, std::string query, const std::string& host,
                          const std::string& stamp) {
    // Only access key "ak" and method GET are accepted by the fake. The hex HMAC of the prefix
    // becomes the key for the HMAC of the canonical request.
    const std::string prefix = "bce-auth-v1/ak/" + stamp + "/1800";
    const std::string key = crypto::hex(crypto::hmac_sha256(sk, prefix));
    // Like the oracle, a bare sub-resource such as "lifecycle" is signed as "lifecycle=".
    if (!query.empty() && query.find('=') == std::string::npos) query += "=";
    return prefix + "/host/" + crypto::hex(crypto::hmac_sha256(key, "GET\n" + path + "\n" + query + "\nhost:" + host));
}

class Baidu : public ProviderTest {
protected:
    void SetUp() override {
        ProviderTest::SetUp();
        const std::string port = std::to_string(fake.port());
        // {service} and {region} expand to subdomains of localhost, so bcc.localhost and
        // bj.bos.localhost both reach the fake, and the Host header tells it which one was meant.
        net::endpoints::set_override("baidu", "http://{service}.localhost:" + port);
        net::endpoints::set_override("baidu_bos", "http://{region}.bos.localhost:" + port);
        // Every route goes through answer(), which picks the reply by host as well as path.
        fake.on("GET", "/", [this](const RecordedRequest& r) { return answer(r); });
        for (const char* path : {"/v1/instance", "/v1/volume", "/v1/eip", "/v2/loadBalancer"})
            fake.on("GET", path, [this](const RecordedRequest& r) { return answer(r); });
    }

    // 403 unless the request is signed as the oracle signs it.
    Reply answer(const RecordedRequest& r) {
        const std::string host = r.header("Host").value_or("");
        const std::string expected = bce_signature("sk", r.path, r.query, host, r.header("x-bce-date").value_or(""));
        // Both the signature and the fixed x-bce-date must match, so a wrong secret or a different
        // clock gets a 403.
        if (r.header("Authorization") != expected || r.header("x-bce-date") != "2023-11-14T22:13:20Z")
            return Reply::json({{"code", "AccessDenied"}}, 403);
        // Drops the port from Host and adds "?query" when there is one. For example,
        // bj.bos.localhost:P with path / and query lifecycle becomes bj.bos.localhost/?lifecycle,
        // the form the replies keys use.
        const std::string key = host.substr(0, host.find(':')) + r.path + (r.query.empty() ? "" : "?" + r.query);
        if (auto it = replies.find(key); it != replies.end()) return it->second;
        // Any signed request with no registered reply gets a 404.
        return Reply::json({{"code", "NoSuchKey"}}, 404);
    }

    BaiduScanner scanner(std::string sk = "sk", std::string region = "bj") { return BaiduScanner("ak", sk, region); }

    // Tests fill this map before calling the scanner; answer() only reads it.
    std::map<std::string, Reply> replies;  // "host/path?query" -> reply
};

TEST_F(Baidu, SignatureMatchesAnIndependentSigner) {
    if (!have_python()) GTEST_SKIP() << "python3 is needed as the signature oracle";
    const BaiduScanner s("AKID", "secret/key", "bj");
    // The cases cover a plain path, a query with a value, a bare sub-resource and a bucket
    // listing.
    for (auto [path, query] : std::vector<std::pair<std::string, std::string>>{
             {"/v1/instance", ""}, {"/v1/eip", "a=1"}, {"/", "lifecycle"}, {"/", "maxKeys=1"}}) {
        SCOPED_TRACE(path + "?" + query);
        // The prefix check below shows that kNow is signed as the same stamp that is handed to the
        // oracle.
        EXPECT_EQ(s.sign("GET", path, query, "bcc.bj.baidubce.com", kNow),
                  oracle({"bce", "AKID", "secret/key", "GET", path, query, "bcc.bj.baidubce.com", "2023-11-14T22:13:20Z"}));
    }
    // A bare sub-resource is signed with its "=".
    EXPECT_EQ(s.sign("GET", "/", "lifecycle", "h", kNow), s.sign("GET", "/", "lifecycle=", "h", kNow));
    EXPECT_TRUE(s.sign("GET", "/", "", "h", kNow).starts_with("bce-auth-v1/AKID/2023-11-14T22:13:20Z/1800/host/"));
}

TEST_F(Baidu, ServiceChecksReportWhatTheirRulesSelect) {
    // i-2 uses id instead of instanceId and a mixed-case Stopped, and is still reported. i-3's
    // status has a trailing space and is not.
    replies["bcc.localhost/v1/instance"] = Reply::json(
        {{"instances", json::array({{{"instanceId", "i-1"}, {"name", "web"}, {"status", "STOPPED"}},
                                    {{"id", "i-2"}, {"name", "db"}, {"status", "Stopped"}},
                                    {{"instanceId", "i-3"}, {"status", "STOPPED "}},
                                    {{"instanceId", "i-4"}, {"status", "Running"}}})}});
    // v-2 has no size and reports 0GB, and v-3 is in use. The cost is 0.4 per GB, so 100 GB gives
    // 40.0.
    replies["cds.localhost/v1/volume"] = Reply::json(
        {{"volumes", json::array({{{"id", "v-1"}, {"size", 100}, {"status", "AVAILABLE"}},
                                  {{"id", "v-2"}, {"status", "Available"}},
                                  {{"id", "v-3"}, {"sizeInGB", 5}, {"status", "InUse"}}})}});
    // Only available addresses are reported; binded ones are in use.
    replies["eip.localhost/v1/eip"] = Reply::json(
        {{"eipList", json::array({{{"eip", "1.2.3.4"}, {"status", "available"}}, {{"eip", "5.6.7.8"}, {"status", "binded"}}})}});
    // lb-1 has listeners but no backends, so it is idle at 18.0. lb-2 has backends, lb-3 has no
    // counts, and lb-4 is paused with no listeners; none of them is reported.
    replies["blb.localhost/v2/loadBalancer"] = Reply::json(
        {{"loadBalancerList",
          json::array({{{"loadBalancerId", "lb-1"}, {"name", "a"}, {"status", "active"}, {"listenerCount", 2}, {"backendCount", 0}},
                       {{"loadBalancerId", "lb-2"}, {"status", "active"}, {"listenerCount", 2}, {"backendCount", 3}},
                       {{"loadBalancerId", "lb-3"}, {"status", "active"}},
                       {{"loadBalancerId", "lb-4"}, {"status", "paused"}, {"listenerCount", 0}}})}});
    const auto s = scanner();

    auto bcc = s.scan_bcc();
    ASSERT_TRUE(bcc) << bcc.error();
    EXPECT_EQ(ids_of(*bcc), (V{"i-1", "i-2"}));
    EXPECT_EQ((*bcc)[0], (models::WastedResource{"i-1", "Baidu", "bj", "BCC Instance", "Stopped: web", 0.0, "DELETE"}));

    auto cds = s.scan_cds();
    ASSERT_TRUE(cds) << cds.error();
    ASSERT_EQ(ids_of(*cds), (V{"v-1", "v-2"}));
    EXPECT_EQ((*cds)[0].details, "Unattached 100GB");
    EXPECT_DOUBLE_EQ((*cds)[0].estimated_monthly_cost, 40.0);
    EXPECT_EQ((*cds)[1].details, "Unattached 0GB");

    auto eips = s.scan_eips();
    ASSERT_TRUE(eips) << eips.error();
    EXPECT_EQ(eips->size(), 1u);
    EXPECT_EQ(eips->at(0), (models::WastedResource{"1.2.3.4", "Baidu", "bj", "EIP", "Unbound: 1.2.3.4", 25.0, "DELETE"}));

    // A load balancer without counts is not taken for idle.
    auto blb = s.scan_blb();
    ASSERT_TRUE(blb) << blb.error();
    EXPECT_EQ(ids_of(*blb), (V{"lb-1"}));
    EXPECT_EQ((*blb)[0].details, "Idle Load Balancer: a");
    EXPECT_DOUBLE_EQ((*blb)[0].estimated_monthly_cost, 18.0);
}

TEST_F(Baidu, RefusalsAndFailuresFailTheCheck) {
    // A wrong secret: the fake refuses the signature.
    auto refused = scanner("wrong").scan_eips();
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("(403)"), std::string::npos) << refused.error();
    // The refused error must not echo the secret.
    EXPECT_EQ(refused.error().find("wrong"), std::string::npos);

    // A server error and a non-JSON body each fail the check instead of giving an empty list.
    replies["bcc.localhost/v1/instance"] = Reply::text("internal", 500);
    EXPECT_FALSE(scanner().scan_bcc());
    replies["bcc.localhost/v1/instance"] = Reply::text("not json");
    EXPECT_FALSE(scanner().scan_bcc());
    // A list key holding no array is an empty listing.
    replies["bcc.localhost/v1/instance"] = Reply::json({{"instances", {{"a", 1}}}});
    EXPECT_EQ(scanner().scan_bcc(), providers::Findings{});

    // A region that is not a host label is refused before anything is sent.
    fake.clear_requests();
    auto bad = scanner("sk", "bj.evil.example").scan_bcc();
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("invalid region"), std::string::npos) << bad.error();
    // The count is zero only because the requests were cleared just before the call.
    EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(Baidu, BucketCheckFindsEmptyAndUnmanagedBuckets) {
    // The root of bj.bos.localhost answers the bucket list, and each bucket host puts the bucket
    // name in front of it.
    replies["bj.bos.localhost/"] = Reply::json(
        {{"owner", {{"id", "o"}}},
         {"buckets", json::array({{{"name", "empty"}, {"location", "gz"}},
                                  {{"name", "cold"}, {"location", " su"}},
                                  {{"name", "kept"}, {"location", ""}},
                                  {{"name", "odd"}, {"location", ""}},
                                  {{"name", " "}, {"location", ""}}})}});
    // The first listing form is refused, the second tells.
    replies["empty.bj.bos.localhost/?maxKeys=1"] = Reply::text("bad", 400);
    // The max-keys form is asked only after maxKeys=1 fails. Its empty contents make "empty" a
    // DELETE finding, and no lifecycle probe follows.
    replies["empty.bj.bos.localhost/?max-keys=1"] = Reply::json({{"name", "empty"}, {"contents", json::array()}});
    // cold holds an object, and its lifecycle 404 makes it an ARCHIVE finding at 5.0 in region "
    // su", kept untrimmed.
    replies["cold.bj.bos.localhost/?maxKeys=1"] = Reply::json({{"contents", json::array({{{"key", "a"}}})}});
    replies["cold.bj.bos.localhost/?lifecycle"] = Reply::json({{"code", "NoSuchLifecycleConfiguration"}}, 404);
    // kept answers in XML with one object and has a lifecycle, so it is not reported.
    replies["kept.bj.bos.localhost/?maxKeys=1"] = Reply::text(kOneObject);
    replies["kept.bj.bos.localhost/?lifecycle"] = Reply::json({{"rule", json::array({{{"id", "r"}}})}});
    // A listing that cannot be told goes on to the lifecycle.
    replies["odd.bj.bos.localhost/?maxKeys=1"] = Reply::text("<Other/>");
    replies["odd.bj.bos.localhost/?max-keys=1"] = Reply::text("<Other/>");
    // odd: neither listing form can be read, so the lifecycle decides. A 403 carrying
    // NoSuchLifecycleConfiguration still counts as missing. odd's empty location falls back to the
    // scanner's region, bj.
    replies["odd.bj.bos.localhost/?lifecycle"] = Reply::text(kNoLifecycle, 403);

    auto found = scanner().scan_bos();
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(ids_of(*found), (V{"empty", "cold", "odd"}));
    EXPECT_EQ((*found)[0], (models::WastedResource{"empty", "Baidu", "gz", "BOS Bucket", "Empty bucket (0 objects).", 1.0,
                                                   "DELETE"}));
    EXPECT_EQ((*found)[1], (models::WastedResource{"cold", "Baidu", " su", "BOS Bucket",
                                                   "No lifecycle policy configured. Suggest archiving cold data.", 5.0,
                                                   "ARCHIVE"}));
    EXPECT_EQ((*found)[2].region, "bj");
    const V asked = paths_asked();
    // The three probes are for cold, kept and odd; the blank-named bucket gets none.
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "/?lifecycle"), 3);  // never for the empty bucket

    // The XML form of the list reads too.
    replies["bj.bos.localhost/"] = Reply::text(bucket_list_xml({{"empty", ""}}));
    auto xml = scanner().scan_bos();
    ASSERT_TRUE(xml) << xml.error();
    EXPECT_EQ(ids_of(*xml), (V{"empty"}));

    // A bucket list that cannot be had fails the check.
    replies["bj.bos.localhost/"] = Reply::text("down", 503);
    EXPECT_FALSE(scanner().scan_bos());
    // A list with an Owner but no Buckets element is broken, not empty.
    replies["bj.bos.localhost/"] = Reply::text("<ListAllMyBucketsResult><Owner/></ListAllMyBucketsResult>");
    EXPECT_FALSE(scanner().scan_bos());
}

TEST_F(Baidu, ConnectionCheckAndLiveStep) {
    providers::register_all();
    const auto check = find_connection_check("baidu");
    ASSERT_TRUE(check);
    const std::optional<std::string> region;
    auto run = [&](std::string_view credentials) {
        return (*check)({"baidu", credentials, region, "none", "", nullptr});
    };
    // The connection check lists EIPs; an empty list is enough to succeed.
    replies["eip.localhost/v1/eip"] = Reply::json({{"eipList", json::array()}});
    EXPECT_EQ(run(R"({"access_key":"ak","secret_key":"sk"})").text, "Baidu AI Cloud Connection Successful!");
    const auto refused = run(R"({"access_key":"ak","secret_key":"no"})");
    EXPECT_EQ(refused.kind, ConnectionCheckOutcome::Kind::Failure);
    // The failure text carries the API's service, path and status.
    EXPECT_TRUE(refused.text.starts_with("Baidu AI Cloud Auth Failed: Baidu API eip/v1/eip failed (403)")) << refused.text;
    EXPECT_EQ(run("not json").text, "Invalid Baidu Credentials");

    // Stopped instances; the failing volume listing is dropped.
    replies["bcc.localhost/v1/instance"] =
        Reply::json({{"instances", json::array({{{"instanceId", "i-1"}, {"status", "STOPPED"}}})}});
    // cds answers 500, yet the live step still returns bcc's stopped instance, because failing
    // operations are dropped.
    replies["cds.localhost/v1/volume"] = Reply::text("down", 500);
    const auto live = providers::find_live_metrics("baidu");
    ASSERT_TRUE(live);
    const models::ScanPolicy policy;
    EXPECT_EQ(ids_of((*live)({"baidu", R"({"access_key":"ak","secret_key":"sk"})", policy})), (V{"i-1"}));
    EXPECT_TRUE((*live)({"baidu", "not json", policy}).empty());
}

TEST(BucketReaders, ListsAndProbes) {
    using asia2::read_bucket_list;
    // The outer element name does not matter. A Bucket without a Location gets an empty location,
    // and names are kept untrimmed.
    auto listed = read_bucket_list(
        "<Other><Owner><ID>1</ID></Owner><Buckets><Bucket><Name>a</Name></Bucket><Bucket><Name> b </Name>"
        "<Location>bj</Location></Bucket></Buckets></Other>");
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].location, "");
    EXPECT_EQ((*listed)[1].name, " b ");
    // Neither Owner nor Buckets, or an empty Buckets, both read as no buckets. The broken cases
    // below show that an Owner without Buckets fails.
    EXPECT_TRUE(read_bucket_list("<R/>")->empty());
    EXPECT_TRUE(read_bucket_list("<R><Buckets/></R>")->empty());
    // Broken cases: a Bucket without a Name, a foreign element among the Buckets, two Buckets
    // elements, text that is not XML, and JSON entries without a name.
    for (const char* broken : {"<R><Owner/></R>", "<R><Buckets><Bucket><Location>x</Location></Bucket></Buckets></R>",
                               "<R><Buckets><Bucket><Name>a</Name></Bucket><X/><Bucket><Name>b</Name></Bucket></Buckets></R>",
                               "<R><Buckets/><Buckets/></R>", "not xml", R"({"buckets":[{"location":"x"}]})"}) {
        SCOPED_TRACE(broken);
        EXPECT_FALSE(read_bucket_list(broken));
    }

    using asia2::is_empty_listing;
    // true means empty, false means it has keys, and nullopt means it cannot tell. KeyCount wins
    // over Contents and is read with spaces and a sign: +0 and -1 both count as empty, while 3 and
    // an overlong number count as non-empty. An empty KeyCount or an error body cannot tell.
    // Without KeyCount, Contents means non-empty, and JSON is judged by its contents array.
    const std::vector<std::pair<std::string, std::optional<bool>>> listings{
        {"<KeyCount>0</KeyCount><Contents>", true},
        {"<KeyCount> 3 </KeyCount>", false},
        {"<KeyCount>+0</KeyCount>", true},
        {"<KeyCount>-1</KeyCount><ListBucketResult xmlns=\"n\">", true},
        {"<KeyCount>99999999999999999999</KeyCount><Contents>", false},
        {"<KeyCount></KeyCount>", std::nullopt},
        {"<Error><Code>AccessDenied</Code></Error>", std::nullopt},
        {"<Contents><Key>a</Key></Contents>", false},
        {R"({"contents":[]})", true},
        {R"({"contents":[{"key":"a"}]})", false},
        {R"({"code":"x"})", std::nullopt},
    };
    for (const auto& [body, expected] : listings) {
        SCOPED_TRACE(body);
        EXPECT_EQ(is_empty_listing(body), expected);
    }

    using asia2::lifecycle_missing;
    // A 404 alone means missing. At any other status the body is searched case-insensitively for
    // the no-such-lifecycle text, with or without spaces.
    EXPECT_TRUE(lifecycle_missing(404, ""));
    EXPECT_TRUE(lifecycle_missing(403, "<Code>NoSuchLifecycleConfiguration</Code>"));
    EXPECT_TRUE(lifecycle_missing(500, "nO sUcH LiFeCyClE"));
    EXPECT_FALSE(lifecycle_missing(200, kLifecycle));
    EXPECT_FALSE(lifecycle_missing(403, "AccessDenied"));
}

}  // namespace
}  // namespace ovt::providers::test
