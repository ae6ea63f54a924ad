// Alibaba Cloud, Tencent Cloud and Huawei Cloud accounts through the running program.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fakes/http_server.hpp"
#include "program_fixture.hpp"

namespace ovt::testing {
namespace {

using nlohmann::json;
using ovt::fakes::FakeHttpServer;
using ovt::fakes::RecordedRequest;
using ovt::fakes::Reply;

// Body of an empty bucket listing, shared by the storage routes of all three cases, so a storage
// check made with the good key finds no buckets.
const std::string kNoBuckets = "<ListAllMyBucketsResult><Buckets/></ListAllMyBucketsResult>";

// One provider under test: its key for the bridge commands, the endpoint names pointed at the
// fake, a good and a bad credential JSON, the exact success message expected, and the routes to
// install.
struct AsiaCase {
    std::string provider;
    // Names written into endpoints.json by endpoints_file, each mapped to the same loopback URL,
    // so every service of the provider reaches the one fake.
    std::vector<std::string> endpoints;
    std::string good;
    std::string bad;
    std::string success_text;
    // Only registers handlers, so it must run on a new FakeHttpServer before the bridge is
    // spawned.
    std::function<void(FakeHttpServer&)> script;  // data for the good key, 401 for any other
};

// Builds all three cases fresh on each call; the lambdas capture nothing but kNoBuckets, so cases
// can be rebuilt per test.
std::vector<AsiaCase> cases() {
    return {
        {"alibaba", {"alibaba", "alibaba_oss"}, R"({"access_key_id":"good","access_key_secret":"s"})",
         R"({"access_key_id":"bad","access_key_secret":"s"})", "Alibaba Cloud Connection Successful!",
         [](FakeHttpServer& fake) {
             // One GET "/" route serves both services: a request without an Action parameter is
             // treated as a storage call authorised by its Authorization header, any other as an
             // API call keyed by the AccessKeyId parameter.
             fake.on("GET", "/", [](const RecordedRequest& r) {
                 // Storage branch: a header starting with "OSS good:" gets the empty listing and
                 // anything else 403, so the 401 checked for the bad key comes from the API
                 // branch.
                 if (!r.param("Action"))
                     return r.header("Authorization").value_or("").starts_with("OSS good:")
                                ? Reply::text(kNoBuckets)
                                : Reply::text("<Error><Code>InvalidAccessKeyId</Code></Error>", 403);
                 // r.param returns an optional, so a missing AccessKeyId also compares unequal to
                 // "good" and is refused with 401.
                 if (r.param("AccessKeyId") != "good")
                     return Reply::json({{"Code", "InvalidAccessKeyId.NotFound"}, {"Message", "no key"}}, 401);
                 // One disk here and one EIP below are the two resources the scan test counts;
                 // every other action answers an empty object.
                 if (r.param("Action") == "DescribeDisks")
                     return Reply::json({{"Disks", {{"Disk", {{{"DiskId", "d-1"}, {"Size", 40}}}}}}});
                 if (r.param("Action") == "DescribeEipAddresses")
                     return Reply::json({{"EipAddresses", {{"EipAddress", {{{"AllocationId", "eip-1"}}}}}}});
                 return Reply::json(json::object());
             });
         }},
        {"tencent", {"tencent", "tencent_cos", "tencent_cos_bucket"}, R"({"secret_id":"good","secret_key":"s"})",
         R"({"secret_id":"bad","secret_key":"s"})", "Tencent Cloud Connection Successful!",
         [](FakeHttpServer& fake) {
             // API calls are accepted when the Authorization header contains "Credential=good/"
             // and are dispatched on X-TC-Action; an unknown action gets an empty Response and
             // adds no items.
             fake.on("POST", "/", [](const RecordedRequest& r) {
                 if (r.header("Authorization").value_or("").find("Credential=good/") == std::string::npos)
                     return Reply::text("denied", 401);
                 const std::string action = r.header("X-TC-Action").value_or("");
                 // Together with DescribeDisks below, this yields the two resources the scan
                 // expects for this case.
                 if (action == "DescribeInstances")
                     return Reply::json({{"Response", {{"InstanceSet", {{{"InstanceId", "ins-1"}, {"CPU", 2}}}}}}});
                 if (action == "DescribeDisks")
                     return Reply::json({{"Response", {{"DiskSet", {{{"DiskId", "disk-1"}, {"DiskSize", 10}}}}}}});
                 return Reply::json({{"Response", json::object()}});
             });
             // Storage listing is authorised by the q-ak query parameter rather than by the
             // header; any key other than "good" gets 403.
             fake.on("GET", "/", [](const RecordedRequest& r) {
                 return r.param("q-ak") == "good" ? Reply::text(kNoBuckets) : Reply::text("denied", 403);
             });
         }},
        {"huawei", {"huawei", "huawei_obs", "huawei_obs_global"},
         R"({"access_key":"good","secret_key":"s","project_id":"p1"})",
         R"({"access_key":"bad","secret_key":"s","project_id":"p1"})", "Huawei Cloud Connection Successful!",
         [](FakeHttpServer& fake) {
             // Wraps a fixed body in a handler that answers it only when Authorization contains
             // "Access=good,", otherwise 401, so every route below shares one rule.
             auto signed_reply = [](json body) {
                 return [body](const RecordedRequest& r) {
                     return r.header("Authorization").value_or("").find("Access=good,") != std::string::npos
                                ? Reply::json(body)
                                : Reply::text("denied", 401);
                 };
             };
             // Paths carry the project id p1 from the credentials; servers, instances and load
             // balancers are empty, leaving the one volume and the one public IP as the data
             // returned.
             fake.on("GET", "/v1/p1/cloudservers/detail", signed_reply({{"servers", json::array()}}));
             fake.on("GET", "/v2/p1/cloudvolumes/detail", signed_reply({{"volumes", {{{"id", "v-1"}}}}}));
             fake.on("GET", "/v1/p1/publicips", signed_reply({{"publicips", {{{"id", "ip-1"}, {"status", "DOWN"}}}}}));
             fake.on("GET", "/v3/p1/instances", signed_reply({{"instances", json::array()}}));
             fake.on("GET", "/v2/p1/elb/loadbalancers", signed_reply({{"loadbalancers", json::array()}}));
             // Storage root is authorised by an "OBS good:" prefix on the Authorization header and
             // answers 403 otherwise.
             fake.on("GET", "/", [](const RecordedRequest& r) {
                 return r.header("Authorization").value_or("").starts_with("OBS good:") ? Reply::text(kNoBuckets)
                                                                                     : Reply::text("denied", 403);
             });
         }},
    };
}

// Every endpoint of the case at the fake, reached as "localhost".
std::string endpoints_file(const Installation& inst, const FakeHttpServer& fake, const AsiaCase& c) {
    // Starts as null; the first keyed assignment turns it into an object.
    json entries;
    for (const auto& name : c.endpoints) entries[name] = "http://localhost:" + std::to_string(fake.port());
    // Written into the installation directory; the returned path is passed to the bridge as
    // OVT_ENDPOINTS_FILE.
    return write_file(inst.dir / "endpoints.json", entries.dump()).string();
}

// Arguments for a real scan limited to the one saved account id, with demo data and the Kubernetes
// and AI runtime options off.
json scan_args(const std::string& account_id) {
    return {{"demoMode", false}, {"includeKubernetes", false}, {"includeAiRuntime", false},
            {"selectedAccounts", json::array({account_id})}};
}

// Each provider gets its own installation, fake and bridge, so profiles and scan history from one
// case cannot reach the next.
TEST(ProgramAsiaProviders, AccountsAreTestedAndScannedIntoPricedFindingsAndHistory) {
    for (const AsiaCase& c : cases()) {
        SCOPED_TRACE(c.provider);
        Installation inst;
        // GTEST_SKIP ends the whole test, so a store that could not be seeded skips every
        // remaining provider too.
        if (!inst.seeded) GTEST_SKIP() << "python3 with sqlite3 is needed to prepare the store";
        FakeHttpServer fake;
        // Routes are installed before the bridge process is spawned.
        c.script(fake);
        Bridge bridge(inst, {"OVT_ENDPOINTS_FILE=" + endpoints_file(inst, fake, c)});

        // On success "ok" holds the new account id, which run_scan receives below.
        const auto saved = bridge.call("save_cloud_profile", {{"provider", c.provider}, {"name", "lab"}, {"credentials", c.good}});
        ASSERT_TRUE(saved.contains("ok")) << saved.dump();
        const auto passed = bridge.call("test_connection", {{"provider", c.provider}, {"credentials", c.good}, {"silent", true}});
        EXPECT_EQ(passed["ok"], c.success_text) << passed.dump();
        // The bad key must fail with both the "Auth Failed" wording and the 401 status the fake
        // returned.
        const auto refused = bridge.call("test_connection", {{"provider", c.provider}, {"credentials", c.bad}, {"silent", true}});
        ASSERT_TRUE(refused.contains("err")) << refused.dump();
        EXPECT_NE(refused["err"].get<std::string>().find("Auth Failed"), std::string::npos) << refused.dump();
        EXPECT_NE(refused["err"].get<std::string>().find("(401)"), std::string::npos) << refused.dump();

        const auto scanned = bridge.call("run_scan", scan_args(saved["ok"].get<std::string>()));
        ASSERT_TRUE(scanned.contains("ok")) << scanned.dump();
        // Two findings, one per resource the script returns for the good key, and each must carry
        // a positive monthly cost.
        ASSERT_EQ(scanned["ok"].size(), 2u) << scanned.dump();
        for (const auto& f : scanned["ok"]) EXPECT_GT(f["estimated_monthly_cost"].get<double>(), 0.0) << f.dump();
        const auto history = bridge.call("get_scan_history", json::object());
        ASSERT_TRUE(history.contains("ok")) << history.dump();
        // Exactly one history entry, recorded by this scan, whose resource_count matches the two
        // findings.
        ASSERT_EQ(history["ok"].size(), 1u) << history.dump();
        EXPECT_EQ(history["ok"][0]["resource_count"], 2);
    }
}

// Nothing is scripted, so the fallback answers 500 to every request; the scan must report an error
// naming failed checks and record no history.
TEST(ProgramAsiaProviders, AProviderAnsweringErrorsNeverGivesACleanScan) {
    for (const AsiaCase& c : cases()) {
        SCOPED_TRACE(c.provider);
        Installation inst;
        if (!inst.seeded) GTEST_SKIP() << "python3 with sqlite3 is needed to prepare the store";
        FakeHttpServer fake;
        // No script runs in this test, so this fallback is the only answer the fake gives, even to
        // authentication requests.
        fake.set_fallback(Reply::text("internal error", 500));
        Bridge bridge(inst, {"OVT_ENDPOINTS_FILE=" + endpoints_file(inst, fake, c)});

        const auto saved = bridge.call("save_cloud_profile", {{"provider", c.provider}, {"name", "lab"}, {"credentials", c.good}});
        ASSERT_TRUE(saved.contains("ok")) << saved.dump();
        const auto scanned = bridge.call("run_scan", scan_args(saved["ok"].get<std::string>()));
        ASSERT_TRUE(scanned.contains("err")) << scanned.dump();
        EXPECT_NE(scanned["err"].get<std::string>().find("failed checks: "), std::string::npos) << scanned.dump();
        const auto history = bridge.call("get_scan_history", json::object());
        // An empty history["ok"] means no entry was written for the failed scan.
        EXPECT_TRUE(history["ok"].empty()) << history.dump();
    }
}

}  // namespace
}  // namespace ovt::testing
