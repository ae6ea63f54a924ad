#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api_fixture.hpp"
#include "store/accounts.hpp"

namespace ovt::testing {
namespace {

using nlohmann::json;

class ProxiesTest : public ApiTest {
protected:
    json create(const json& body, int status = 200) {
        auto r = call("POST", "/v1/proxies", body.dump());
        EXPECT_EQ(r.status, status) << body.dump() << " -> " << r.body;
        return body_json(r);
    }
    static json error(std::string text) { return json{{"error", std::move(text)}}; }
    static json proxy(std::string protocol, std::int64_t port = 3128) {
        return {{"name", "p"}, {"protocol", std::move(protocol)}, {"host", "proxy.local"}, {"port", port}};
    }
};

TEST_F(ProxiesTest, CreateChecksInOrderAndNeverAnswersThePassword) {
    const std::string bad_port = "Proxy port must be between 1 and 65535.";
    json with_user = proxy("http");
    with_user["auth_username"] = "  ";
    with_user["auth_password"] = "pw";
    json bad_both = proxy("ftp");
    bad_both["host"] = " ";
    for (const auto& [body, text] : std::vector<std::pair<json, std::string>>{
             {proxy("ftp"), "Unsupported proxy protocol."},
             {bad_both, "Unsupported proxy protocol."},
             {proxy("http", 0), bad_port},
             {proxy("http", -1), bad_port},
             {proxy("http", 65536), bad_port},
             {with_user, "Proxy username is required when password is provided."}})
        EXPECT_EQ(create(body, 400), error(text)) << body.dump();
    EXPECT_EQ(call("GET", "/v1/proxies").body, "[]");

    json body = proxy(" SOCKS5H ", 65535);
    body["name"] = "  ";
    body["id"] = "mine";
    body["auth_username"] = " user ";
    body["auth_password"] = "  s3cret-pass  ";
    auto r = call("POST", "/v1/proxies", body.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body.find("s3cret"), std::string::npos);
    const json rec = body_json(r);
    EXPECT_NE(rec["id"], "mine");
    EXPECT_TRUE(r.body.starts_with(R"({"id":")" + rec["id"].get<std::string>() +
                                   R"(","name":"","protocol":"socks5h","host":"proxy.local","port":65535,)"
                                   R"("auth_username":"user","has_auth_password":true,"created_at":)"))
        << r.body;
    auto stored = db::get_proxy_profile(pool(), rec["id"].get<std::string>());
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->auth_password, "s3cret-pass");

    json blank = proxy("https", 1);
    blank["auth_password"] = "   ";
    const json no_pw = create(blank);
    EXPECT_EQ(no_pw["has_auth_password"], false);
    EXPECT_TRUE(no_pw["auth_username"].is_null());
    // Newest first.
    const json list = body_json(call("GET", "/v1/proxies"));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(body_json(call("GET", "/v1/proxies/" + rec["id"].get<std::string>())), rec);
    auto missing = call("GET", "/v1/proxies/nope");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(body_json(missing), error("proxy id not found"));
}

TEST_F(ProxiesTest, UpdateMergesAndKeepsStoredCredentials) {
    json body = proxy("http");
    body["auth_username"] = "user";
    body["auth_password"] = "secret-pass";
    const json rec = create(body);
    const std::string path = "/v1/proxies/" + rec["id"].get<std::string>();
    for (const auto& target : {path, std::string("/v1/proxies/nope")})
        for (const std::string b : {"{}", R"({"port":null})"}) {
            auto r = call("PATCH", target, b);
            EXPECT_EQ(r.status, 400);
            EXPECT_EQ(body_json(r), error("At least one field must be provided for update."));
        }
    EXPECT_EQ(call("PATCH", "/v1/proxies/nope", R"({"port":8080})").status, 404);

    // Blank credentials keep the stored ones.
    EXPECT_EQ(body_json(call("PATCH", path, R"({"auth_password":"","auth_username":"  "})")), rec);
    auto bad = call("PATCH", path, R"({"protocol":"ftp","port":1})");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(body_json(bad), error("Unsupported proxy protocol."));

    const json changed = body_json(call("PATCH", path, R"({"protocol":" HTTPS ","port":8443})"));
    json expected = rec;
    expected["protocol"] = "https";
    expected["port"] = 8443;
    EXPECT_EQ(changed, expected);
    auto stored = db::get_proxy_profile(pool(), rec["id"].get<std::string>());
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->auth_password, "secret-pass");
    EXPECT_EQ((*stored)->created_at, rec["created_at"].get<std::int64_t>());
}

TEST_F(ProxiesTest, DeleteClearsReferences) {
    const json rec = create(proxy("http"));
    const std::string id = rec["id"];
    auto account = db::save_cloud_profile(pool(), "azure", "a", "{}", std::nullopt, std::nullopt, id);
    ASSERT_TRUE(account);
    for (int i = 0; i < 2; ++i) {
        auto r = call("DELETE", "/v1/proxies/" + id);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, R"({"id":")" + id + R"(","status":"deleted"})");
    }
    auto stored = db::get_cloud_profile(pool(), *account);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->proxy_profile_id, std::nullopt);
    EXPECT_EQ(call("GET", "/v1/proxies").body, "[]");
}

TEST_F(ProxiesTest, TestRouteRefusalsAndAnUnreachableProxy) {
    for (const auto& [body, status, text] : std::vector<std::tuple<std::string, int, std::string>>{
             {R"({"proxy_mode":" Custom ","proxy_url":"  "})", 400, "proxy_url is required when proxy_mode=custom."},
             {R"({"proxy_profile_id":""})", 404, "proxy profile id not found"},
         }) {
        auto r = call("POST", "/v1/proxies/test", body);
        EXPECT_EQ(r.status, status) << body;
        EXPECT_EQ(body_json(r), error(text));
    }
    // Port 1 on loopback refuses: the precheck fails before any request, and
    // the password is never shown.
    auto r = call("POST", "/v1/proxies/test", R"({"proxy_mode":"custom","proxy_url":"http://u:pw-secret@127.0.0.1:1"})");
    ASSERT_EQ(r.status, 200) << r.body;
    const json answer = body_json(r);
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(answer["proxy_mode"], "custom");
    EXPECT_EQ(answer["proxy_endpoint"], "http://127.0.0.1:1");
    EXPECT_NE(answer["message"].get<std::string>().find("Stage: proxy_connect | Reason: proxy_unreachable"),
              std::string::npos)
        << r.body;
    EXPECT_EQ(r.body.find("pw-secret"), std::string::npos);
}

}  // namespace
}  // namespace ovt::testing
