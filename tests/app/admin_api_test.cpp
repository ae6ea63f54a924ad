// The administration routes of the running program's local API: accounts,
// proxy profiles and their test through a real tinyproxy, channels, the
// trigger policy and webhooks with a signed test delivery; and every route of
// the program's own documents mounted.
#include <gtest/gtest.h>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "fakes/http_server.hpp"
#include "fakes/ports.hpp"
#include "fakes/proxy_peer.hpp"
#include "program_fixture.hpp"
#include "support/temp_dir.hpp"

// Tests the running program's local API end to end: SetUp builds an installation on a free
// loopback port, writes a known bearer token into its SQLite store through python3, and points the
// proxy test page and the account provider at two loopback fakes. It then starts the program
// headless with every proxy variable emptied and polls /status until the API answers. Each test
// sends JSON through call(), which adds the token, and checks masking, refusal texts, proxy
// routing and the webhook signature. TearDown stops the child with SIGTERM and expects it to exit
// within 20 seconds.
extern char** environ;

namespace ovt::testing::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kToken = "admin-token-0123456789abcdef";

// Finds python3 on PATH, runs it with the given arguments and the inherited environment, and waits
// for it; true only when it exited normally with status 0, so a spawn failure or a death by signal
// yields false.
bool run_python(const std::vector<std::string>& args) {
    std::vector<std::string> all{"python3"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The char pointers point into the strings held by all, which must outlive argv; the trailing
    // nullptr ends the list as posix_spawnp requires.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "python3", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// HMAC-SHA256 of data under key, written as lowercase hex with two digits per byte, so the 32-byte
// digest gives 64 characters, the form the webhook signature header carries after "sha256=".
std::string hmac_hex(const std::string& key, const std::string& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), out, &len);
    std::string hex;
    for (unsigned int i = 0; i < len; ++i) hex += fmt::format("{:02x}", out[i]);
    return hex;
}

// Status 0 with an empty body means the request failed before any answer. value() parses without
// throwing, so a non-JSON body becomes a discarded value and comparisons against it fail instead
// of aborting the test.
struct Answer {
    int status = 0;
    std::string body;
    json value() const { return json::parse(body, nullptr, false); }
};

