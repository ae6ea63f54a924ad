// The eighteen S3-compatible stores through the running program, against the
// signature-checking fake S3 service.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fakes/aws_fake.hpp"
#include "fakes/http_server.hpp"
#include "program_fixture.hpp"

namespace ovt::testing {
namespace {

// One provider as the program names it, with the label its connection texts begin with.
struct Store {
    std::string provider;
    std::string label;  // of the connection test's texts
    bool endpoint_entry;  // else the endpoint is typed into the account
};

// A function-local static, so every test and endpoints_file walk the same eighteen rows in the
// same order. Nine rows get their endpoint from the endpoints file and nine from the credentials.
const std::vector<Store>& stores() {
    static const std::vector<Store> all{
        {"minio", "MinIO", true},
        {"ceph", "Ceph RGW", true},
        {"storj", "Storj DCS", true},
        {"wasabi", "Wasabi", true},
        {"backblaze", "Backblaze B2", true},
        {"idrive", "IDrive e2", true},
        {"cloudian", "Cloudian", true},
        {"lyve", "Lyve Cloud", true},
        {"dreamhost", "DreamHost", true},
        {"s3compatible", "Generic S3-Compatible", false},
        {"flashblade", "Pure Storage FlashBlade", false},
        {"storagegrid", "StorageGRID", false},
        {"nutanix", "Nutanix Objects", false},
        {"greenlake", "HPE GreenLake", false},
        {"dell", "Dell ECS", false},
        {"scality", "Scality", false},
        {"qumulo", "Qumulo", false},
        {"hcp", "Hitachi HCP", false},
    };
    return all;
}

// Only the key id varies between calls: the secret is always "good/secret", so the fake accepts
// AKIDGOOD and refuses any other id. Stores without an endpoint entry carry the fake's base URL as
// "endpoint" inside the credentials.
std::string credentials(const Store& store, const std::string& base, const std::string& key) {
    nlohmann::json c{{"access_key", key}, {"secret_key", "good/secret"}};
    if (!store.endpoint_entry) c["endpoint"] = base;
    return c.dump();
}

// Maps each provider with endpoint_entry to base and returns the file's path for
// OVT_ENDPOINTS_FILE. Typed-endpoint providers are left out, so they can reach the fake only
// through their credentials.
std::string endpoints_file(const Installation& inst, const std::string& base) {
    nlohmann::json entries;
    for (const Store& s : stores())
        if (s.endpoint_entry) entries[s.provider] = base;
    return write_file(inst.dir / "endpoints.json", entries.dump()).string();
}

// Confines the scan to the one saved account, with demo mode, Kubernetes and AI runtime off, so
// only that store's checks run.
nlohmann::json scan_args(const std::string& account_id) {
    return {{"demoMode", false}, {"includeKubernetes", false}, {"includeAiRuntime", false},
            {"selectedAccounts", nlohmann::json::array({account_id})}};
}

TEST(ProgramS3Stores, AccountsAreTestedAndScannedIntoPricedFindingsAndHistory) {
    Installation inst;
    if (!inst.seeded) GTEST_SKIP() << "python3 with sqlite3 is needed to prepare the store";
    fakes::FakeAws aws;
    // Only this key pair is known to the fake; the AKIDWRONG calls below fail its signature check.
    aws.add_key("AKIDGOOD", "good/secret");
    // Each bucket gives one finding, so every id is distinct.
    fakes::FakeBucket empty{"empty-bucket", {}, "", 0, 1};
    // The four buckets are set before the bridge starts and are shared by all eighteen providers.
    // The check at the scan expects exactly four findings, one per bucket.
    fakes::FakeBucket unmanaged{"unmanaged", {}, "", 3, {}};
    fakes::FakeBucket uploads{"uploads", {}, "", 1, 1};
    uploads.uploads = 2;
    fakes::FakeBucket versions{"versions", {}, "", 1, 1};
    versions.versions = {1'500'000'000, 1'500'000'100};
    aws.set_buckets({empty, unmanaged, uploads, versions});
    // One bridge and one installation serve every provider, so saved profiles and scan history
    // accumulate across loop iterations.
    Bridge bridge(inst, {"OVT_ENDPOINTS_FILE=" + endpoints_file(inst, aws.base_url())});

    // Counts successful scans. After the k-th provider the history must hold exactly k entries,
    // which shows each scan adds one.
    std::size_t scans = 0;
    for (const Store& store : stores()) {
        SCOPED_TRACE(store.provider);
        const std::string good = credentials(store, aws.base_url(), "AKIDGOOD");
        // The "ok" value is the new account id, which the scan below selects.
        const auto saved =
            bridge.call("save_cloud_profile", {{"provider", store.provider}, {"name", "lab"}, {"credentials", good}});
        ASSERT_TRUE(saved.contains("ok")) << saved.dump();

        const auto passed = bridge.call("test_connection", {{"provider", store.provider}, {"credentials", good},
                                                            {"silent", true}});
        // The success text must match exactly, built from the provider's label.
        EXPECT_EQ(passed["ok"], store.label + " Connection Successful!") << passed.dump();
        const auto refused = bridge.call(
            "test_connection",
            {{"provider", store.provider}, {"credentials", credentials(store, aws.base_url(), "AKIDWRONG")},
             {"silent", true}});
        ASSERT_TRUE(refused.contains("err")) << refused.dump();
        const std::string why = refused["err"].get<std::string>();
        // The refusal must name the provider and also carry the fake's own failure text, so the
        // cause reaches the user.
        EXPECT_NE(why.find(store.label + " Auth Failed: "), std::string::npos) << why;
        EXPECT_NE(why.find("auth failed: service error"), std::string::npos) << why;

        // Runs with the good profile saved above; the wrong key was only tested and never saved.
        const auto scanned = bridge.call("run_scan", scan_args(saved["ok"].get<std::string>()));
        ASSERT_TRUE(scanned.contains("ok")) << scanned.dump();
        ++scans;
        // Four findings, each with a positive monthly cost, so every finding was priced.
        ASSERT_EQ(scanned["ok"].size(), 4u) << scanned.dump();
        for (const auto& f : scanned["ok"]) EXPECT_GT(f["estimated_monthly_cost"].get<double>(), 0.0) << f.dump();

        const auto history = bridge.call("get_scan_history", nlohmann::json::object());
        ASSERT_TRUE(history.contains("ok")) << history.dump();
        EXPECT_EQ(history["ok"].size(), scans) << history.dump();
    }
    EXPECT_TRUE(aws.rejected().size() >= stores().size());  // the wrong keys, and nothing else
    for (const auto& r : aws.rejected()) EXPECT_NE(r.find("InvalidClientTokenId"), std::string::npos) << r;
}

TEST(ProgramS3Stores, AStoreAnsweringErrorsNeverGivesACleanScan) {
    // One store of each kind of address: local, gateway, template entry, typed endpoint.
    for (const std::string provider : {"minio", "storj", "wasabi", "s3compatible"}) {
        // Each provider gets a fresh installation and server, so the empty history below belongs
        // to this provider alone.
        SCOPED_TRACE(provider);
        Installation inst;
        if (!inst.seeded) GTEST_SKIP() << "python3 with sqlite3 is needed to prepare the store";
        fakes::FakeHttpServer fake;
        // Every request, whatever its path, gets a 500 answer.
        fake.set_fallback(fakes::Reply::text("internal error", 500));
        Bridge bridge(inst, {"OVT_ENDPOINTS_FILE=" + endpoints_file(inst, fake.base_url())});
        // Linear lookup; all four names appear in stores(), so store is non-null before it is
        // dereferenced.
        const Store* store = nullptr;
        for (const Store& s : stores())
            if (s.provider == provider) store = &s;
        const auto saved = bridge.call("save_cloud_profile", {{"provider", provider}, {"name", "lab"},
                                                              {"credentials", credentials(*store, fake.base_url(), "AKIDGOOD")}});
        ASSERT_TRUE(saved.contains("ok")) << saved.dump();
        const auto scanned = bridge.call("run_scan", scan_args(saved["ok"].get<std::string>()));
        // A scan whose checks failed must end in an error that says so, not in an empty list of
        // findings.
        ASSERT_TRUE(scanned.contains("err")) << scanned.dump();
        EXPECT_NE(scanned["err"].get<std::string>().find("failed checks: "), std::string::npos) << scanned.dump();
        const auto history = bridge.call("get_scan_history", nlohmann::json::object());
        // A failed scan leaves no history entry.
        EXPECT_TRUE(history["ok"].empty()) << history.dump();
    }
}

}  // namespace
}  // namespace ovt::testing
