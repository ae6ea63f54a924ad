// DigitalOcean, Vultr, Linode, Akamai and Cloudflare accounts as the UI reaches them: through the
// program's --stdio-bridge, with OVT_ENDPOINTS_FILE naming a loopback fake.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>

#include "fakes/http_server.hpp"
#include "platform/process.hpp"
#include "proxy/proxy_runtime.hpp"
#include "store/init.hpp"
#include "store/settings.hpp"
#include "support/temp_dir.hpp"
#include "util/text.hpp"

namespace ovt::providers {
namespace {

using fakes::Reply;
using nlohmann::json;

// The program is found in OVT_TEST_BINARY_DIR, or in the current directory when that is unset. The
// tests skip when the file does not exist.
std::filesystem::path program() {
    const char* dir = std::getenv("OVT_TEST_BINARY_DIR");
    return std::filesystem::path(dir ? dir : ".") / "orvanta-hub";
}

// Prepares a temporary data store, an endpoints file and a child environment once. Each call then
// starts a fresh program process that answers a single bridge command.
class Bridge {
public:
    explicit Bridge(const fakes::FakeHttpServer& fake) {
        const auto store = dir_ / "data" / "com.orvanta.hub";
        std::filesystem::create_directories(store);
        // The store directory's permissions are replaced with owner-only access.
        std::filesystem::permissions(store, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
        // The database and its bind-host and port settings are written before any program run, so
        // every child process finds them.
        auto pool = db::init_db(store / "ovt_pro.db");
        EXPECT_TRUE(pool) << pool.error();
        EXPECT_TRUE(db::save_setting(*pool, "api_bind_host", "127.0.0.1"));
        EXPECT_TRUE(db::save_setting(*pool, "api_port", "0"));
        const auto endpoints = dir_ / "endpoints.json";
        // Every provider name maps to the same fake. The fake tells providers apart only by
        // request path.
        testing::write_file(endpoints,
                            json{{"digitalocean", fake.base_url()},
                                 {"vultr", fake.base_url()},
                                 {"linode", fake.base_url()},
                                 {"akamai", fake.base_url()},
                                 {"cloudflare", fake.base_url()}}.dump());
        env_ = platform::child_environment();
        // Data, home and log paths point into the temporary directory so runs never touch the
        // user's own files.
        env_["XDG_DATA_HOME"] = (dir_ / "data").string();
        env_["HOME"] = (dir_ / "home").string();
        env_["OVT_LOG_PATH"] = (dir_ / "ovt.log").string();
        env_["OVT_ENDPOINTS_FILE"] = endpoints.string();
        // The empty display variables and the removed proxy variables keep the child from using a
        // display or a proxy, so requests go straight to the loopback fake.
        env_["DISPLAY"] = "";
        env_["WAYLAND_DISPLAY"] = "";
        for (auto name : proxy_runtime::kProxyEnvVariables) env_.erase(std::string(name));
    }

    // One command in a program run of its own; the "ok" or "err" member.
    json call(std::string_view cmd, const json& args) {
        platform::ProcessOptions options;
        options.environment = env_;
        // A single newline-terminated request line with id 1.
        options.stdin_data = json{{"id", 1}, {"cmd", cmd}, {"args", args}}.dump() + "\n";
        options.deadline = std::chrono::seconds(90);
        auto run = platform::run_process({program().string(), "--stdio-bridge"}, options);
        EXPECT_TRUE(run) << run.error();
        if (!run) return {};
        EXPECT_EQ(run->exit_code, 0) << run->stderr_text;
        // Stdout may contain other lines. Parsing without exceptions marks non-JSON lines as
        // discarded, and the first parsed object that has an "id" is taken as the answer.
        for (const auto& line : text::split(run->stdout_text, '\n')) {
            const auto parsed = json::parse(line, nullptr, false);
            if (!parsed.is_discarded() && parsed.contains("id")) return parsed;
        }
        // When no line qualifies, the test fails and an empty JSON value is returned, so later
        // lookups find neither "ok" nor "err".
        ADD_FAILURE() << "no answer: " << run->stdout_text;
        return {};
    }

    json test_connection(std::string_view provider, std::string_view credentials) {
        return call("test_connection", {{"provider", provider}, {"credentials", credentials}, {"silent", true}});
    }
    json scan() {
        return call("run_scan", {{"demoMode", false}, {"includeKubernetes", false}, {"includeAiRuntime", false}});
    }

private:
    testing::TempDir dir_;
    std::map<std::string, std::string> env_;
};

void script_good_accounts(fakes::FakeHttpServer& fake) {
    // Wraps each reply body so that only "Bearer good" receives it. Any other authorization gets a
    // 401 with an "unauthorized" body.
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
    fake.on("GET", "/client/v4/accounts/acc/r2/buckets",
            guarded({{"result", {{"buckets", {{{"name", "logs"}, {"creation_date", "2020-01-01T00:00:00Z"}}}}}}}));
    fake.on("GET", "/v4/linode/instances",
            guarded({{"data",
                      {{{"id", 9}, {"label", "lin"}, {"status", "offline"}, {"region", "eu"},
                        {"specs", {{"disk", 1}, {"memory", 2048}}}}}}}));
}

// Cloudflare credentials are a JSON object. Its account_id "acc" matches the account segment of
// the scripted bucket path.
constexpr std::string_view kCloudflareGood = R"({"token":"good","account_id":"acc"})";

void save_accounts(Bridge& bridge) {
    for (const char* provider : {"digitalocean", "vultr", "linode", "akamai", "cloudflare"}) {
        // Cloudflare gets the JSON credentials and every other provider gets the plain token
        // "good".
        const std::string credentials = provider == std::string_view("cloudflare") ? std::string(kCloudflareGood) : "good";
        auto saved =
            bridge.call("save_cloud_profile", {{"provider", provider}, {"name", "main"}, {"credentials", credentials}});
        EXPECT_TRUE(saved.contains("ok")) << saved.dump();
    }
}

TEST(EdgeProgram, SavesTestsAndScansAccountsThroughTheBridge) {
    if (!std::filesystem::exists(program())) GTEST_SKIP() << "the program is not built";
    fakes::FakeHttpServer fake;
    script_good_accounts(fake);
    Bridge bridge(fake);

    save_accounts(bridge);
    // DigitalOcean's refusal text is compared exactly. For the other providers only a prefix is
    // checked, because their error details follow it.
    EXPECT_EQ(bridge.test_connection("digitalocean", "good")["ok"], "DigitalOcean Connection Successful!");
    EXPECT_EQ(bridge.test_connection("digitalocean", "bad")["err"], "DigitalOcean Auth Failed");
    EXPECT_EQ(bridge.test_connection("vultr", "good")["ok"], "Vultr Connection Successful!");
    const auto refused = bridge.test_connection("vultr", "bad");
    ASSERT_TRUE(refused.contains("err")) << refused.dump();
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

    // The scan covers every saved account. The findings are checked as substrings of the
    // serialized result.
    const auto scan = bridge.scan();
    ASSERT_TRUE(scan.contains("ok")) << scan.dump();
    const std::string text = scan["ok"].dump();
    EXPECT_NE(text.find("Stopped Droplet: web (s-1)"), std::string::npos) << text;
    EXPECT_NE(text.find("Stopped: box"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("provider":"Linode")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("resource_type":"Akamai Instance")"), std::string::npos) << text;
    EXPECT_NE(text.find("Old R2 bucket without lifecycle usage signal"), std::string::npos) << text;

    const auto history = bridge.call("get_scan_history", json::object());
    ASSERT_TRUE(history.contains("ok")) << history.dump();
    // The successful scan is recorded once in the history, with a positive total_waste.
    ASSERT_EQ(history["ok"].size(), 1u) << history.dump();
    EXPECT_GT(history["ok"][0].value("total_waste", 0.0), 0.0) << history.dump();
}

TEST(EdgeProgram, AProviderAnswering500IsNeverACleanScan) {
    if (!std::filesystem::exists(program())) GTEST_SKIP() << "the program is not built";
    fakes::FakeHttpServer fake;
    // Every path answers 500, so both the connection tests and the scan must report errors.
    fake.set_fallback(Reply::json({{"message", "internal error"}}, 500));
    Bridge bridge(fake);
    save_accounts(bridge);
    EXPECT_TRUE(bridge.test_connection("vultr", "good").contains("err"));
    const auto scan = bridge.scan();
    ASSERT_TRUE(scan.contains("err")) << scan.dump();
    // The scan error text includes the count of failed checks.
    EXPECT_NE(scan["err"].get<std::string>().find("failed checks: 5"), std::string::npos) << scan.dump();

    // Credentials accepted, every listing failing: failed checks, no clean result.
    fake.on("GET", "/v2/account", Reply::json({{"account", json::object()}}));
    fake.on("GET", "/v2/instances", Reply::json({{"instances", json::array()}}));
    fake.on("GET", "/v4/profile", Reply::json({{"username", "u"}}));
    fake.on("GET", "/v4/linode/instances", Reply::json({{"data", json::array()}}));
    fake.on("GET", "/client/v4/zones", Reply::json({{"result", json::array()}}));
    const auto partial = bridge.scan();
    // A scan whose checks failed but whose accounts validated returns an empty "ok" list. The
    // check counts in scan_meta tell it apart from a clean scan.
    ASSERT_TRUE(partial.contains("ok")) << partial.dump();
    EXPECT_TRUE(partial["ok"].empty());
    const auto history = bridge.call("get_scan_history", json::object());
    ASSERT_EQ(history["ok"].size(), 1u) << history.dump();
    // The history entry stores scan_meta as a JSON string, so it is parsed again here.
    const auto meta = json::parse(history["ok"][0]["scan_meta"].get<std::string>());
    // Six DigitalOcean checks, five of Vultr's, Linode's and Akamai's, four of
    // Cloudflare's; the five validations, the instance listings (Linode and
    // Akamai list them twice) and the DNS scan succeed.
    EXPECT_EQ(meta["scan_checks_failed"], 25) << meta.dump();
    EXPECT_EQ(meta["scan_checks_succeeded"], 11) << meta.dump();
}

}  // namespace
}  // namespace ovt::providers