// The program headless over an installation of its own, its local API on
// 127.0.0.1 with a known token, the proxy test page at a loopback fake.
class AdminProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(program())) GTEST_SKIP() << "program not built: " << program();
        // The port is passed to the installation so the program's API binds there; nothing else
        // should hold it.
        port_ = fakes::closed_port();
        inst_.emplace(std::to_string(port_));
        // seeded is false when the store could not be prepared; the test is skipped, not failed.
        if (!inst_->seeded) GTEST_SKIP() << "python3 with sqlite3 is needed to prepare the store";
        // Stores the token as api_access_token so the Bearer header of every call matches; INSERT
        // OR REPLACE overwrites any value already seeded.
        ASSERT_TRUE(run_python({"-c",
                                "import sqlite3, sys\n"
                                "c = sqlite3.connect(sys.argv[1])\n"
                                "c.execute('INSERT OR REPLACE INTO settings VALUES (?, ?)', ('api_access_token', sys.argv[2]))\n"
                                "c.commit()\n",
                                inst_->db_file().string(), kToken}));
        // Any request to the target fake gets the text "page", so both proxied and direct tests
        // reach a page that answers.
        target_.set_fallback(fakes::Reply::text("page"));
        // Every request to the provider fake is refused with 401, so the account connection test
        // always reports failure.
        cloud_.set_fallback(fakes::Reply::json({{"error", "invalid_client"}, {"error_description", "bad secret"}}, 401));
        const fs::path endpoints = write_file(inst_->dir / "endpoints.json",
                                              json{{"proxy_test_target", target_.base_url()},
                                                   {"azure_login", cloud_.base_url()},
                                                   {"azure_management", cloud_.base_url()}}
                                                  .dump());
        // The proxy variables are set empty so the test runner's own proxy settings cannot route
        // the child's traffic; only proxies configured through the API apply.
        child_ = spawn({"--headless"}, with_env({"OVT_ENDPOINTS_FILE=" + endpoints.string(), "HTTP_PROXY=",
                                                 "HTTPS_PROXY=", "ALL_PROXY=", "NO_PROXY=", "http_proxy=",
                                                 "https_proxy=", "all_proxy=", "no_proxy="}));
        // Polls every 50 ms for at most 30 seconds and returns on the first 200; otherwise the
        // test fails with the program's log attached.
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < until) {
            if (call("GET", "/status").status == 200) return;
            std::this_thread::sleep_for(50ms);
        }
        FAIL() << "the local API did not come up\n" << read_file(inst_->log);
    }

    void TearDown() override {
        // A pid of zero or less means no child was spawned, as after a skip in SetUp, so there is
        // nothing to stop.
        if (child_.pid <= 0) return;
        ::kill(child_.pid, SIGTERM);
        EXPECT_TRUE(wait_exit(child_.pid, 20s)) << "did not exit after SIGTERM";
        ::close(child_.out_fd);
    }

    std::vector<std::string> with_env(std::vector<std::string> extra) const {
        auto env = inst_->env();
        env.insert(env.end(), extra.begin(), extra.end());
        return env;
    }

    // Opens a new client per request. GET, DELETE and PATCH are sent as named, and every other
    // method is sent as POST. DELETE carries a body only when one is given.
    Answer call(const std::string& method, const std::string& path, const std::optional<std::string>& body = std::nullopt,
                const std::string& content_type = "application/json") const {
        httplib::Client client("127.0.0.1", port_);
        client.set_connection_timeout(5s);
        // The long read timeout covers routes that make outbound requests before answering, such
        // as the account and proxy tests.
        client.set_read_timeout(60s);
        httplib::Headers headers{{"Authorization", std::string("Bearer ") + kToken}};
        httplib::Result r = [&] {
            const std::string b = body.value_or("");
            if (method == "GET") return client.Get(path, headers);
            if (method == "DELETE") return body ? client.Delete(path, headers, b, content_type) : client.Delete(path, headers);
            if (method == "PATCH") return client.Patch(path, headers, b, content_type);
            return client.Post(path, headers, b, content_type);
        }();
        if (!r) return {};
        return {r->status, r->body};
    }

    Answer call(const std::string& method, const std::string& path, const json& body) const {
        return call(method, path, std::optional<std::string>(body.dump()));
    }

    static json error(std::string text) { return json{{"error", std::move(text)}}; }

    int port_ = 0;
    std::optional<Installation> inst_;
    fakes::FakeHttpServer target_;
    fakes::FakeHttpServer cloud_;  // the provider of the account test, refusing every credential
    Child child_;
};

