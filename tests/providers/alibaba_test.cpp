// Alibaba Cloud: RPC and OSS signatures recomputed by the fake, and every check.
#include "asia1_fixture.hpp"

#include <algorithm>
#include <functional>
#include <map>

#include "crypto/encoding.hpp"
#include "crypto/hash.hpp"
#include "providers/alibaba.hpp"
#include "providers/live_ops.hpp"
#include "providers/register.hpp"
#include "proxy/connection_test.hpp"
#include "providers/registry.hpp"

namespace ovt::providers::test {
namespace {

using alibaba::AlibabaScanner;
using V = std::vector<std::string>;

// RFC 3986 encoding written out here, independent of the scanner's.
std::string enc(std::string_view s) {
    // Unreserved bytes pass through and every other byte becomes % plus two uppercase hex digits,
    // working byte by byte. For example, space gives %20, * gives %2A, and the two UTF-8 bytes of
    // é give %C3%A9.
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            // The high nibble comes first, then the low one: / (0x2F) gives %2F.
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Points both the RPC and the OSS endpoints at the local fake and serves both through one GET
// route on /. What each one answers is held in the actions and objects maps that the tests fill.
class Alibaba : public AsiaTest {
protected:
    using Action = std::function<Reply(const RecordedRequest&)>;

    void SetUp() override {
        AsiaTest::SetUp();
        point_local("alibaba");
        point_local("alibaba_oss");
        // Requests carrying an Action parameter are RPC calls; all others are treated as OSS
        // requests.
        fake.on("GET", "/", [this](const RecordedRequest& r) { return r.param("Action") ? rpc(r) : oss(r); });
    }

    // Key good is the only access key that rpc and oss accept, and bad is used to provoke
    // refusals; the secret and region match what the fake verifies.
    AlibabaScanner scanner(std::string key = "good") const { return AlibabaScanner(key, "secret", "cn-hangzhou"); }

    // Recomputes the signature over the decoded parameters; refuses a wrong
    // key as the provider does.
    Reply rpc(const RecordedRequest& r) {
        // The signature is rebuilt from the request itself. Signature is dropped, the rest is
        // sorted by name, and the encoded name=value pairs are joined with &. The canonical string
        // is then encoded again after GET&%2F&, so = and & appear as %3D and %26. That string is
        // signed with HMAC-SHA1 under the secret followed by & and base64-encoded.
        std::vector<std::pair<std::string, std::string>> params;
        for (const auto& [k, v] : r.params)
            if (k != "Signature") params.emplace_back(k, v);
        // A stable sort keeps repeated names in the order they arrived.
        std::stable_sort(params.begin(), params.end(), [](auto& a, auto& b) { return a.first < b.first; });
        std::string canonical;
        for (const auto& [k, v] : params) canonical += (canonical.empty() ? "" : "&") + enc(k) + "=" + enc(v);
        const std::string expected = crypto::base64_encode(crypto::hmac_sha1("secret&", "GET&%2F&" + enc(canonical)));
        // The signature is checked before the key. A bad key signed correctly therefore gets the
        // 404 InvalidAccessKeyId reply whose text the refusal tests expect.
        if (r.param("Signature") != expected)
            return Reply::json({{"Code", "SignatureDoesNotMatch"}, {"Message", "Specified signature is not matched."}}, 400);
        if (r.param("AccessKeyId") != "good")
            return Reply::json({{"Code", "InvalidAccessKeyId.NotFound"}, {"Message", "Specified access key is not found."}},
                               404);
        // Fixed parameters the scanner must always send; any mismatch is a 400 with no message.
        if (r.param("Format") != "JSON" || r.param("SignatureVersion") != "1.0" || r.param("RegionId") != "cn-hangzhou")
            return Reply::json({{"Code", "MissingParameter"}}, 400);
        const auto it = actions.find(*r.param("Action"));
        // An action with no registered handler answers 400 InvalidAction, which is how the
        // live-step test makes the address listing fail.
        return it == actions.end() ? Reply::json({{"Code", "InvalidAction"}}, 400) : it->second(r);
    }

    // OSS requests: the header signature over the bucket's canonical resource.
    Reply oss(const RecordedRequest& r) {
        const std::string bucket = bucket_of(r);
        // The service listing signs /, while a bucket request signs /bucket/ plus ?query when
        // there is one, such as /big/?stat.
        const std::string resource = bucket.empty() ? "/" : "/" + bucket + "/" + (r.query.empty() ? "" : "?" + r.query);
        // Content-MD5 and Content-Type are empty in the signed string. The key is the bare secret,
        // without the trailing & used for RPC, and the header names the access key good, so a
        // scanner built with bad gets 403.
        const std::string expected =
            "OSS good:" + crypto::base64_encode(crypto::hmac_sha1(
                              "secret", "GET\n\n\n" + r.header("Date").value_or("") + "\n" + resource));
        if (r.header("Authorization") != expected) return Reply::text("<Error><Code>AccessDenied</Code></Error>", 403);
        // Replies are looked up by bucket?query; the bucket listing itself lives under ? and
        // anything unregistered is a 404 NoSuchKey.
        const auto it = objects.find(bucket + "?" + r.query);
        return it == objects.end() ? Reply::text("<Error><Code>NoSuchKey</Code></Error>", 404) : it->second;
    }

    void answer(const std::string& action, json body) {
        // The body is captured by value so each call replies with the same JSON, whatever the
        // request holds.
        actions[action] = [body](const RecordedRequest&) { return Reply::json(body); };
    }

    std::map<std::string, Action> actions;
    // Filled per test; RPC handlers may also be set directly when a reply depends on the request.
    std::map<std::string, Reply> objects;  // "bucket?query" -> reply
};

TEST_F(Alibaba, SignaturesMatchThePublishedExampleAndTheOssScheme) {
    // The provider's published signature example (DescribeRegions).
    const AlibabaScanner published("testid", "testsecret", "");
    // The parameters are listed unsorted, so matching the published value also depends on sign
    // ordering them by name.
    EXPECT_EQ(published.sign({{"Format", "XML"},
                              {"Version", "2014-05-26"},
                              {"AccessKeyId", "testid"},
                              {"SignatureMethod", "HMAC-SHA1"},
                              {"Timestamp", "2016-02-23T12:46:24Z"},
                              {"SignatureVersion", "1.0"},
                              {"SignatureNonce", "3ee8c1b8-83d3-44af-a94f-4e0ad82fd6cf"},
                              {"Action", "DescribeRegions"}}),
              "OLeaidS1JvxuMvnyHOwuJ+uX5qY=");
    // Computed with Python's hmac and base64.
    EXPECT_EQ(published.sign_oss("GET", "Tue, 14 Nov 2023 22:13:20 GMT", "/"), "MkKUUMX9s+tMzl4MHLT7556Ngg0=");
    // An empty secret still produces a signature rather than an error.
    EXPECT_EQ(AlibabaScanner("id", "", "").sign_oss("GET", "Tue, 14 Nov 2023 22:13:20 GMT", "/"),
              "GCRgxEskmr9kAj0JMlQcibPeOiQ=");

    EXPECT_TRUE(AlibabaScanner::has_api_error(json{{"Code", "Forbidden"}, {"Message", "no"}}));
    // Only a string Code marks an API error; a numeric one does not.
    EXPECT_FALSE(AlibabaScanner::has_api_error(json{{"Code", 404}}));
}

TEST_F(Alibaba, DisksAddressesAndSnapshots) {
    answer("DescribeDisks",
           {{"Disks", {{"Disk", json::array({{{"DiskId", "d-ssd"}, {"Size", 40}, {"Category", "cloud_essd"}},
                                             {{"DiskId", "d-eff"}, {"Size", 100}, {"Category", "cloud_efficiency"}},
                                             {{"Size", "7"}}})}}}});
    answer("DescribeEipAddresses",
           {{"EipAddresses", {{"EipAddress", json::array({{{"AllocationId", "eip-1"}, {"IpAddress", "1.2.3.4"}},
                                                         json::object()})}}}});
    answer("DescribeSnapshots",
           {{"Snapshots",
             {{"Snapshot", json::array({{{"SnapshotId", "s-old"}, {"SnapshotName", "n"}, {"SourceDiskSize", "40"},
                                         {"CreationTime", ago(15'552'001)}},
                                        {{"SnapshotId", "s-edge"}, {"SourceDiskSize", "40"}, {"CreationTime", ago(15'552'000)}},
                                        {{"SnapshotId", "s-nosize"}, {"SnapshotType", "auto"}, {"CreationTime", ago(20'000'000)}},
                                        {{"SnapshotId", "s-nodate"}, {"CreationTime", "yesterday"}}})}}}});

    auto disks = scanner().scan_disks();
    ASSERT_TRUE(disks) << disks.error();
    ASSERT_EQ(ids_of(*disks), (V{"d-ssd", "d-eff", "unknown"}));
    EXPECT_EQ((*disks)[0].details, "Orphaned 40GB (cloud_essd)");
    // 40 GB of cloud_essd at 0.14 per GB gives 5.6, while the 100 GB efficiency disk comes to 5.0.
    EXPECT_DOUBLE_EQ((*disks)[0].estimated_monthly_cost, 40 * 0.14);
    EXPECT_DOUBLE_EQ((*disks)[1].estimated_monthly_cost, 5.0);
    EXPECT_EQ((*disks)[2].details, "Orphaned 0GB (cloud_efficiency)");
    EXPECT_EQ((*disks)[0].region, "cn-hangzhou");
    EXPECT_EQ((*disks)[0].provider, "Alibaba");

    auto eips = scanner().scan_eips();
    ASSERT_TRUE(eips) << eips.error();
    ASSERT_EQ(ids_of(*eips), (V{"eip-1", "unknown"}));
    // The address with no fields is still reported, with id unknown and an empty IP in the
    // details.
    EXPECT_EQ((*eips)[1].details, "Unattached IP: ");
    EXPECT_EQ((*eips)[0].estimated_monthly_cost, 2.5);

    auto snapshots = scanner().scan_snapshots();
    ASSERT_TRUE(snapshots) << snapshots.error();
    ASSERT_EQ(ids_of(*snapshots), (V{"s-old", "s-nosize"}));
    // With no SnapshotType the details say user, and the source size arrives as the string 40 yet
    // still yields a cost of 1.6.
    EXPECT_EQ((*snapshots)[0].details, "Old user Snapshot (>180 days). Name: n");
    EXPECT_DOUBLE_EQ((*snapshots)[0].estimated_monthly_cost, 1.6);
    EXPECT_EQ((*snapshots)[1].details, "Old auto Snapshot (>180 days). Name: ");
    // With no source size the cost falls to 0 but the finding remains.
    EXPECT_EQ((*snapshots)[1].estimated_monthly_cost, 0.0);
}

TEST_F(Alibaba, RefusedKeysAndFailingProvidersFailTheChecks) {
    answer("DescribeEipAddresses", {{"EipAddresses", {{"EipAddress", json::array()}}}});
    auto refused = scanner("bad").scan_eips();
    ASSERT_FALSE(refused);
    // Errors read Alibaba API, the action, failed, the HTTP status in brackets, then Code: Message
    // from the body.
    EXPECT_EQ(refused.error(),
              "Alibaba API DescribeEipAddresses failed (404): InvalidAccessKeyId.NotFound: Specified access key is not found.");
    // A 2xx reply carrying an error code is no clean listing either.
    answer("DescribeDisks", {{"Code", "Forbidden.RAM"}, {"Message", "not allowed"}});
    EXPECT_FALSE(scanner().scan_disks());

    fake.on("GET", "/", Reply::text("internal error", 500));
    // Each scan, the OSS one included, is called through a member pointer and must carry the 500
    // status in its error.
    for (auto op : {&AlibabaScanner::scan_disks, &AlibabaScanner::scan_eips, &AlibabaScanner::scan_snapshots,
                    &AlibabaScanner::scan_slb, &AlibabaScanner::scan_rds, &AlibabaScanner::scan_oss_buckets}) {
        auto result = (scanner().*op)();
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().find("(500)"), std::string::npos) << result.error();
    }
}

TEST_F(Alibaba, LoadBalancersPageAndAskForAttributesOnlyWhenCountsAreMissing) {
    // Items built with counts carry one listener port and one backend server inline; the rest lack
    // both lists and need an attribute lookup.
    const json healthy = {{"ListenerPorts", {{"ListenerPort", json::array({80})}}},
                          {"BackendServers", {{"BackendServer", json::array({json::object()})}}}};
    auto lb = [&](std::string id, std::string status, bool counts) {
        json item = counts ? healthy : json::object();
        item["LoadBalancerId"] = id;
        item["LoadBalancerName"] = id + "-name";
        item["LoadBalancerStatus"] = status;
        return item;
    };
    actions["DescribeLoadBalancers"] = [&](const RecordedRequest& r) {
        const std::string page = r.param("PageNumber").value_or("");
        json items = json::array();
        // The object with no fields has no id and must not appear in the findings.
        if (page == "1") items = {lb("lb-ok", "active", true), lb("lb-off", "inactive", true), json::object()};
        if (page == "2") items = {lb("lb-attr", "active", false), lb("lb-empty", "active", false)};
        if (page == "3") items = {lb("lb-fail", "active", false)};
        // A TotalCount of 250 at 100 per page means pages 1 to 3 are asked.
        return Reply::json({{"LoadBalancers", {{"LoadBalancer", items}}}, {"TotalCount", 250}, {"PageSize", 100}});
    };
    actions["DescribeLoadBalancerAttribute"] = [](const RecordedRequest& r) {
        const std::string id = r.param("LoadBalancerId").value_or("");
        if (id == "lb-attr")
            return Reply::json({{"ListenerPorts", {{"ListenerPort", json::array({80, 443})}}},
                                {"VServerGroups", {{"VServerGroup", json::array({json::object()})}}}});
        if (id == "lb-fail") return Reply::text("busy", 500);
        return Reply::json(json::object());
    };
    auto found = scanner().scan_slb();
    ASSERT_TRUE(found) << found.error();
    // lb-fail's attributes could not be read: not judged idle.
    ASSERT_EQ(ids_of(*found), (V{"lb-off", "lb-empty"}));
    // An inactive status is idle even with listeners and backends present, and each idle balancer
    // is priced at 15.0.
    EXPECT_EQ((*found)[0].details, "Idle Load Balancer: lb-off-name (status=inactive, listeners=1, backends=1)");
    EXPECT_EQ((*found)[1].details, "Idle Load Balancer: lb-empty-name (status=active, listeners=0, backends=0)");
    EXPECT_EQ((*found)[0].estimated_monthly_cost, 15.0);
    std::vector<std::string> attribute_ids;
    for (const auto& r : fake.requests())
        if (r.param("Action") == "DescribeLoadBalancerAttribute") attribute_ids.push_back(*r.param("LoadBalancerId"));
    // Attributes are asked only for balancers missing their counts. lb-fail appears three times,
    // so a failing lookup is tried three times in all before the balancer is skipped.
    EXPECT_EQ(attribute_ids, (V{"lb-attr", "lb-empty", "lb-fail", "lb-fail", "lb-fail"}));

    // A failed later page discards the earlier findings.
    actions["DescribeLoadBalancers"] = [&](const RecordedRequest& r) {
        if (r.param("PageNumber") == "2") return Reply::text("down", 503);
        // With TotalCount 150 the scanner asks for page 2, whose 503 fails the whole scan.
        return Reply::json({{"LoadBalancers", {{"LoadBalancer", {lb("lb-off", "inactive", true)}}}}, {"TotalCount", 150}});
    };
    EXPECT_FALSE(scanner().scan_slb());
}

TEST_F(Alibaba, DatabasesBySignalLockAndStatus) {
    auto db = [](std::string id, std::string status, json extra = json::object()) {
        extra["DBInstanceId"] = id;
        extra["DBInstanceStatus"] = status;
        extra["DBInstanceDescription"] = id + "-name";
        return extra;
    };
    actions["DescribeDBInstances"] = [&](const RecordedRequest& r) {
        const std::string page = r.param("PageNumber").value_or("");
        json items = json::array();
        if (page == "1")
            items = {db("quiet", "Running", {{"LockMode", "LockByExpiration"}, {"DBInstanceStorage", "100"},
                                             {"DBInstanceClass", "mysql.n2.xlarge.1"}}),
                     db("busy", "Running"), db("locked", "Running", {{"LockMode", "LockByExpiration"}}),
                     db("stopped", "Stopped"), db("creating", "Creating"), db("inspec", "inspec"),
                     db("id with space*/é", "Running"), json::object()};
        // Storage here is a number rather than a string, and this stopped instance is expected to
        // cost 500.0.
        if (page == "2") items = {db("big", "Stopped", {{"DBInstanceStorage", 500}, {"DBInstanceClass", "x.8xlarge"}})};
        return Reply::json({{"Items", {{"DBInstance", items}}}, {"TotalRecordCount", 150},
                            {"PageRecordCount", page == "1" ? 100 : 50}});
    };
    actions["DescribeDBInstancePerformance"] = [](const RecordedRequest& r) {
        const std::string id = r.param("DBInstanceId").value_or("");
        const std::string key = r.param("Key").value_or("");
        auto values = [](json list) {
            json out = json::array();
            for (auto& v : list) out.push_back({{"Value", v}});
            return Reply::json({{"PerformanceKeys", {{"PerformanceKey", json::array({{{"Values", {{"PerformanceValue", out}}}}})}}}});
        };
        // The fake refuses any time window other than the fixed seven-day one, given to the
        // minute.
        if (r.param("StartTime") != "2023-11-07T22:13Z" || r.param("EndTime") != "2023-11-14T22:13Z")
            return Reply::json({{"Code", "InvalidTime"}}, 400);
        // quiet's network-traffic key fails, yet its other readings still give a signal, so one
        // refused key does not spoil the judgement.
        if (id == "quiet") return key == "MySQL_NetworkTraffic" ? Reply::json({{"Code", "InvalidKey"}}, 400)
                                                                 : values({"0.1", "0.3", "1&2"});
        // busy's two 0.5 readings are enough to keep it off the list.
        if (id == "busy") return values({"0.5", "0.5"});
        if (id == "id with space*/é") return values({"0.2"});
        // A lone unparsable x gives no signal: locked falls through to its lock, and the stopped
        // instances are reported by status instead.
        return values({"x"});
    };
    auto found = scanner().scan_rds();
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(ids_of(*found), (V{"quiet", "locked", "stopped", "id with space*/é", "big"}));
    EXPECT_EQ((*found)[0].details, "Running DB with near-zero performance signal over 7d: quiet-name");
    EXPECT_DOUBLE_EQ((*found)[0].estimated_monthly_cost, 37.5);
    EXPECT_EQ((*found)[0].action_type, "REVIEW");
    EXPECT_EQ((*found)[1].details, "Locked by expiration: locked-name");
    EXPECT_EQ((*found)[1].estimated_monthly_cost, 20.0);
    // The status appears lowercased in the details.
    EXPECT_EQ((*found)[2].details, "Non-running DB instance: stopped-name (status=stopped)");
    EXPECT_EQ((*found)[4].estimated_monthly_cost, 500.0);
    // Page 3 is asked, since 2 x 50 is below 150, and lists nothing.
    std::vector<std::string> pages;
    for (const auto& r : fake.requests())
        if (r.param("Action") == "DescribeDBInstances") pages.push_back(*r.param("PageNumber"));
    EXPECT_EQ(pages, (V{"1", "2", "3"}));

    EXPECT_TRUE(AlibabaScanner::is_transient_rds_status("inspec"));
    // Transient statuses are matched whole, so a longer word that starts with one is not
    // transient.
    EXPECT_FALSE(AlibabaScanner::is_transient_rds_status("inspection"));
    EXPECT_FALSE(AlibabaScanner::parse_rds_performance_sum(json::object()));
    // With no storage or class the estimate falls back to 20.0, the cost the locked instance gets
    // above.
    EXPECT_EQ(AlibabaScanner::estimate_rds_monthly_cost(json::object()), 20.0);
}

TEST_F(Alibaba, OssBucketsEmptyLargeWithoutLifecycleAndRefused) {
    const std::string gib = "1073741824";
    // The listing is served under ? because it has no bucket and no query.
    objects["?"] = Reply::text(
        "<ListAllMyBucketsResult><Owner><ID>1</ID></Owner><Buckets>"
        "<Bucket><Name>empty</Name><Location>oss-cn-hangzhou</Location></Bucket>"
        "<Bucket><Name>big</Name><Location>oss-cn-beijing</Location></Bucket>"
        "<Bucket><Name>small</Name><Location>oss-cn-hangzhou</Location></Bucket>"
        "<Bucket><Name>managed</Name><Location>oss-cn-hangzhou</Location></Bucket>"
        "<Bucket><Name>bad_name</Name><Location>oss-cn-hangzhou</Location></Bucket>"
        "</Buckets></ListAllMyBucketsResult>",
        200, "application/xml");
    auto stat = [](std::string objects_count, std::string size) {
        return Reply::text("<BucketStat><Storage>" + size + "</Storage><ObjectCount>" + objects_count +
                               "</ObjectCount></BucketStat>",
                           200, "application/xml");
    };
    objects["empty?stat"] = stat("0", "0");
    objects["big?stat"] = stat("3", "2684354560");  // 2.5 GiB
    objects["small?stat"] = stat("3", gib);
    objects["managed?stat"] = stat("3", "3221225472");
    // Lifecycle for managed is refused with 403, and that keeps the bucket out of the findings
    // rather than failing the scan.
    objects["managed?lifecycle"] = Reply::text("<Error><Code>AccessDenied</Code></Error>", 403);

    auto found = scanner().scan_oss_buckets();
    ASSERT_TRUE(found) << found.error();
    // bad_name has no stat reply and gets 404, yet the scan still succeeds; small, at exactly 1
    // GiB, is not judged large.
    ASSERT_EQ(ids_of(*found), (V{"empty", "big"}));
    EXPECT_EQ((*found)[0].details, "Empty Bucket (0 Objects).");
    EXPECT_EQ((*found)[0].estimated_monthly_cost, 0.0);
    EXPECT_EQ((*found)[0].region, "oss-cn-hangzhou");
    EXPECT_EQ((*found)[1].details, "Bucket (2.5 GB) has NO Lifecycle Policy. Suggest auto-archiving cold data.");
    // 2684354560 bytes over 1073741824 is 2.5 GB, which is priced at 0.25.
    EXPECT_DOUBLE_EQ((*found)[1].estimated_monthly_cost, 0.25);
    EXPECT_EQ((*found)[1].action_type, "ARCHIVE");
    EXPECT_EQ((*found)[1].region, "oss-cn-beijing");
    const auto asked = paths_asked();
    // big's lifecycle request finds nothing registered and gets 404 NoSuchKey, which counts as
    // having no lifecycle policy.
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "/?lifecycle"), 2);  // big and managed, not small or empty

