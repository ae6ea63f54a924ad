#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "api_fixture.hpp"
#include "store/accounts.hpp"

namespace ovt::testing {
namespace {

using nlohmann::json;

class AccountsTest : public ApiTest {
protected:
    json create(const json& body, int status = 200) {
        auto r = call("POST", "/v1/cloud-accounts", body.dump());
        EXPECT_EQ(r.status, status) << r.body;
        return body_json(r);
    }
    static json error(std::string text) { return json{{"error", std::move(text)}}; }
};

TEST_F(AccountsTest, CreateAnswersTheStoredRowInOrderWithCredentialsMasked) {
    const json creds = {{"client_secret", "0123456789abcdef"}, {"region", "westeurope"},
                        {"tenant_id", "tenant-1"},             {"subscription_id", "sub-1"},
                        {"nested", {{"token", "tok-0123456789"}, {"endpoint", "https://x.example"}}},
                        {"port", 443},                         {"note", "short"}};
    auto r = call("POST", "/v1/cloud-accounts",
                  json{{"provider", " Azure "}, {"name", " Prod "}, {"credentials", creds.dump()}, {"id", "mine"}}
                      .dump());
    ASSERT_EQ(r.status, 200) << r.body;
    const json rec = body_json(r);
    EXPECT_NE(rec["id"], "mine");
    EXPECT_EQ(rec["provider"], "azure");
    EXPECT_EQ(rec["name"], "Prod");
    EXPECT_TRUE(rec["timeout_seconds"].is_null());
    EXPECT_TRUE(rec["policy_custom"].is_null());
    EXPECT_TRUE(rec["proxy_profile_id"].is_null());
    // Every member but the known plain ones is masked, nested ones too.
    EXPECT_EQ(rec["credentials_masked"],
              json({{"client_secret", "012***ef"}, {"region", "westeurope"}, {"tenant_id", "tenant-1"},
                    {"subscription_id", "sub-1"},
                    {"nested", {{"token", "tok***89"}, {"endpoint", "https://x.example"}}},
                    {"port", "***"}, {"note", "***"}}));
    EXPECT_TRUE(r.body.starts_with(R"({"id":")")) << r.body;
    EXPECT_NE(r.body.find(R"("timeout_seconds":null,"policy_custom":null,"proxy_profile_id":null,"created_at":)"),
              std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("0123456789abcdef"), std::string::npos);

    // The stored credentials are the full text.
    auto stored = db::get_cloud_profile(pool(), rec["id"].get<std::string>());
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->credentials, creds.dump());
    // Two creates of one body give two accounts.
    EXPECT_NE(create({{"provider", "azure"}, {"name", "n"}, {"credentials", creds.dump()}})["id"], rec["id"]);
}

TEST_F(AccountsTest, CredentialsThatAreNotAnObject) {
    for (const auto& [text, masked] : std::vector<std::pair<std::string, json>>{
             {"not json at all", {{"raw", "not***ll"}}},
             {R"("abcdefghijklmnop")", "abc***op"},
             {"[1,2]", "***"},
             {"42", "***"}}) {
        EXPECT_EQ(create({{"provider", "gcp"}, {"name", "n"}, {"credentials", text}})["credentials_masked"], masked)
            << text;
    }
}

TEST_F(AccountsTest, CreateRefusals) {
    const std::string required = "provider, name, and credentials are required.";
    const std::string aws = "AWS accounts must be managed via local AWS profile flows.";
    for (const auto& [body, text] : std::vector<std::pair<json, std::string>>{
             {{{"provider", "azure"}, {"name", "  "}, {"credentials", "{}"}}, required},
             {{{"provider", " "}, {"name", "n"}, {"credentials", "{}"}}, required},
             {{{"provider", "azure"}, {"name", "n"}, {"credentials", " "}}, required},
             {{{"provider", " AWS "}, {"name", "n"}, {"credentials", "{}"}}, aws},
         })
        EXPECT_EQ(create(body, 400), error(text)) << body.dump();
    // Wrong JSON types are the body reader's refusals.
    for (const auto& body : {json{{"provider", "azure"}, {"name", "n"}, {"credentials", json::object()}},
                             json{{"provider", "azure"}, {"name", "n"}, {"credentials", "{}"}, {"timeout_seconds", 1.5}},
                             json{{"provider", "azure"}, {"name", "n"}}}) {
        auto r = call("POST", "/v1/cloud-accounts", body.dump());
        EXPECT_GE(r.status, 400);
        EXPECT_LT(r.status, 500);
    }
    EXPECT_EQ(body_json(call("GET", "/v1/cloud-accounts")), json::array());
}

TEST_F(AccountsTest, ListsGetAndDelete) {
    EXPECT_EQ(call("GET", "/v1/accounts").body, "[]");
    const json a = create({{"provider", "azure"}, {"name", "A"}, {"credentials", R"({"token":"x"})"},
                           {"timeout_seconds", 30}, {"proxy_profile_id", "nowhere"}});
    const json b = create({{"provider", "gcp"}, {"name", "B"}, {"credentials", "{}"}});
    EXPECT_EQ(call("GET", "/v1/accounts").body,
              fmt::format(R"([{{"id":"{}","provider":"azure","name":"A"}},{{"id":"{}","provider":"gcp","name":"B"}}])",
                          a["id"].get<std::string>(), b["id"].get<std::string>()));
    const json full = body_json(call("GET", "/v1/cloud-accounts"));
    ASSERT_EQ(full.size(), 2u);
    EXPECT_EQ(full[0], a);
    EXPECT_EQ(full[0]["timeout_seconds"], 30);
    EXPECT_EQ(full[0]["proxy_profile_id"], "nowhere");

    const std::string id = a["id"];
    EXPECT_EQ(body_json(call("GET", "/v1/cloud-accounts/" + id)), a);
    std::string upper = id;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const auto& other : {upper, "%20" + id}) {
        auto r = call("GET", "/v1/cloud-accounts/" + other);
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(body_json(r), error("cloud account id not found"));
    }
    for (int i = 0; i < 2; ++i) {
        auto r = call("DELETE", "/v1/cloud-accounts/" + id);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, R"({"id":")" + id + R"(","status":"deleted"})");
    }
    EXPECT_EQ(body_json(call("GET", "/v1/cloud-accounts")).size(), 1u);
}