TEST_F(AdminProgram, AccountsProxiesChannelsAndPolicy) {
    // Accounts: masked credentials, refusals.
    const json creds = {{"client_id", "app-1"}, {"client_secret", "0123456789abcdef"}, {"tenant_id", "t-1"},
                        {"subscription_id", "s-1"}, {"password", "hunter2"}};
    // The provider is sent padded and mixed-case, and the listing below shows it trimmed and
    // lowercased; credentials travel as a JSON string. Masking keeps the first 3 and last 2
    // characters of the 16-character secret ("012***ef") and replaces the password entirely.
    Answer a = call("POST", "/v1/cloud-accounts", json{{"provider", " Azure "}, {"name", "Prod"}, {"credentials", creds.dump()}});
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.value()["credentials_masked"],
              json({{"client_id", "app-1"}, {"client_secret", "012***ef"}, {"tenant_id", "t-1"},
                    {"subscription_id", "s-1"}, {"password", "***"}}));
    EXPECT_EQ(a.body.find("0123456789abcdef"), std::string::npos);
    const std::string account_id = a.value()["id"];
    // The plain account listing carries only id, provider and name, never credentials.
    EXPECT_EQ(call("GET", "/v1/accounts").value(),
              json::array({json{{"id", account_id}, {"provider", "azure"}, {"name", "Prod"}}}));
    EXPECT_EQ(call("GET", "/v1/cloud-accounts/" + account_id).value(), a.value());
    Answer refused = call("POST", "/v1/cloud-accounts", json{{"provider", "aws"}, {"name", "x"}, {"credentials", "{}"}});
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.value(), error("AWS accounts must be managed via local AWS profile flows."));
    // A name of only whitespace counts as empty and is refused.
    refused = call("PATCH", "/v1/cloud-accounts/" + account_id, json{{"name", " "}});
    EXPECT_EQ(refused.value(), error("name cannot be empty."));
    EXPECT_EQ(call("GET", "/v1/cloud-accounts/nope").status, 404);
    // The connection test runs the provider's registered check, refused by the fake.
    Answer tested = call("POST", "/v1/cloud-accounts/test",
                         json{{"provider", "azure"}, {"credentials", creds.dump()}, {"proxy_profile_id", "__direct__"}});
    ASSERT_EQ(tested.status, 200) << tested.body;
    EXPECT_EQ(tested.value()["ok"], false) << tested.body;
    EXPECT_EQ(tested.value()["provider"], "azure");
    EXPECT_GE(cloud_.request_count(), 1u) << "the check never reached the provider: " << tested.body;

    // Proxy profiles: password never answered, references cleared on delete.
    Answer p = call("POST", "/v1/proxies",
                    json{{"name", "corp"}, {"protocol", " HTTP "}, {"host", "127.0.0.1"}, {"port", 3128},
                         {"auth_username", "u"}, {"auth_password", "proxy-pass-123"}});
    ASSERT_EQ(p.status, 200) << p.body;
    EXPECT_EQ(p.value()["has_auth_password"], true);
    EXPECT_EQ(p.body.find("proxy-pass-123"), std::string::npos);
    const std::string proxy_id = p.value()["id"];
    Answer bad = call("POST", "/v1/proxies", json{{"name", "x"}, {"protocol", "ftp"}, {"host", ""}, {"port", 0}});
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.value(), error("Unsupported proxy protocol."));
    // Links the account to the proxy so that deleting the profile below must clear the account's
    // reference to null.
    ASSERT_EQ(call("PATCH", "/v1/cloud-accounts/" + account_id, json{{"proxy_profile_id", proxy_id}}).status, 200);
    EXPECT_EQ(call("DELETE", "/v1/proxies/" + proxy_id).body, R"({"id":")" + proxy_id + R"(","status":"deleted"})");
    EXPECT_TRUE(call("GET", "/v1/cloud-accounts/" + account_id).value()["proxy_profile_id"].is_null());
    EXPECT_EQ(call("GET", "/v1/proxies").body, "[]");

    // Channels: config masked, stored in full.
    Answer ch = call("POST", "/v1/notifications/channels",
                     json{{"name", "Ops"}, {"method", "telegram"},
                          {"config", json{{"token", "123456:ABCDEFGHIJKLMNOPQRSTUVWXYZ012345678"}, {"chat_id", "-100"}}.dump()}});
    ASSERT_EQ(ch.status, 200) << ch.body;
    EXPECT_EQ(json::parse(ch.value()["config"].get<std::string>()), json({{"token", "123***78"}, {"chat_id", "-100"}}));
    EXPECT_EQ(call("POST", "/v1/notifications/channels", json{{"name", "x"}, {"method", "pager"}, {"config", "{}"}}).value(),
              error("unsupported notification method."));
    const std::string channel_id = ch.value()["id"];
    // "waste_found" is accepted and comes back as "waste_only", not refused.
    EXPECT_EQ(call("PATCH", "/v1/notifications/channels/" + channel_id, json{{"trigger_mode", "waste_found"}})
                  .value()["trigger_mode"],
              "waste_only");
    EXPECT_EQ(call("GET", "/v1/notifications/channels").value().size(), 1u);

    // The trigger policy.
    EXPECT_EQ(call("PATCH", "/v1/notifications/policy", json{{"notification_trigger_mode", "inherit"}}).value(),
              error("notification_trigger_mode must be scan_complete or waste_only."));
    EXPECT_EQ(call("PATCH", "/v1/notifications/policy", json{{"notification_trigger_mode", " Scan_Complete "}}).body,
              R"({"notification_trigger_mode":"scan_complete"})");
    EXPECT_EQ(call("GET", "/v1/notifications/policy").body, R"({"notification_trigger_mode":"scan_complete"})");
}