    objects["?"] = Reply::text("<ListAllMyBucketsResult><Buckets><Bucket><Name>x</Name></Bucket></Buckets>"
                               "</ListAllMyBucketsResult>");
    auto broken = scanner().scan_oss_buckets();
    ASSERT_FALSE(broken);
    // A bucket without a Location fails the whole scan with a field-level error.
    EXPECT_EQ(broken.error(), "missing field `Location`");

    auto refused = scanner("bad").scan_oss_buckets();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Alibaba OSS ListBuckets failed (403)")) << refused.error();
}

TEST_F(Alibaba, RegisteredScanConnectionCheckAndLiveRows) {
    providers::register_all();
    answer("DescribeDisks", {{"Disks", {{"Disk", json::array({{{"DiskId", "d-1"}, {"Size", 10}}})}}}});
    answer("DescribeEipAddresses", {{"EipAddresses", {{"EipAddress", json::array()}}}});
    const auto check = find_connection_check("alibaba");
    ASSERT_TRUE(check);
    const std::optional<std::string> region;
    // Credentials must be a JSON object with both key fields; the region stays empty.
    auto run = [&](std::string_view credentials) { return (*check)({"alibaba", credentials, region, "none", "", nullptr}); };
    EXPECT_EQ(run(R"({"access_key_id":"good","access_key_secret":"secret"})").text, "Alibaba Cloud Connection Successful!");
    const auto refused = run(R"({"access_key_id":"bad","access_key_secret":"secret"})");
    EXPECT_EQ(refused.kind, ConnectionCheckOutcome::Kind::Failure);
    // The connection check lists addresses, so a refused key surfaces as that action's 404 inside
    // the Auth Failed text.
    EXPECT_TRUE(refused.text.starts_with("Alibaba Auth Failed: Alibaba API DescribeEipAddresses failed (404)")) << refused.text;
    EXPECT_EQ(run("not json").text, "Invalid Alibaba Credentials");

    const auto scan = scan::find_provider_scan("alibaba");
    ASSERT_TRUE(scan);
    providers::testing::RecordingAccount account(R"({"access_key_id":"good","access_key_secret":"secret"})");
    (*scan)(account);
    // The registered scan runs its rules in this fixed order.
    EXPECT_EQ(rules_ran(account), (V{"ali_disk_orphan", "ali_eip_unused", "ali_oss_unused", "ali_snapshot_old",
                                     "ali_slb_idle", "ali_rds_idle"}));
    providers::testing::RecordingAccount not_json("key");
    (*scan)(not_json);
    // Credentials that are not JSON stop the scan before any rule runs.
    EXPECT_TRUE(not_json.ran.empty());

    // The live step: disks' rows stay when the address listing fails.
    actions.erase("DescribeEipAddresses");
    const auto live = providers::find_live_metrics("alibaba");
    ASSERT_TRUE(live);
    const models::ScanPolicy policy;
    const auto rows = (*live)({"alibaba", R"({"access_key_id":"good","access_key_secret":"secret"})", policy, nullptr});
    // Only the disk row comes back, since DescribeEipAddresses now gets 400 InvalidAction.
    EXPECT_EQ(ids_of(rows), (V{"d-1"}));
    // Credentials that are not JSON give no live rows at all rather than an error.
    EXPECT_TRUE((*live)({"alibaba", "not json", policy, nullptr}).empty());
}

}  // namespace
}  // namespace ovt::providers::test
