// Azure and GCP accounts through the running program, against a loopback fake.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "crypto/encoding.hpp"
#include "crypto/rsa.hpp"
#include "fakes/http_server.hpp"
#include "program_fixture.hpp"
#include "providers/gcp_test_key.hpp"

namespace ovt::testing {
namespace {

using nlohmann::json;
using ovt::fakes::RecordedRequest;
using ovt::fakes::Reply;

// One provider under test: its key, good and bad credential JSON, the expected success message and
// the routes to install.
struct CloudCase {
    std::string provider, good, bad, success_text;
    std::function<void(ovt::fakes::FakeHttpServer&)> script;
};

// Good and bad credentials differ only in client_secret, which the token route checks.
std::string azure_creds(std::string secret) {
    return json{{"subscription_id", "sub-1"}, {"tenant_id", "tenant-1"}, {"client_id", "c"}, {"client_secret", secret}}.dump();
}

// Good and bad keys differ only in client_email; both are signed with the same private key, so the
// token route refuses the bad one by its issuer claim, not its signature.
std::string gcp_key(const ovt::fakes::FakeHttpServer& fake, std::string email) {
    return json{{"type", "service_account"}, {"project_id", "proj-1"}, {"private_key", ovt::gcp::testkey::kPrivateKey},
                {"client_email", email}, {"token_uri", fake.base_url() + "/token"}}
        .dump();
}

// Answers `body` to a request with the granted token, 401 otherwise.
ovt::fakes::Handler granted(json body) {
    // The exact header "Bearer granted" is the only one accepted; it is the token both token
    // routes issue.
    return [body](const RecordedRequest& r) {
        return r.header("Authorization") == "Bearer granted" ? Reply::json(body)
                                                             : Reply::json({{"error", {{"code", "Unauthorized"}}}}, 401);
    };
}

// Takes the fake only for its base URL, which goes into the gcp token_uri; the caller runs the
// scripts.
std::vector<CloudCase> cases(const ovt::fakes::FakeHttpServer& fake) {
    const std::string sub = "/subscriptions/sub-1/providers/";
    CloudCase azure{"azure", azure_creds("good"), azure_creds("bad"), "Azure Connection Successful!",
                    [sub](ovt::fakes::FakeHttpServer& f) {
                        // Unmatched azure requests answer an empty value list, so only the disk
                        // and IP routes return items.
                        f.set_fallback(Reply::json({{"value", json::array()}}));
                        // Token request: a form body containing "client_secret=good" gets the
                        // token, any other gets 401.
                        f.on("POST", "/tenant-1/oauth2/v2.0/token", [](const RecordedRequest& r) {
                            return r.body.find("client_secret=good") != std::string::npos
                                       ? Reply::json({{"access_token", "granted"}})
                                       : Reply::json({{"error", "invalid_client"}}, 401);
                        });
                        // An unattached 10 GB disk and a public IP with empty properties are the
                        // two items returned.
                        f.on("GET", sub + "Microsoft.Compute/disks",
                             granted({{"value", {{{"name", "d1"}, {"location", "eu"},
                                                  {"properties", {{"diskState", "Unattached"}, {"diskSizeGB", 10}}}}}}}));
                        f.on("GET", sub + "Microsoft.Network/publicIPAddresses",
                             granted({{"value", {{{"name", "ip1"}, {"location", "eu"}, {"properties", json::object()}}}}}));
                    }};
    CloudCase gcp{"gcp", gcp_key(fake, "sa@proj-1.iam.gserviceaccount.com"), gcp_key(fake, "revoked@proj-1.iam.gserviceaccount.com"),
                  "GCP Connection Successful!", [](ovt::fakes::FakeHttpServer& f) {
                      // Unmatched gcp requests answer an empty object.
                      f.set_fallback(Reply::json(json::object()));
                      f.on("POST", "/token", [](const RecordedRequest& r) {
                          // The assertion runs to the end of the body; +10 skips the ten
                          // characters of "assertion=".
                          const std::string jwt = r.body.substr(r.body.find("assertion=") + 10);
                          // A JWT is header.claims.signature; the first and last dots bound the
                          // claims, and everything before the last dot is the signed part.
                          const auto last = jwt.rfind('.'), first = jwt.find('.');
                          // An undecodable signature gives an empty optional, which makes
                          // signed_ok false.
                          const auto sig = ovt::crypto::base64url_decode(jwt.substr(last + 1));
                          const bool signed_ok =
                              sig && ovt::crypto::rsa_sha256_verify(ovt::gcp::testkey::kPublicKey, jwt.substr(0, last), *sig)
                                         .value_or(false);
                          // Claims come from the middle part; an undecodable part falls back to
                          // "{}", which carries no iss.
                          const auto claims = json::parse(
                              ovt::crypto::base64url_decode(jwt.substr(first + 1, last - first - 1)).value_or("{}"), nullptr, false);
                          // Both the signature and the issuer must match; the bad key's email
                          // differs, so it gets 401 with invalid_grant.
                          if (!signed_ok || claims.value("iss", "") != "sa@proj-1.iam.gserviceaccount.com")
                              return Reply::json({{"error", "invalid_grant"}}, 401);
                          return Reply::json({{"access_token", "granted"}});
                      });
                      // One disk in a zone and one reserved address in a region are the two items
                      // returned.
                      f.on("GET", "/compute/v1/projects/proj-1/aggregated/disks",
                           granted({{"items", {{"zones/us-east1-b", {{"disks", {{{"name", "d1"}}}}}}}}}));
                      f.on("GET", "/compute/v1/projects/proj-1/aggregated/addresses",
                           granted({{"items", {{"regions/us-east1", {{"addresses", {{{"name", "ip1"}, {"status", "RESERVED"}}}}}}}}}));
                  }};
    return {azure, gcp};
}

// All base endpoints share the fake's root, and only gcp_token carries the "/token" path.
std::string endpoints_file(const Installation& inst, const ovt::fakes::FakeHttpServer& fake) {
    json entries;
    for (const char* name : {"azure_login", "azure_management", "gcp_compute", "gcp_recommender", "gcp_storage", "gcp_container"})
        entries[name] = fake.base_url();
    entries["gcp_token"] = fake.base_url() + "/token";
    return write_file(inst.dir / "endpoints.json", entries.dump()).string();
}

json scan_args(const std::string& id) {
    return {{"demoMode", false}, {"includeKubernetes", false}, {"includeAiRuntime", false},
            {"selectedAccounts", json::array({id})}};
}

TEST(ProgramAzureGcp, AccountsAreTestedAndScannedIntoPricedFindingsAndHistory) {
    // Index 0 is azure and 1 is gcp, the order cases() returns.
    for (std::size_t i = 0; i < 2; ++i) {
        Installation inst;
        if (!inst.seeded) GTEST_SKIP() << "python3 with sqlite3 is needed to prepare the store";
        ovt::fakes::FakeHttpServer fake;
        // cases is rebuilt from this fake so the gcp token_uri names its port.
        const CloudCase c = cases(fake)[i];
        SCOPED_TRACE(c.provider);
        // Routes are added before the bridge is spawned.
        c.script(fake);
        Bridge bridge(inst, {"OVT_ENDPOINTS_FILE=" + endpoints_file(inst, fake)});

        const auto saved = bridge.call("save_cloud_profile", {{"provider", c.provider}, {"name", "lab"}, {"credentials", c.good}});
        ASSERT_TRUE(saved.contains("ok")) << saved.dump();
        const auto passed = bridge.call("test_connection", {{"provider", c.provider}, {"credentials", c.good}, {"silent", true}});
        EXPECT_EQ(passed["ok"], c.success_text) << passed.dump();
        const auto refused = bridge.call("test_connection", {{"provider", c.provider}, {"credentials", c.bad}, {"silent", true}});
        ASSERT_TRUE(refused.contains("err")) << refused.dump();
        // Only the "Auth Failed: " wording is checked here, not a status code.
        EXPECT_NE(refused["err"].get<std::string>().find("Auth Failed: "), std::string::npos) << refused.dump();

        const auto scanned = bridge.call("run_scan", scan_args(saved["ok"].get<std::string>()));
        ASSERT_TRUE(scanned.contains("ok")) << scanned.dump();
        // Two findings, one per item returned, each priced above zero.
        ASSERT_EQ(scanned["ok"].size(), 2u) << scanned.dump();
        for (const auto& f : scanned["ok"]) EXPECT_GT(f["estimated_monthly_cost"].get<double>(), 0.0) << f.dump();
        const auto history = bridge.call("get_scan_history", json::object());
        ASSERT_EQ(history["ok"].size(), 1u) << history.dump();
        EXPECT_EQ(history["ok"][0]["resource_count"], 2);
    }
}

TEST(ProgramAzureGcp, AProviderAnsweringErrorsNeverGivesACleanScan) {
    for (std::size_t i = 0; i < 2; ++i) {
        Installation inst;
        if (!inst.seeded) GTEST_SKIP() << "python3 with sqlite3 is needed to prepare the store";
        ovt::fakes::FakeHttpServer fake;
        const CloudCase c = cases(fake)[i];
        SCOPED_TRACE(c.provider);
        // The fallback is set without running the script, so even the token routes answer 500.
        fake.set_fallback(Reply::text("internal error", 500));
        Bridge bridge(inst, {"OVT_ENDPOINTS_FILE=" + endpoints_file(inst, fake)});
        const auto saved = bridge.call("save_cloud_profile", {{"provider", c.provider}, {"name", "lab"}, {"credentials", c.good}});
        ASSERT_TRUE(saved.contains("ok")) << saved.dump();
        const auto scanned = bridge.call("run_scan", scan_args(saved["ok"].get<std::string>()));
        ASSERT_TRUE(scanned.contains("err")) << scanned.dump();
        EXPECT_NE(scanned["err"].get<std::string>().find("failed checks: "), std::string::npos) << scanned.dump();
        // A failed scan leaves no history entry.
        EXPECT_TRUE(bridge.call("get_scan_history", json::object())["ok"].empty());
    }
}

}  // namespace
}  // namespace ovt::testing