TEST_F(AdminProgram, ProxyTestThroughTinyproxy) {
    if (!fakes::ProxyPeer::program(fakes::ProxyPeer::Kind::Tinyproxy)) GTEST_SKIP() << "tinyproxy is not installed";
    // This proxy demands basic credentials, so the test passes only if the stored profile password
    // is sent.
    fakes::ProxyPeer proxy(fakes::ProxyPeer::Kind::Tinyproxy, {.user = "puser", .password = "ppass-secret"});
    Answer p = call("POST", "/v1/proxies",
                    json{{"name", "tiny"}, {"protocol", "http"}, {"host", "127.0.0.1"}, {"port", proxy.port()},
                         {"auth_username", "puser"}, {"auth_password", "ppass-secret"}});
    ASSERT_EQ(p.status, 200) << p.body;

    // A profile id is given alongside proxy_mode "none", and the answer reports mode custom with
    // the profile's endpoint, so the profile takes precedence.
    Answer t = call("POST", "/v1/proxies/test", json{{"proxy_profile_id", p.value()["id"]}, {"proxy_mode", "none"}});
    ASSERT_EQ(t.status, 200) << t.body;
    const json answer = t.value();
    EXPECT_EQ(answer["ok"], true) << t.body << "\n" << proxy.output();
    EXPECT_EQ(answer["proxy_mode"], "custom");
    EXPECT_EQ(answer["proxy_endpoint"], fmt::format("http://127.0.0.1:{}", proxy.port()));
    EXPECT_TRUE(answer["message"].get<std::string>().starts_with("Proxy test passed. mode=custom")) << t.body;
    EXPECT_NE(answer["message"].get<std::string>().find("status=200"), std::string::npos) << t.body;
    EXPECT_EQ(t.body.find("ppass-secret"), std::string::npos);
    // The page was reached through the proxy.
    auto seen = target_.last_request();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->method, "HEAD");
    EXPECT_NE(seen->header("Via").value_or("").find("tinyproxy"), std::string::npos);
    EXPECT_EQ(read_file(inst_->log).find("ppass-secret"), std::string::npos);

    // A direct test reaches the page without the proxy; a refused proxy fails at the precheck.
    target_.clear_requests();
    // An empty body means a direct test: the endpoint is reported as "-" and the page sees no Via
    // header.
    t = call("POST", "/v1/proxies/test", json::object());
    EXPECT_EQ(t.value()["ok"], true) << t.body;
    EXPECT_EQ(t.value()["proxy_endpoint"], "-");
    ASSERT_TRUE(target_.last_request());
    EXPECT_FALSE(target_.last_request()->header("Via"));
    // A proxy on a port with no listener fails at the proxy_connect stage before any page request
    // is made.
    t = call("POST", "/v1/proxies/test",
             json{{"proxy_mode", "custom"}, {"proxy_url", fmt::format("http://127.0.0.1:{}", fakes::closed_port())}});
    EXPECT_EQ(t.value()["ok"], false);
    EXPECT_NE(t.value()["message"].get<std::string>().find("Stage: proxy_connect | Reason: proxy_unreachable"),
              std::string::npos)
        << t.body;
    EXPECT_EQ(call("POST", "/v1/proxies/test", json{{"proxy_mode", "custom"}}).value(),
              error("proxy_url is required when proxy_mode=custom."));
    // An empty profile id is looked up and not found, rather than treated as absent.
    EXPECT_EQ(call("POST", "/v1/proxies/test", json{{"proxy_profile_id", ""}}).value(), error("proxy profile id not found"));
}

