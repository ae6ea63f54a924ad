// IBM Cloud and Oracle Cloud accounts through the running program's --stdio-bridge,
// with OVT_ENDPOINTS_FILE naming a loopback fake.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "fakes/http_server.hpp"
#include "program_fixture.hpp"
#include "providers/ibmoci_fake.hpp"

namespace ovt::testing {
namespace {

using fakes::RecordedRequest;
using fakes::Reply;
using nlohmann::json;

// Same bridge as the edge tests, but it also reports whether the store was seeded and scans one
// selected account.
class CloudBridge {
public:
    explicit CloudBridge(const fakes::FakeHttpServer& fake)
        : bridge_(inst_, {"OVT_ENDPOINTS_FILE=" + endpoints_file(fake), "HTTP_PROXY=", "HTTPS_PROXY=", "ALL_PROXY=",
                          "NO_PROXY=", "http_proxy=", "https_proxy=", "all_proxy=", "no_proxy="}) {}

    // False when the python3 step that prepares the store failed; the tests skip in that case.
    bool seeded() const { return inst_.seeded; }
    json call(const std::string& cmd, const json& args) { return bridge_.call(cmd, args); }
    json test_connection(const std::string& provider, const std::string& credentials) {
        return call("test_connection", {{"provider", provider}, {"credentials", credentials}, {"silent", true}});
    }
    // `account` is the value save_cloud_profile returned under "ok", so only that profile is
    // scanned.
    json scan(const std::string& account) {
        return call("run_scan", {{"demoMode", false}, {"includeKubernetes", false}, {"includeAiRuntime", false},
                                 {"selectedAccounts", json::array({account})}});
    }

private:
    // Six endpoint keys, IBM's four services and Oracle's two, all aimed at the one fake, which
    // tells the services apart by path.
    std::string endpoints_file(const fakes::FakeHttpServer& fake) {
        json entries;
        for (const char* name : {"ibm", "ibm_iam", "ibm_resource_controller", "ibm_cos", "oracle", "oracle_objectstorage"})
            entries[name] = fake.base_url();
        return write_file(inst_.dir / "endpoints.json", entries.dump()).string();
    }

    Installation inst_;
    Bridge bridge_;
};

// A function-local static, so the key pair is generated once per process and shared: first goes
// into the good credentials as private_key, second is given to oracle_signed for the fake's
// routes.
const std::pair<std::string, std::string>& oracle_keys() {
    static const auto keys = providers::test::make_rsa_key();
    return keys;
}

std::string ibm_credentials(const std::string& key) { return json{{"api_key", key}}.dump(); }

// Tenancy, user and fingerprint must match the key id used in script_oracle, which joins these
// same three values with slashes.
std::string oracle_credentials(const std::string& private_key) {
    return json{{"tenancy_id", "ocid1.tenancy.oc1..t"}, {"user_id", "ocid1.user.oc1..u"}, {"fingerprint", "aa:bb"},
                {"private_key", private_key}, {"region", "us-phoenix-1"}}
        .dump();
}

// IBM first trades the API key for a token at /identity/token; the fake issues "tok" only when the
// form body contains apikey=good, and every guarded route then requires "Bearer tok".
void script_ibm(fakes::FakeHttpServer& fake) {
    fake.on("POST", "/identity/token", [](const RecordedRequest& r) {
        if (r.body.find("apikey=good") == std::string::npos) return Reply::json({{"errorCode", "BXNIM0415E"}}, 401);
        return Reply::json({{"access_token", "tok"}});
    });
    auto guarded = [](json body) {
        return [body](const RecordedRequest& r) {
            return r.header("Authorization") == "Bearer tok" ? Reply::json(body) : Reply::text("denied", 401);
        };
    };
    // A stopped instance and an available 50-unit volume are what the scan prices; the other
    // listings are empty.
    fake.on("GET", "/v1/instances", guarded({{"instances", {{{"id", "i1"}, {"name", "web"}, {"status", "stopped"}}}}}));
    fake.on("GET", "/v1/volumes",
            guarded({{"volumes", {{{"id", "v1"}, {"name", "d"}, {"status", "available"}, {"capacity", 50}}}}}));
    fake.on("GET", "/v1/floating_ips", guarded({{"floating_ips", json::array()}}));
    fake.on("GET", "/v1/load_balancers", guarded({{"load_balancers", json::array()}}));
    fake.on("GET", "/v1/snapshots", guarded({{"snapshots", json::array()}}));
    fake.on("GET", "/v2/resource_instances", guarded({{"resources", json::array()}}));
    // The root path answers the storage bucket listing with an empty XML result and is not guarded
    // by the token.
    fake.on("GET", "/", Reply::text("<ListAllMyBucketsResult><Buckets/></ListAllMyBucketsResult>", 200, "application/xml"));
}

// `route` captures `fake` by reference, so it may only be used while this call runs; each body is
// wrapped by oracle_signed with the shared key and the tenancy/user/fingerprint key id.
void script_oracle(fakes::FakeHttpServer& fake) {
    auto route = [&](const std::string& path, json body) {
        fake.on("GET", path, providers::test::oracle_signed(oracle_keys().second,
                                                            "ocid1.tenancy.oc1..t/ocid1.user.oc1..u/aa:bb", body));
    };
    route("/20160918/instances", json::array({{{"id", "i1"}, {"displayName", "web"}}}));
    route("/20160918/bootVolumes", json::array());
    route("/20160918/volumes", json::array({{{"id", "v1"}, {"lifecycleState", "AVAILABLE"}, {"sizeInGBs", 200}}}));
    route("/20160918/volumeAttachments", json::array());
    route("/20170115/loadBalancers", json::array({{{"id", "lb1"}, {"lifecycleState", "ACTIVE"}}}));
    route("/20160918/publicIps", json::array());
    // The namespace request answers "ns", which is the namespace segment the bucket listing below
    // is registered under.
    route("/n/", "ns");
    route("/n/ns/b", json::array());
}

struct Case {
    std::string provider, good, bad, success;
    // Only needs to appear as a substring; the test also checks for "Auth Failed" separately.
    std::string refusal;  // what the failure text shows of the refusal
    // Registers the provider's routes on a fresh fake for each case.
    void (*script)(fakes::FakeHttpServer&);
};

// IBM's bad credentials carry the key "bad"; Oracle's carry a freshly generated private key that
// differs from oracle_keys(), so requests signed with it do not match the fake's key.
std::vector<Case> cases() {
    return {
        {"ibm", ibm_credentials("good"), ibm_credentials("bad"),
         "IBM Cloud Connection Successful! COS check: reachable using no service instance id header "
         "(auto-discovered candidates: 0).",
         "401", script_ibm},
        {"oracle", oracle_credentials(oracle_keys().first), oracle_credentials(providers::test::make_rsa_key().first),
         "Oracle Cloud Connection Successful!", "OCI Error: {\"code\":\"NotAuthenticated\"", script_oracle},
    };
}

// Each case gets its own fake and installation, so history and saved profiles never carry over
// between providers.
TEST(ProgramCloudProviders, AccountsAreTestedAndScannedIntoPricedFindingsAndHistory) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.provider);
        fakes::FakeHttpServer fake;
        c.script(fake);
        CloudBridge bridge(fake);
        // GTEST_SKIP here ends the whole test, including any case not yet run, not just this
        // iteration.
        if (!bridge.seeded()) GTEST_SKIP() << "python3 with sqlite3 is needed to prepare the store";

