// DigitalOcean, Vultr, Linode, Akamai and Cloudflare accounts as the UI reaches them: through the
// program's --stdio-bridge, with OVT_ENDPOINTS_FILE naming a loopback fake.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "fakes/http_server.hpp"
#include "program_fixture.hpp"

namespace ovt::testing {
namespace {

using fakes::Reply;
using nlohmann::json;

// The five providers' endpoints at `fake`, over an installation of the test's own.
class EdgeBridge {
public:
    // inst_ is declared before bridge_, so the installation already exists when endpoints_file()
    // writes into its directory during this initializer list. Every proxy variable, in either
    // case, is given an empty value so that one inherited from the test's environment cannot route
    // requests to the loopback fake through a proxy.
    explicit EdgeBridge(const fakes::FakeHttpServer& fake)
        : bridge_(inst_, {"OVT_ENDPOINTS_FILE=" + endpoints_file(fake), "HTTP_PROXY=", "HTTPS_PROXY=", "ALL_PROXY=",
                          "NO_PROXY=", "http_proxy=", "https_proxy=", "all_proxy=", "no_proxy="}) {}

    json call(const std::string& cmd, const json& args) { return bridge_.call(cmd, args); }
    // Credentials go over as one string; for Cloudflare that string is itself JSON text, as
    // kCloudflareGood shows.
    json test_connection(std::string_view provider, std::string_view credentials) {
        return call("test_connection", {{"provider", provider}, {"credentials", credentials}, {"silent", true}});
    }
    // No account selection is sent, and Kubernetes and AI-runtime scanning are off; the first test
    // expects findings from all five saved accounts, so this scan covers every saved cloud
    // profile.
    json scan() {
        return call("run_scan", {{"demoMode", false}, {"includeKubernetes", false}, {"includeAiRuntime", false}});
    }

private:
    // All five provider keys point at the same base URL, so one fake serves every provider and
    // only the request paths tell them apart. Returns the path of the written file as a string for
    // OVT_ENDPOINTS_FILE.
    std::string endpoints_file(const fakes::FakeHttpServer& fake) {
        return write_file(inst_.dir / "endpoints.json", json{{"digitalocean", fake.base_url()},
                                                             {"vultr", fake.base_url()},
                                                             {"linode", fake.base_url()},
                                                             {"akamai", fake.base_url()},
                                                             {"cloudflare", fake.base_url()}}
                                                            .dump())
            .string();
    }

