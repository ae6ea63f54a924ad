#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "api/bind_host.hpp"
#include "api/routes/settings.hpp"
#include "api_fixture.hpp"
#include "store/settings.hpp"

namespace ovt::testing {
namespace {

struct PatchCase {
    std::string body;
    int status;
    std::string answer;  // whole body on success or the error message
};

class SettingsTest : public ApiTest {
protected:
    void expect_patch(const std::string& path, const PatchCase& c) {
        auto r = call("PATCH", path, c.body);
        EXPECT_EQ(r.status, c.status) << path << " " << c.body << " -> " << r.body;
        if (c.status == 200) EXPECT_EQ(r.body, c.answer) << c.body;
        else EXPECT_EQ(r.body, nlohmann::json({{"error", c.answer}}).dump()) << c.body;
    }
};

TEST_F(SettingsTest, GeneralDefaultsAndStoredValues) {
    EXPECT_EQ(call("GET", "/v1/settings/general").body,
              R"({"api_timeout_seconds":10,"currency":"USD","notification_trigger_mode":""})");
    struct Stored {
        std::string timeout;
        std::string currency;
        std::string expected;
    };
    for (const auto& s : std::vector<Stored>{
             {" 30", "  eur ", R"({"api_timeout_seconds":10,"currency":"eur","notification_trigger_mode":""})"},
             {"30x", "   ", R"({"api_timeout_seconds":10,"currency":"USD","notification_trigger_mode":""})"},
             {"+30", "GBP", R"({"api_timeout_seconds":30,"currency":"GBP","notification_trigger_mode":""})"},
             {"-3", "GBP", R"({"api_timeout_seconds":10,"currency":"GBP","notification_trigger_mode":""})"},
         }) {
        put_setting("api_timeout", s.timeout);
        put_setting("currency", s.currency);
        EXPECT_EQ(call("GET", "/v1/settings/general").body, s.expected) << s.timeout;
    }
}

TEST_F(SettingsTest, GeneralPatch) {
    const std::string none = "At least one settings field must be provided.";
    const std::vector<PatchCase> cases = {
        {"{}", 400, none},
        {R"({"currency":null})", 400, none},
        {R"({"other":1})", 400, none},
        {R"({"currency":" eur "})", 200,
         R"({"api_timeout_seconds":10,"currency":"EUR","notification_trigger_mode":""})"},
        {R"({"currency":"ABCDEFGH"})", 200,
         R"({"api_timeout_seconds":10,"currency":"ABCDEFGH","notification_trigger_mode":""})"},
        {R"({"currency":"ABCDEFGHI"})", 400, "currency must be 1-8 characters."},
        {R"({"currency":"€€€"})", 400, "currency must be 1-8 characters."},  // 3 characters, 9 bytes
        {R"({"currency":"  "})", 400, "currency must be 1-8 characters."},
        {R"({"api_timeout_seconds":1})", 200,
         R"({"api_timeout_seconds":1,"currency":"ABCDEFGH","notification_trigger_mode":""})"},
        {R"({"api_timeout_seconds":600})", 200,
         R"({"api_timeout_seconds":600,"currency":"ABCDEFGH","notification_trigger_mode":""})"},
        {R"({"api_timeout_seconds":0})", 400, "api_timeout_seconds must be between 1 and 600."},
        {R"({"api_timeout_seconds":601})", 400, "api_timeout_seconds must be between 1 and 600."},
        {R"({"notification_trigger_mode":" Waste_Only "})", 200,
         R"({"api_timeout_seconds":600,"currency":"ABCDEFGH","notification_trigger_mode":"waste_only"})"},
        {R"({"notification_trigger_mode":"waste_found"})", 400,
         "notification_trigger_mode must be scan_complete or waste_only."},
        {R"({"notification_trigger_mode":""})", 400, "notification_trigger_mode must be scan_complete or waste_only."},
        // A refused change writes nothing: the currency stays as it was when the time-out is refused.
        {R"({"currency":"GBP","api_timeout_seconds":0})", 400, "api_timeout_seconds must be between 1 and 600."},
        {R"({"currency":"GBP","notification_trigger_mode":"x"})", 400,
         "notification_trigger_mode must be scan_complete or waste_only."},
    };
    for (const auto& c : cases) expect_patch("/v1/settings/general", c);
    EXPECT_EQ(setting("currency"), "ABCDEFGH");
    EXPECT_EQ(setting("api_timeout"), "600");
    EXPECT_EQ(setting("notification_trigger_mode"), "waste_only");

    // The body reader refuses wrong types before anything is written.
    for (const char* body : {R"({"api_timeout_seconds":-5})", R"({"api_timeout_seconds":10.5})", R"({"currency":5})"})
        EXPECT_EQ(call("PATCH", "/v1/settings/general", body).status, 422) << body;
    EXPECT_EQ(setting("currency"), "ABCDEFGH");
}

TEST_F(SettingsTest, AFailingWriteLeavesEveryKeyAsItWas) {
    put_setting("currency", "EUR");
    {
        SQLite::Database db(db_path().string(), SQLite::OPEN_READWRITE);
        db.exec("CREATE TRIGGER refuse_timeout BEFORE INSERT ON settings WHEN NEW.key = 'api_timeout' "
                "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
    }
    expect_patch("/v1/settings/general", {R"({"currency":"JPY","api_timeout_seconds":30})", 500, "refused by the test"});
    EXPECT_EQ(setting("currency"), "EUR");
}

TEST_F(SettingsTest, AssistantGeneralToolWrapsSuccessOnly) {
    auto ok = call("PATCH", "/v1/mcp/tools/settings/general", R"({"currency":"chf"})");
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body,
              R"({"result":{"api_timeout_seconds":10,"currency":"CHF","notification_trigger_mode":""},)"
              R"("tool":"update_general_settings"})");
    for (const char* body : {"{}", R"({"api_timeout_seconds":0})"}) {
        auto plain = call("PATCH", "/v1/settings/general", body);
        auto tool = call("PATCH", "/v1/mcp/tools/settings/general", body);
        EXPECT_EQ(tool.status, plain.status);
        EXPECT_EQ(tool.body, plain.body);
    }
}

TEST_F(SettingsTest, NetworkReadFallbacksAndMasking) {
    EXPECT_EQ(call("GET", "/v1/settings/network").body,
              R"({"api_bind_host":"","api_port":9123,"api_tls_enabled":true,"proxy_mode":"none","proxy_url_masked":null})");
    struct Stored {
        std::string mode, url, host, port, tls;
        std::string expected;
    };
    const std::vector<Stored> cases = {
        {" CUSTOM ", "  http://user:pa/ss@proxy.example:3128/path?token=1 ", " localhost ", "+8080", "",
         R"({"api_bind_host":"localhost","api_port":8080,"api_tls_enabled":false,"proxy_mode":"custom","proxy_url_masked":"http://proxy.example:3128"})"},
        {"custom", "user:secret@proxy.example:8080/x", "0.0.0.0", " 8080", "",
         R"({"api_bind_host":"0.0.0.0","api_port":9123,"api_tls_enabled":true,"proxy_mode":"custom","proxy_url_masked":"proxy.example:8080"})"},
        {"custom", "socks5://user@", "127.0.0.1", "70000", "yes",
         R"({"api_bind_host":"127.0.0.1","api_port":9123,"api_tls_enabled":true,"proxy_mode":"custom","proxy_url_masked":"socks5://***"})"},
        {"system", "http://proxy.example:1", "::1", "0", "off",
         R"({"api_bind_host":"::1","api_port":0,"api_tls_enabled":false,"proxy_mode":"system","proxy_url_masked":null})"},
        {"socks5", "http://proxy.example:1", "h", "1", "  ",
         R"({"api_bind_host":"h","api_port":1,"api_tls_enabled":true,"proxy_mode":"none","proxy_url_masked":null})"},
    };
    for (const auto& c : cases) {
        put_setting("proxy_mode", c.mode);
        put_setting("proxy_url", c.url);
        put_setting("api_bind_host", c.host);
        put_setting("api_port", c.port);
        put_setting("api_tls_enabled", c.tls);
        EXPECT_EQ(call("GET", "/v1/settings/network").body, c.expected) << c.url;
    }
}

TEST_F(SettingsTest, NetworkPatch) {
    const std::string none = "At least one settings field must be provided.";
    const std::string needs_url = "proxy_url is required when proxy_mode=custom.";
    const std::vector<PatchCase> cases = {
        {"{}", 400, none},
        {R"({"proxy_mode":"custom"})", 400, needs_url},
        {R"({"proxy_mode":"custom","proxy_url":"  http://proxy.example:3128  "})", 200,
         R"({"api_bind_host":"","api_port":9123,"api_tls_enabled":true,"proxy_mode":"custom","proxy_url_masked":"http://proxy.example:3128"})"},
        {R"({"api_port":9200})", 200,
         R"({"api_bind_host":"","api_port":9200,"api_tls_enabled":true,"proxy_mode":"custom","proxy_url_masked":"http://proxy.example:3128"})"},
        {R"({"proxy_url":"   "})", 400, needs_url},
        {R"({"proxy_mode":"SYSTEM"})", 200,
         R"({"api_bind_host":"","api_port":9200,"api_tls_enabled":true,"proxy_mode":"system","proxy_url_masked":null})"},
        {R"({"proxy_url":"http://other.example:1"})", 200,
         R"({"api_bind_host":"","api_port":9200,"api_tls_enabled":true,"proxy_mode":"system","proxy_url_masked":null})"},
        {R"({"proxy_mode":"socks5"})", 200,
         R"({"api_bind_host":"","api_port":9200,"api_tls_enabled":true,"proxy_mode":"none","proxy_url_masked":null})"},
        {R"({"api_bind_host":"   "})", 400, "api_bind_host cannot be empty."},
        {R"({"api_bind_host":" 127.0.0.1 "})", 200,
         R"({"api_bind_host":"127.0.0.1","api_port":9200,"api_tls_enabled":false,"proxy_mode":"none","proxy_url_masked":null})"},
        {R"({"api_port":0})", 400, "api_port must be between 1 and 65535."},
        {R"({"api_port":65535})", 200,
         R"({"api_bind_host":"127.0.0.1","api_port":65535,"api_tls_enabled":false,"proxy_mode":"none","proxy_url_masked":null})"},
        {R"({"api_tls_enabled":true})", 200,
         R"({"api_bind_host":"127.0.0.1","api_port":65535,"api_tls_enabled":true,"proxy_mode":"none","proxy_url_masked":null})"},
        {R"({"proxy_mode":"system","api_bind_host":""})", 400, "api_bind_host cannot be empty."},
        {R"({"proxy_mode":"system","api_port":0})", 400, "api_port must be between 1 and 65535."},
    };
    for (const auto& c : cases) expect_patch("/v1/settings/network", c);
    EXPECT_EQ(setting("proxy_mode"), "none");
    EXPECT_EQ(setting("proxy_url"), "");
    EXPECT_EQ(setting("api_port"), "65535");
    EXPECT_EQ(setting("api_tls_enabled"), "1");
    EXPECT_EQ(call("PATCH", "/v1/settings/network", R"({"api_tls_enabled":false})").status, 200);
    EXPECT_EQ(setting("api_tls_enabled"), "0");
    for (const char* body : {R"({"api_port":65536})", R"({"api_port":-1})", R"({"api_tls_enabled":"yes"})"})
        EXPECT_EQ(call("PATCH", "/v1/settings/network", body).status, 422) << body;

    // A stored custom mode without a URL refuses every change that does not mend it.
    put_setting("proxy_mode", "custom");
    put_setting("proxy_url", "");
    expect_patch("/v1/settings/network", {R"({"api_port":9300})", 400, needs_url});
    EXPECT_EQ(setting("api_port"), "65535");
}

TEST_F(SettingsTest, BindHostMustBeAnAddressOrAHostName) {
    put_setting("api_bind_host", "127.0.0.1");
    for (const std::string host : {"0.0.0.0", "192.168.1.20", "::1", "[::1]", "fe80::1", "localhost",
                                   "hub-01.corp.example", "HOST"}) {
        auto r = call("PATCH", "/v1/settings/network", nlohmann::json({{"api_bind_host", " " + host + " "}}).dump());
        EXPECT_EQ(r.status, 200) << host << " -> " << r.body;
        EXPECT_EQ(setting("api_bind_host"), host);
    }
    put_setting("api_bind_host", "127.0.0.1");
    for (const std::string host : {"127.0.0.1; rm -rf /", "300.1.1.1", "1.2.3", "host_name", "a..b", "-a.example",
                                   "http://127.0.0.1", "127.0.0.1:9123", "[::1", "bad\nhost"}) {
        expect_patch("/v1/settings/network", {nlohmann::json({{"api_bind_host", host}, {"api_port", 9400}}).dump(),
                                              400, std::string(api::kBindHostRefusal)});
        EXPECT_EQ(setting("api_bind_host"), "127.0.0.1") << host;
    }
    EXPECT_EQ(setting("api_port"), "");  // refused with the host
}

TEST_F(SettingsTest, NetworkAnswersNeverCarryProxySecrets) {
    const std::string secret_url = "http://alice:hunter2-secret@proxy.example:3128/p?key=abc";
    auto r = call("PATCH", "/v1/settings/network",
                  nlohmann::json({{"proxy_mode", "custom"}, {"proxy_url", secret_url}}).dump());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(body_json(r)["proxy_url_masked"], "http://proxy.example:3128");
    EXPECT_EQ(setting("proxy_url"), secret_url);  // stored as given (sealed at rest by the store)
    for (const auto& answer : {r.body, call("GET", "/v1/settings/network").body, call("GET", "/v1/mcp/tools/settings").body})
        for (const char* leak : {"alice", "hunter2", "key=abc", "/p?"}) EXPECT_EQ(answer.find(leak), std::string::npos) << leak;
    // The settings routes leave no audit rows.
    auto rows = db::get_audit_logs(pool(), std::nullopt, std::nullopt, -1, 0);
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_TRUE(rows->empty());
}

TEST_F(SettingsTest, ScanPolicyReadFallbacks) {
    EXPECT_EQ(call("GET", "/v1/settings/scan-policy").body,
              R"({"global":{"cpu_percent":2.0,"lookback_days":7,"network_mb":5.0},"provider_policies":{}})");
    put_setting("policy_cpu_percent", "inf");
    put_setting("policy_net_mb", " 4");
    put_setting("policy_days", "-3");
    put_setting("provider_policies", R"([1,{"b":2,"a":1}])");
    EXPECT_EQ(call("GET", "/v1/settings/scan-policy").body,
              R"({"global":{"cpu_percent":null,"lookback_days":-3,"network_mb":5.0},"provider_policies":[1,{"a":1,"b":2}]})");
    put_setting("policy_cpu_percent", "+1.5");
    put_setting("policy_days", "12 ");
    put_setting("provider_policies", "{not json");
    EXPECT_EQ(call("GET", "/v1/settings/scan-policy").body,
              R"({"global":{"cpu_percent":1.5,"lookback_days":7,"network_mb":5.0},"provider_policies":{}})");
}

TEST_F(SettingsTest, ScanPolicyPatch) {
    const std::string none = "At least one settings field must be provided.";
    const std::vector<PatchCase> cases = {
        {"{}", 400, none},
        {R"({"global":null})", 400, none},
        {R"({"global":{}})", 200,
         R"({"global":{"cpu_percent":2.0,"lookback_days":7,"network_mb":5.0},"provider_policies":{}})"},
        {R"({"global":{"cpu_percent":0}})", 400, "global.cpu_percent must be > 0."},
        {R"({"global":{"cpu_percent":-1.5}})", 400, "global.cpu_percent must be > 0."},
        {R"({"global":{"cpu_percent":3}})", 200,
         R"({"global":{"cpu_percent":3.0,"lookback_days":7,"network_mb":5.0},"provider_policies":{}})"},
        {R"({"global":{"network_mb":0}})", 200,
         R"({"global":{"cpu_percent":3.0,"lookback_days":7,"network_mb":0.0},"provider_policies":{}})"},
        {R"({"global":{"lookback_days":0}})", 400, "global.lookback_days must be > 0."},
        {R"({"global":{"lookback_days":1}})", 200,
         R"({"global":{"cpu_percent":3.0,"lookback_days":1,"network_mb":0.0},"provider_policies":{}})"},
        {R"({"provider_policies":[]})", 400, "provider_policies must be a JSON object."},
        {R"({"provider_policies":"x"})", 400, "provider_policies must be a JSON object."},
        {R"({"provider_policies":{"gcp":{"net":1,"cpu":2.5},"aws":{"days":3}}})", 200,
         R"({"global":{"cpu_percent":3.0,"lookback_days":1,"network_mb":0.0},"provider_policies":{"aws":{"days":3},"gcp":{"cpu":2.5,"net":1}}})"},
        // A refused change writes nothing, whichever field is refused.
        {R"({"global":{"cpu_percent":4,"network_mb":-1}})", 400, "global.network_mb must be >= 0."},
        {R"({"global":{"cpu_percent":55,"lookback_days":0}})", 400, "global.lookback_days must be > 0."},
        {R"({"global":{"cpu_percent":55},"provider_policies":[]})", 400, "provider_policies must be a JSON object."},
    };
    for (const auto& c : cases) expect_patch("/v1/settings/scan-policy", c);
    EXPECT_EQ(setting("policy_cpu_percent"), "3");
    EXPECT_EQ(setting("policy_net_mb"), "0");
    EXPECT_EQ(setting("policy_days"), "1");
    EXPECT_EQ(setting("provider_policies"), R"({"aws":{"days":3},"gcp":{"cpu":2.5,"net":1}})");
    EXPECT_EQ(call("PATCH", "/v1/settings/scan-policy", R"({"provider_policies":{}})").status, 200);
    EXPECT_EQ(setting("provider_policies"), "{}");
    for (const char* body : {R"({"global":{"cpu_percent":"3"}})", R"({"global":{"lookback_days":7.5}})", R"({"global":5})"}) {
        auto r = call("PATCH", "/v1/settings/scan-policy", body);
        EXPECT_EQ(r.status, 422) << body;
    }
    EXPECT_TRUE(call("PATCH", "/v1/settings/scan-policy", R"({"global":{"cpu_percent":"3"}})")
                    .body.starts_with("Failed to deserialize the JSON body into the target type: global.cpu_percent"));
}

TEST(PolicyNumbers, ShortestTextWithoutExponent) {
    EXPECT_EQ(api::format_policy_number(3.0), "3");
    EXPECT_EQ(api::format_policy_number(2.5), "2.5");
    EXPECT_EQ(api::format_policy_number(0.1), "0.1");
    EXPECT_EQ(api::format_policy_number(1e21), "1000000000000000000000");
    EXPECT_EQ(api::format_policy_number(1e-7), "0.0000001");
    EXPECT_EQ(api::format_policy_number(0.0), "0");
}

TEST_F(SettingsTest, AssistantSettingsTools) {
    auto all = call("GET", "/v1/mcp/tools/settings");
    ASSERT_EQ(all.status, 200);
    auto doc = body_json(all);
    EXPECT_EQ(doc.size(), 2u);
    EXPECT_EQ(doc["tool"], "get_settings");
    EXPECT_EQ(doc["result"].size(), 3u);
    EXPECT_EQ(doc["result"]["general"], body_json(call("GET", "/v1/settings/general")));
    EXPECT_EQ(doc["result"]["network"], body_json(call("GET", "/v1/settings/network")));
    EXPECT_EQ(doc["result"]["scan_policy"], body_json(call("GET", "/v1/settings/scan-policy")));

    auto ok = call("PATCH", "/v1/mcp/tools/scan-policy", R"({"global":{"cpu_percent":9}})");
    EXPECT_EQ(ok.body,
              R"({"result":{"global":{"cpu_percent":9.0,"lookback_days":7,"network_mb":5.0},"provider_policies":{}},)"
              R"("tool":"update_scan_policy"})");
    for (const char* body : {"{}", R"({"provider_policies":[]})", R"({"global":5})"}) {
        auto plain = call("PATCH", "/v1/settings/scan-policy", body);
        auto tool = call("PATCH", "/v1/mcp/tools/scan-policy", body);
        EXPECT_EQ(tool.status, plain.status) << body;
        EXPECT_EQ(tool.body, plain.body) << body;
    }
}

TEST(SettingsStore, UnopenableStoreAnswers500) {
    TempDir dir;
    auto state = make_state(dir / "missing-folder" / "ovt.db");
    const api::Router router = api::build_router(state);
    for (const auto& [method, path, body] : std::vector<std::tuple<std::string, std::string, std::optional<std::string>>>{
             {"GET", "/v1/settings/general", std::nullopt},
             {"GET", "/v1/mcp/tools/settings", std::nullopt},
             {"PATCH", "/v1/settings/scan-policy", R"({"global":{}})"}}) {
        api::HeaderList headers{{"Authorization", kBearer}, {"Content-Type", "application/json"}};
        auto r = router.handle(make_request(method, path, headers, body));
        EXPECT_EQ(r.status, 500) << path;
        auto answer = json::parse_strict(r.body);
        ASSERT_TRUE(answer) << r.body;
        EXPECT_EQ(answer->size(), 1u);
        EXPECT_TRUE((*answer)["error"].is_string()) << r.body;
    }
    // No field given is refused before the store is opened.
    api::HeaderList headers{{"Authorization", kBearer}, {"Content-Type", "application/json"}};
    EXPECT_EQ(router.handle(make_request("PATCH", "/v1/settings/general", headers, "{}")).status, 400);
}

}  // namespace
}  // namespace ovt::testing