        const auto saved = bridge.call("save_cloud_profile", {{"provider", c.provider}, {"name", "lab"}, {"credentials", c.good}});
        ASSERT_TRUE(saved.contains("ok")) << saved.dump();

        EXPECT_EQ(bridge.test_connection(c.provider, c.good)["ok"], c.success);
        const auto refused = bridge.test_connection(c.provider, c.bad);
        ASSERT_TRUE(refused.contains("err")) << refused.dump();
        EXPECT_NE(refused["err"].get<std::string>().find("Auth Failed"), std::string::npos) << refused.dump();
        EXPECT_NE(refused["err"].get<std::string>().find(c.refusal), std::string::npos) << refused.dump();

        const auto scanned = bridge.scan(saved["ok"].get<std::string>());
        ASSERT_TRUE(scanned.contains("ok")) << scanned.dump();
        // At least two findings: one volume plus one instance or load balancer in each provider's
        // scripted data.
        ASSERT_GE(scanned["ok"].size(), 2u) << scanned.dump();
        for (const auto& f : scanned["ok"]) {
            if (f["resource_type"] == "Compute Instance") continue;  // priced at 0.0 by design
            EXPECT_GT(f["estimated_monthly_cost"].get<double>(), 0.0) << f.dump();
        }

        const auto history = bridge.call("get_scan_history", json::object());
        ASSERT_EQ(history["ok"].size(), 1u) << history.dump();
        // The history entry's resource_count must equal the number of findings the scan returned.
        EXPECT_EQ(history["ok"][0]["resource_count"], scanned["ok"].size());
    }
}

TEST(ProgramCloudProviders, AProviderAnsweringErrorsNeverGivesACleanScan) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.provider);
        fakes::FakeHttpServer fake;
        // No routes are scripted, so the token exchange, signed calls and listings all answer 500.
        fake.set_fallback(Reply::text("internal error", 500));
        CloudBridge bridge(fake);
        if (!bridge.seeded()) GTEST_SKIP() << "python3 with sqlite3 is needed to prepare the store";
        const auto saved = bridge.call("save_cloud_profile", {{"provider", c.provider}, {"name", "lab"}, {"credentials", c.good}});
        ASSERT_TRUE(saved.contains("ok")) << saved.dump();
        const auto scanned = bridge.scan(saved["ok"].get<std::string>());
        ASSERT_TRUE(scanned.contains("err")) << scanned.dump();
        EXPECT_NE(scanned["err"].get<std::string>().find("failed checks: "), std::string::npos) << scanned.dump();
        // A scan that ends in err leaves no history entry.
        EXPECT_TRUE(bridge.call("get_scan_history", json::object())["ok"].empty());
    }
}

}  // namespace
}  // namespace ovt::testing