    // Must stay declared before bridge_: members are built in declaration order, and bridge_ needs
    // this directory.
    Installation inst_;
    Bridge bridge_;
};

// Every route answers only the bearer token "good"; any other token gets a JSON 401. Linode and
// Akamai share the /v4 routes, so both validate against /v4/profile and list /v4/linode/instances.
// The listed resources are idle on purpose: a droplet "off", a Vultr instance "stopped", a Linode
// "offline", and an R2 bucket with an old creation date.
void script_good_accounts(fakes::FakeHttpServer& fake) {
    auto guarded = [](json body) {
        return [body](const fakes::RecordedRequest& r) {
            if (r.header("Authorization") != "Bearer good") return Reply::json({{"id", "unauthorized"}}, 401);
            return Reply::json(body);
        };
    };
    fake.on("GET", "/v2/account", guarded({{"account", {{"status", "active"}}}}));
    fake.on("GET", "/v2/droplets",
            guarded({{"droplets",
                      {{{"id", 5}, {"name", "web"}, {"status", "off"}, {"size_slug", "s-1"}, {"region", {{"slug", "nyc1"}}}}}}}));
    fake.on("GET", "/v2/instances",
            guarded({{"instances", {{{"id", "vi"}, {"label", "box"}, {"status", "stopped"}, {"region", "ewr"}}}}}));
    fake.on("GET", "/v4/profile", guarded({{"username", "u"}}));
    fake.on("GET", "/client/v4/zones", guarded({{"result", json::array()}}));
    // The "acc" segment is the account_id from kCloudflareGood, so this listing only matches a
    // request made with those credentials.
    fake.on("GET", "/client/v4/accounts/acc/r2/buckets",
            guarded({{"result", {{"buckets", {{{"name", "logs"}, {"creation_date", "2020-01-01T00:00:00Z"}}}}}}}));
    fake.on("GET", "/v4/linode/instances",
            guarded({{"data",
                      {{{"id", 9}, {"label", "lin"}, {"status", "offline"}, {"region", "eu"},
                        {"specs", {{"disk", 1}, {"memory", 2048}}}}}}}));
}

// Cloudflare takes a token plus an account id; the id appears in the R2 bucket path, and the token
// must be "good" to pass the guard.
constexpr std::string_view kCloudflareGood = R"({"token":"good","account_id":"acc"})";

// Saves one profile per provider, each named "main"; Cloudflare gets the JSON credentials, the
// others the plain token "good".
void save_accounts(EdgeBridge& bridge) {
    for (const char* provider : {"digitalocean", "vultr", "linode", "akamai", "cloudflare"}) {
        const std::string credentials = provider == std::string_view("cloudflare") ? std::string(kCloudflareGood) : "good";
        auto saved =
            bridge.call("save_cloud_profile", {{"provider", provider}, {"name", "main"}, {"credentials", credentials}});
        EXPECT_TRUE(saved.contains("ok")) << saved.dump();
    }
}

TEST(EdgeProgram, SavesTestsAndScansAccountsThroughTheBridge) {
    fakes::FakeHttpServer fake;
    script_good_accounts(fake);
    EdgeBridge bridge(fake);

    save_accounts(bridge);
    EXPECT_EQ(bridge.test_connection("digitalocean", "good")["ok"], "DigitalOcean Connection Successful!");
    EXPECT_EQ(bridge.test_connection("digitalocean", "bad")["err"], "DigitalOcean Auth Failed");
    EXPECT_EQ(bridge.test_connection("vultr", "good")["ok"], "Vultr Connection Successful!");
    const auto refused = bridge.test_connection("vultr", "bad");
    ASSERT_TRUE(refused.contains("err")) << refused.dump();
    // Vultr's refusal wraps the HTTP client's own message, so only its start, which carries the
    // 401, is compared.
    EXPECT_TRUE(refused["err"].get<std::string>().starts_with("Vultr Auth Failed: HTTP status client error (401"))
        << refused.dump();
    EXPECT_EQ(bridge.test_connection("linode", "good")["ok"], "Linode Connection Successful!");
    EXPECT_TRUE(bridge.test_connection("linode", "bad")["err"].get<std::string>().starts_with("Linode Auth Failed: "));
    EXPECT_EQ(bridge.test_connection("akamai", "good")["ok"], "Akamai Connection Successful!");
    EXPECT_EQ(bridge.test_connection("akamai", "bad")["err"],
              "Akamai Auth Failed: Akamai authentication failed (status 401)");
    EXPECT_EQ(bridge.test_connection("cloudflare", kCloudflareGood)["ok"], "Cloudflare Connection Successful!");
    EXPECT_TRUE(bridge.test_connection("cloudflare", R"({"token":"bad","account_id":"acc"})")["err"]
                    .get<std::string>()
                    .starts_with("Cloudflare Auth Failed: "));

    const auto scan = bridge.scan();
    ASSERT_TRUE(scan.contains("ok")) << scan.dump();
    // The whole findings value is dumped and searched as text, so these checks do not depend on
    // where a field sits inside each finding.
    const std::string text = scan["ok"].dump();
    EXPECT_NE(text.find("Stopped Droplet: web (s-1)"), std::string::npos) << text;
    EXPECT_NE(text.find("Stopped: box"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("provider":"Linode")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("resource_type":"Akamai Instance")"), std::string::npos) << text;
    EXPECT_NE(text.find("Old R2 bucket without lifecycle usage signal"), std::string::npos) << text;

    const auto history = bridge.call("get_scan_history", json::object());
    ASSERT_TRUE(history.contains("ok")) << history.dump();
    // Exactly one entry: test_connection calls add no history, and this scan is the only one run
    // so far.
    ASSERT_EQ(history["ok"].size(), 1u) << history.dump();
    EXPECT_GT(history["ok"][0].value("total_waste", 0.0), 0.0) << history.dump();
}

TEST(EdgeProgram, AProviderAnswering500IsNeverACleanScan) {
    fakes::FakeHttpServer fake;
    auto failing = Reply::json({{"message", "internal error"}}, 500);
    failing.headers.push_back({"Retry-After", "0"});  // retried at once: the attempts, not the waits
    // Any route with no handler, including every validation route at this point, answers 500 with
    // Retry-After 0.
    fake.set_fallback(failing);
    EdgeBridge bridge(fake);
    save_accounts(bridge);
    EXPECT_TRUE(bridge.test_connection("vultr", "good").contains("err"));
    const auto scan = bridge.scan();
    ASSERT_TRUE(scan.contains("err")) << scan.dump();
    // Five failed checks matches one per provider: each account's validation fails, and no other
    // check of that provider is counted.
    EXPECT_NE(scan["err"].get<std::string>().find("failed checks: 5"), std::string::npos) << scan.dump();

    // Credentials accepted, every listing failing: failed checks, no clean result.
    fake.on("GET", "/v2/account", Reply::json({{"account", json::object()}}));
    // These handlers take precedence over the fallback and are unguarded, so any token passes;
    // /v2/droplets and the other listings stay unregistered and keep failing with 500.
    fake.on("GET", "/v2/instances", Reply::json({{"instances", json::array()}}));
    fake.on("GET", "/v4/profile", Reply::json({{"username", "u"}}));
    fake.on("GET", "/v4/linode/instances", Reply::json({{"data", json::array()}}));
    fake.on("GET", "/client/v4/zones", Reply::json({{"result", json::array()}}));
    const auto partial = bridge.scan();
    ASSERT_TRUE(partial.contains("ok")) << partial.dump();
    // Findings are empty because the listings that succeed return empty arrays and the rest fail.
    EXPECT_TRUE(partial["ok"].empty());
    const auto history = bridge.call("get_scan_history", json::object());
    // Still one entry: the earlier scan that returned err was not recorded, only this partial one.
    ASSERT_EQ(history["ok"].size(), 1u) << history.dump();
    // scan_meta is stored as a JSON string inside the history entry, so it is parsed again here.
    const auto meta = json::parse(history["ok"][0]["scan_meta"].get<std::string>());
    // Six DigitalOcean checks, five of Vultr's, Linode's and Akamai's, four of
    // Cloudflare's; the five validations, the instance listings (Linode and
    // Akamai list them twice) and the DNS scan succeed.
    EXPECT_EQ(meta["scan_checks_failed"], 25) << meta.dump();
    // 5 validations + 1 Vultr listing + 2 Linode listings + 2 Akamai listings + 1 DNS scan = 11.
    EXPECT_EQ(meta["scan_checks_succeeded"], 11) << meta.dump();
}

}  // namespace
}  // namespace ovt::testing
