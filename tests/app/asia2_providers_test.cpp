// Baidu AI Cloud, Volcengine and Tianyi Cloud accounts through the program's
// --stdio-bridge, with OVT_ENDPOINTS_FILE naming a loopback fake.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fakes/http_server.hpp"
#include "program_fixture.hpp"

namespace ovt::testing {
namespace {

using fakes::RecordedRequest;
using fakes::Reply;
using nlohmann::json;

// Expected messages per provider; the credentials have the same shape for all three and are built
// by credentials().
struct Case {
    std::string provider;
    std::string success_text;
    // Compared with starts_with, so the text after it may vary; e.g. the volcengine prefix stops
    // at "vpc".
    std::string refused_text;  // the start of the failure for a refused key
};

// Each case gets a fresh bridge, so the order only sets the order of the traced runs.
const std::vector<Case> kCases{
    {"baidu", "Baidu AI Cloud Connection Successful!", "Baidu AI Cloud Auth Failed: Baidu API eip/v1/eip failed (401)"},
    {"volcengine", "Volcengine Connection Successful!", "Volcengine Auth Failed: Volcengine API vpc"},
    {"tianyi", "Tianyi Cloud Connection Successful!", "Tianyi Cloud Auth Failed: Tianyi API /v4/ecs/instances failed (401)"},
};

// Every case uses access_key and secret_key; only the key "good" passes the fake's guard.
std::string credentials(const std::string& key) {
    return json{{"access_key", key}, {"secret_key", "secret"}}.dump();
}

// Data for requests made with the access key "good", 401 for any other.
void script(fakes::FakeHttpServer& fake) {
    // Accepts a request when any of three signing forms carries the key "good": an Authorization
    // starting with "bce-auth-v1/good/", one containing "Credential=good/", or a
    // Ctyun-Eop-Access-Key header equal to "good".
    auto guarded = [](Reply reply) {
        return [reply](const RecordedRequest& r) {
            const std::string auth = r.header("Authorization").value_or("");
            // find(...) == 0 means the prefix sits at the very start; comparing the optional
            // header with "good" is false when the header is absent.
            const bool good = auth.find("bce-auth-v1/good/") == 0 || auth.find("Credential=good/") != std::string::npos ||
                              r.header("Ctyun-Eop-Access-Key") == "good";
            return good ? reply : Reply::text("denied", 401);
        };
    };
    // Empty bucket listing served as XML by the two S3-style storage routes below.
    const std::string no_buckets = "<ListAllMyBucketsResult><Buckets/></ListAllMyBucketsResult>";
    // Routes under "/v1", "/v2" and "/bos/" serve the baidu case; the one volume and the one EIP
    // are its only non-empty lists.
    fake.on("GET", "/v1/instance", guarded(Reply::json({{"instances", json::array()}})));
    fake.on("GET", "/v1/volume", guarded(Reply::json(
                                     {{"volumes", json::array({{{"id", "v-1"}, {"size", 50}, {"status", "Available"}}})}})));
    fake.on("GET", "/v1/eip", guarded(Reply::json({{"eipList", json::array({{{"eip", "1.2.3.4"}, {"status", "available"}}})}})));
    fake.on("GET", "/v2/loadBalancer", guarded(Reply::json({{"loadBalancerList", json::array()}})));
    fake.on("GET", "/bos/", guarded(Reply::json({{"buckets", json::array()}})));
    // Root GET serves the volcengine API, dispatching on the Action query parameter; the guard is
    // applied to the reply built here, because the body depends on the request.
    fake.on("GET", "/", [guarded](const RecordedRequest& r) {
        const std::string action = r.param("Action").value_or("");
        json result = json::object();
        if (action == "DescribeInstances") result["Instances"] = json::array({{{"InstanceId", "i-1"}}});
        if (action == "DescribeVolumes") result["Volumes"] = json::array({{{"VolumeId", "v-1"}, {"Size", 10}}});
        // An unlisted action answers {"Result": {}}; DescribeInstances and DescribeVolumes each
        // add one item.
        return guarded(Reply::json({{"Result", result}}))(r);
    });
    fake.on("GET", "/tos/", guarded(Reply::text(no_buckets, 200, "application/xml")));
    // Routes under "/g" match the tianyi endpoint base; the stopped instance and the volume are
    // its only non-empty lists.
    fake.on("GET", "/g/v4/ecs/instances",
            guarded(Reply::json({{"returnObj", {{"instances", json::array({{{"instanceId", "h-1"}, {"status", "STOPPED"}}})}}}})));
    fake.on("GET", "/g/v4/ebs/volumes", guarded(Reply::json({{"volumes", json::array({{{"volumeId", "d-1"}, {"status", "available"}}})}})));
    fake.on("GET", "/g/v4/eip/addresses", guarded(Reply::json({{"eips", json::array()}})));
    fake.on("GET", "/g/v4/elb/loadbalancers", guarded(Reply::json({{"loadBalancers", json::array()}})));
    fake.on("GET", "/oos/", guarded(Reply::text(no_buckets, 200, "application/xml")));
}

// Couples an installation with a bridge whose environment points at the shared fake.
class Asia2Bridge {
public:
    // endpoints_file reads inst_, which is built first because it is declared before bridge_; the
    // proxy variables, in both cases, are passed as empty values.
    explicit Asia2Bridge(const fakes::FakeHttpServer& fake)
        : bridge_(inst_, {"OVT_ENDPOINTS_FILE=" + endpoints_file(fake), "HTTP_PROXY=", "HTTPS_PROXY=", "ALL_PROXY=",
                          "http_proxy=", "https_proxy=", "all_proxy="}) {}