TEST_F(AdminProgram, WebhookTestIsSignedAndTakesTheGlobalProxyRoute) {
    if (!fakes::ProxyPeer::program(fakes::ProxyPeer::Kind::Tinyproxy)) GTEST_SKIP() << "tinyproxy is not installed";
    fakes::ProxyPeer proxy(fakes::ProxyPeer::Kind::Tinyproxy);
    fakes::FakeHttpServer sink;
    sink.on("POST", "/hooks/abc-token", fakes::Reply::text("ok", 202));
    // The proxy is set globally, not on the webhook, so the delivery must pick up the network
    // setting on its own.
    ASSERT_EQ(call("PATCH", "/v1/settings/network", json{{"proxy_mode", "custom"}, {"proxy_url", proxy.url()}}).status, 200);

    // The secret is trimmed, so the signature below is computed with "sign-key-1".
    Answer w = call("POST", "/v1/webhooks", json{{"url", sink.url("/hooks/abc-token")}, {"secret", " sign-key-1 "}});
    ASSERT_EQ(w.status, 200) << w.body;
    EXPECT_EQ(w.value()["url"], sink.base_url() + "/***");
    EXPECT_EQ(w.value()["has_secret"], true);
    EXPECT_TRUE(w.value()["secret"].is_null());
    EXPECT_EQ(w.body.find("abc-token"), std::string::npos);
    EXPECT_EQ(call("GET", "/v1/webhooks").body.find("sign-key-1"), std::string::npos);

    Answer t = call("POST", "/v1/webhooks/" + w.value()["id"].get<std::string>() + "/test");
    ASSERT_EQ(t.status, 200) << t.body;
    EXPECT_EQ(t.body, R"({"ok":true,"status":202})");
    auto got = sink.last_request();
    ASSERT_TRUE(got);
    EXPECT_NE(got->header("Via").value_or("").find("tinyproxy"), std::string::npos) << "not sent through the proxy";
    // The body embeds the timestamp header unquoted, and the signature is the hex HMAC over
    // "timestamp.body" prefixed with "sha256=".
    const std::string ts = got->header("X-OVT-Timestamp").value_or("");
    EXPECT_EQ(got->header("X-OVT-Event"), "webhook.test");
    EXPECT_EQ(got->body, R"({"event":"webhook.test","message":"Orvanta Hub webhook test","timestamp":)" + ts + "}");
    EXPECT_EQ(got->header("X-OVT-Signature"), "sha256=" + hmac_hex("sign-key-1", ts + "." + got->body));

    EXPECT_EQ(call("POST", "/v1/webhooks", json{{"url", "HTTP://x"}}).value(),
              error("webhook url must start with http:// or https://"));
    EXPECT_EQ(call("POST", "/v1/webhooks/nothing/test").value(), error("webhook id not found"));
    EXPECT_EQ(call("DELETE", "/v1/webhooks/" + w.value()["id"].get<std::string>()).status, 200);
    EXPECT_EQ(call("GET", "/v1/webhooks").body, "[]");
}

// Every route the program's OpenAPI and capability documents name is
// mounted: an unmounted one answers 404 with an empty body.
TEST_F(AdminProgram, NoDocumentedRouteIsUnmounted) {
    // A set, so a route named by both documents is requested only once.
    std::set<std::pair<std::string, std::string>> routes;
    // Each documented path goes through concrete_route_path before it is requested.
    const auto concrete = [](const std::string& path) { return concrete_route_path(path); };
    const json openapi = call("GET", "/v1/openapi.json").value();
    ASSERT_TRUE(openapi.contains("paths")) << openapi.dump();
    for (const auto& [path, methods] : openapi["paths"].items())
        for (const auto& [method, op] : methods.items()) {
            // OpenAPI keys methods in lowercase; uppercasing them matches the "METHOD path" form
            // used by the capability document.
            std::string upper = method;
            for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            routes.emplace(upper, concrete(path));
        }
    const json capabilities = call("GET", "/v1/meta/capabilities").value();
    ASSERT_TRUE(capabilities.contains("groups")) << capabilities.dump();
    for (const auto& group : capabilities["groups"])
        for (const auto& route : group["routes"]) {
            const std::string text = route.get<std::string>();
            // Each capability entry is split at its first space into method and path.
            const auto space = text.find(' ');
            routes.emplace(text.substr(0, space), concrete(text.substr(space + 1)));
        }
    // Guards against a document that parsed but listed almost nothing, which would let the check
    // pass vacuously.
    ASSERT_GT(routes.size(), 40u);

    std::vector<std::string> unmounted;
    for (const auto& [method, path] : routes) {
        // A body the readers refuse before any handler acts.
        const Answer r = method == "GET" ? call("GET", path) : call(method, path, std::optional<std::string>(""), "text/plain");
        // Only a 404 with an empty body counts as unmounted; a 404 that a handler produces, like
        // the missing account above, is not counted as long as it carries a body.
        if (r.status == 404 && r.body.empty()) unmounted.push_back(method + " " + path);
    }
    EXPECT_TRUE(unmounted.empty()) << "routes still unmounted:\n" << fmt::format("{}", fmt::join(unmounted, "\n"));
}

}  // namespace
}  // namespace ovt::testing::app