TEST_F(AccountsTest, Update) {
    const json a = create({{"provider", "azure"}, {"name", "A"}, {"credentials", R"({"token":"tok-0123456789"})"},
                           {"policy_custom", "{}"}});
    const std::string path = "/v1/cloud-accounts/" + a["id"].get<std::string>();
    const std::string none = "At least one field must be provided for update.";
    for (const auto& target : {path, std::string("/v1/cloud-accounts/unknown")})
        for (const auto& body : {json::object(), json{{"name", nullptr}, {"credentials", nullptr}}}) {
            auto r = call("PATCH", target, body.dump());
            EXPECT_EQ(r.status, 400);
            EXPECT_EQ(body_json(r), error(none));
        }
    EXPECT_EQ(call("PATCH", "/v1/cloud-accounts/unknown", R"({"name":"x"})").status, 404);

    for (const auto& [body, text] : std::vector<std::pair<json, std::string>>{
             {{{"provider", " AWS "}}, "AWS accounts must be managed via local AWS profile flows."},
             {{{"name", "  "}}, "name cannot be empty."},
             {{{"credentials", " "}}, "credentials cannot be empty."},
             {{{"provider", " "}}, "provider cannot be empty."}}) {
        auto r = call("PATCH", path, body.dump());
        EXPECT_EQ(r.status, 400) << body.dump();
        EXPECT_EQ(body_json(r), error(text));
    }
    EXPECT_EQ(body_json(call("GET", path)), a);

    json changed = body_json(call("PATCH", path, R"({"name":"  Renamed  ","proxy_profile_id":""})"));
    json expected = a;
    expected["name"] = "Renamed";
    expected["proxy_profile_id"] = "";
    EXPECT_EQ(changed, expected);

    // Masked credentials sent back are stored as sent: they replace the secret whole.
    const std::string masked = a["credentials_masked"].dump();
    changed = body_json(call("PATCH", path, json{{"credentials", masked}}.dump()));
    auto stored = db::get_cloud_profile(pool(), a["id"].get<std::string>());
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->credentials, masked);
    EXPECT_EQ((*stored)->policy_custom, "{}");
}

TEST_F(AccountsTest, ConnectionTestRoute) {
    auto r = call("POST", "/v1/cloud-accounts/test", R"({"provider":"azure","credentials":"   "})");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(body_json(r), error("provider and credentials are required."));
    EXPECT_GE(call("POST", "/v1/cloud-accounts/test", R"({"provider":"azure"})").status, 400);

    // A provider nobody registered is decided by the test itself; the answer is 200 either way.
    r = call("POST", "/v1/cloud-accounts/test",
             R"({"provider":" NoSuchCloud ","credentials":"{\"token\":\"0123456789abcdef\"}","proxy_profile_id":"__direct__"})");
    ASSERT_EQ(r.status, 200) << r.body;
    const json answer = body_json(r);
    EXPECT_EQ(answer["provider"], "nosuchcloud");
    EXPECT_TRUE(answer["ok"].is_boolean());
    EXPECT_TRUE(answer["message"].is_string());
    EXPECT_EQ(r.body.find("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(body_json(call("GET", "/v1/cloud-accounts")), json::array());
}

}  // namespace
}  // namespace ovt::testing