    // False when the store could not be seeded; callers skip the test then.
    bool ready() const { return inst_.seeded; }
    json call(const std::string& cmd, const json& args) { return bridge_.call(cmd, args); }
    // Real-mode scan limited to one saved account, with the Kubernetes and AI runtime options off.
    json scan(const std::string& id) {
        return call("run_scan", {{"demoMode", false}, {"includeKubernetes", false}, {"includeAiRuntime", false},
                                 {"selectedAccounts", json::array({id})}});
    }

private:
    std::string endpoints_file(const fakes::FakeHttpServer& fake) {
        // Services that share the port get a path suffix; e.g. baidu_bos becomes base + "/bos",
        // matching the "/bos/" route, and tianyi becomes base + "/g".
        const std::string base = fake.base_url();
        const json entries{{"baidu", base},          {"baidu_bos", base + "/bos"},     {"volcengine", base},
                           {"volcengine_tos_s3", base + "/tos"}, {"volcengine_tos", base + "/tos"},
                           {"tianyi_regional", base + "/r"}, {"tianyi", base + "/g"}, {"tianyi_api", base + "/a"},
                           {"tianyi_oos", base + "/oos"}};
        return write_file(inst_.dir / "endpoints.json", entries.dump()).string();
    }

    // Declared before bridge_ so it exists when the constructor writes the endpoints file and
    // hands it to the Bridge.
    Installation inst_;
    Bridge bridge_;
};

TEST(ProgramAsia2Providers, AccountsAreTestedAndScannedIntoPricedFindingsAndHistory) {
    // One fake serves all three cases here; only the installation and bridge are fresh per case.
    fakes::FakeHttpServer fake;
    script(fake);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.provider);
        Asia2Bridge bridge(fake);
        // GTEST_SKIP leaves the whole test, so later providers are skipped too.
        if (!bridge.ready()) GTEST_SKIP() << "python3 with sqlite3 is needed to prepare the store";
        const auto saved =
            bridge.call("save_cloud_profile", {{"provider", c.provider}, {"name", "lab"}, {"credentials", credentials("good")}});
        ASSERT_TRUE(saved.contains("ok")) << saved.dump();

        const auto passed = bridge.call(
            "test_connection", {{"provider", c.provider}, {"credentials", credentials("good")}, {"silent", true}});
        EXPECT_EQ(passed["ok"], c.success_text) << passed.dump();
        const auto refused = bridge.call(
            "test_connection", {{"provider", c.provider}, {"credentials", credentials("bad")}, {"silent", true}});
        ASSERT_TRUE(refused.contains("err")) << refused.dump();
        // The bad key must fail with the provider's own prefix, e.g. one ending in "eip/v1/eip
        // failed (401)" for baidu.
        EXPECT_TRUE(refused["err"].get<std::string>().starts_with(c.refused_text)) << refused.dump();
        // The secret_key value "secret" must not appear in the error text.
        EXPECT_EQ(refused["err"].get<std::string>().find("secret"), std::string::npos);

        const auto scanned = bridge.scan(saved["ok"].get<std::string>());
        ASSERT_TRUE(scanned.contains("ok")) << scanned.dump();
        // Two findings, one per resource the script returns for the provider, each priced above
        // zero.
        ASSERT_EQ(scanned["ok"].size(), 2u) << scanned.dump();
        for (const auto& f : scanned["ok"]) EXPECT_GT(f["estimated_monthly_cost"].get<double>(), 0.0) << f.dump();
        const auto history = bridge.call("get_scan_history", json::object());
        ASSERT_EQ(history["ok"].size(), 1u) << history.dump();
        EXPECT_EQ(history["ok"][0]["resource_count"], 2);
    }
}

TEST(ProgramAsia2Providers, AProviderAnsweringErrorsNeverGivesACleanScan) {
    fakes::FakeHttpServer fake;
    // Only the fallback is installed, so every request of every provider gets 500.
    fake.set_fallback(Reply::text("internal error", 500));
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.provider);
        Asia2Bridge bridge(fake);
        if (!bridge.ready()) GTEST_SKIP() << "python3 with sqlite3 is needed to prepare the store";
        const auto saved =
            bridge.call("save_cloud_profile", {{"provider", c.provider}, {"name", "lab"}, {"credentials", credentials("good")}});
        ASSERT_TRUE(saved.contains("ok")) << saved.dump();
        const auto scanned = bridge.scan(saved["ok"].get<std::string>());
        ASSERT_TRUE(scanned.contains("err")) << scanned.dump();
        EXPECT_NE(scanned["err"].get<std::string>().find("failed checks: "), std::string::npos) << scanned.dump();
        // A failed scan leaves the history empty.
        EXPECT_TRUE(bridge.call("get_scan_history", json::object())["ok"].empty());
    }
}

}  // namespace
}  // namespace ovt::testing
