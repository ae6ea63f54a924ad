// Channels, the trigger policy and webhooks over the in-process router.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "api_fixture.hpp"
#include "fakes/http_server.hpp"
#include "model/finding.hpp"
#include "notify/webhooks.hpp"
#include "store/accounts.hpp"

namespace ovt::testing {
namespace {

using nlohmann::json;

// The API's error envelope, {"error": text}, used for exact comparison with refusal bodies.
json error(std::string text) { return json{{"error", std::move(text)}}; }

class ChannelsTest : public ApiTest {
protected:
    // Posts a channel, checks the status and returns the parsed body, so failed creates can be
    // compared with error() as well.
    json create(const json& body, int status = 200) {
        auto r = call("POST", "/v1/notifications/channels", body.dump());
        EXPECT_EQ(r.status, status) << body.dump() << " -> " << r.body;
        return body_json(r);
    }
    // A valid Slack channel whose config is a JSON string, not an object; extra_key, when given,
    // sets one more field.
    static json slack(std::string extra_key = "", json extra = nullptr) {
        json c{{"name", "Team"}, {"method", "slack"},
               {"config", R"({"url":"https://hooks.example.com/services/T000/B000/XXXXXXXX"})"}};
        if (!extra_key.empty()) c[extra_key] = std::move(extra);
        return c;
    }
};

// Create trims name, method and trigger_mode and folds case. " CUSTOM " becomes webhook and "
// WASTE_FOUND " becomes waste_only. A blank id gets a new 36-character one, and min_savings 0 and
// min_findings 0 come back null.
TEST_F(ChannelsTest, CreateNormalisesAndAnswersConfigMasked) {
    EXPECT_EQ(call("GET", "/v1/notifications/channels").body, "[]");
    const std::string token(46, 'k');
    auto r = call("POST", "/v1/notifications/channels",
                  json{{"id", "  "}, {"name", " Bot "}, {"method", " CUSTOM "},
                       {"config", json{{"token", token}, {"chat_id", "42"}, {"nested", {{"url", "https://a.b/c/d"}}}}.dump()},
                       {"trigger_mode", " WASTE_FOUND "}, {"min_savings", 0.0}, {"min_findings", 0}}
                      .dump());
    ASSERT_EQ(r.status, 200) << r.body;
    const json ch = body_json(r);
    EXPECT_EQ(ch["method"], "webhook");
    EXPECT_EQ(ch["name"], "Bot");
    EXPECT_EQ(ch["trigger_mode"], "waste_only");
    EXPECT_TRUE(ch["min_savings"].is_null());
    EXPECT_TRUE(ch["min_findings"].is_null());
    EXPECT_EQ(ch["is_active"], true);
    EXPECT_EQ(ch["id"].get<std::string>().size(), 36u);
    EXPECT_EQ(json::parse(ch["config"].get<std::string>()),
              json({{"token", "kkk***kk"}, {"chat_id", "42"}, {"nested", {{"url", "htt***/d"}}}}));
    EXPECT_EQ(r.body.find(token), std::string::npos);
    EXPECT_TRUE(r.body.starts_with(R"({"id":")")) << r.body;
    // Stored in full.
    auto stored = db::list_notification_channels(pool());
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 1u);
    EXPECT_NE((*stored)[0].config.find(token), std::string::npos);
    // The list route answers the same masked channel that create returned.
    EXPECT_EQ(body_json(call("GET", "/v1/notifications/channels"))[0], ch);

    // Not JSON at all: masked whole.
    json plain = slack();
    plain["config"] = "not json";
    EXPECT_EQ(create(plain)["config"], "***");
    // The same id replaces the channel.
    json again = slack("id", ch["id"]);
    // Reusing Bot's id replaces that row, so the list holds Bot's replacement and the earlier Team
    // channel: 2 in all.
    EXPECT_EQ(create(again)["id"], ch["id"]);
    EXPECT_EQ(body_json(call("GET", "/v1/notifications/channels")).size(), 2u);
}

TEST_F(ChannelsTest, CreateRefusals) {
    // Each refusal is a 400 with its own text, and none stores a channel.
    const std::string required = "name, method, and config are required.";
    json blank_name = slack();
    blank_name["name"] = "  ";
    json bad_method = slack();
    bad_method["method"] = "pager";
    for (const auto& [body, text] : std::vector<std::pair<json, std::string>>{
             {blank_name, required},
             {bad_method, "unsupported notification method."},
             {slack("trigger_mode", "sometimes"), "channel trigger_mode must be scan_complete or waste_only."},
             {slack("min_savings", -1.0), "channel min_savings must be >= 0."},
             {slack("min_findings", -1), "channel min_findings must be >= 0."}})
        EXPECT_EQ(create(body, 400), error(text)) << body.dump();
    EXPECT_EQ(call("GET", "/v1/notifications/channels").body, "[]");
}

TEST_F(ChannelsTest, UpdateAndDelete) {
    // A trigger_mode of inherit is stored as scan_complete.
    const json ch = create(slack("trigger_mode", "inherit"));
    EXPECT_EQ(ch["trigger_mode"], "scan_complete");
    const std::string path = "/v1/notifications/channels/" + ch["id"].get<std::string>();
    // A body whose only field is a null proxy_profile_id counts as empty. This check runs before
    // the id lookup, so an unknown id gets the same 400.
    for (const auto& target : {path, std::string("/v1/notifications/channels/unknown")}) {
        auto r = call("PATCH", target, R"({"proxy_profile_id":null})");
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(body_json(r), error("At least one field must be provided for update."));
    }
    // An id with a leading %20 matches no channel, giving 404.
    auto missing = call("PATCH", "/v1/notifications/channels/%20" + ch["id"].get<std::string>(), R"({"name":"x"})");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(body_json(missing), error("notification channel id not found"));

    // A blank name counts as a field but changes nothing, so the channel comes back as it was.
    EXPECT_EQ(body_json(call("PATCH", path, R"({"name":"   "})")), ch);
    // Checks stop at the first failure: with trigger_mode x and min_findings −1, only the
    // trigger_mode error is reported.
    for (const auto& [body, text] : std::vector<std::pair<std::string, std::string>>{
             {R"({"method":"  "})", "unsupported notification method."},
             {R"({"trigger_mode":"x","min_findings":-1})", "channel trigger_mode must be scan_complete or waste_only."},
             {R"({"min_savings":-0.5})", "channel min_savings must be >= 0."}}) {
        auto r = call("PATCH", path, body);
        EXPECT_EQ(r.status, 400) << body;
        EXPECT_EQ(body_json(r), error(text));
    }
    // An empty proxy_profile_id is kept as "", unlike null, which counts as no field.
    const json changed =
        body_json(call("PATCH", path, R"({"is_active":false,"proxy_profile_id":"","min_findings":3,"trigger_mode":"waste_only"})"));
    json expected = ch;
    expected["is_active"] = false;
    expected["proxy_profile_id"] = "";
    expected["min_findings"] = 3;
    expected["trigger_mode"] = "waste_only";
    EXPECT_EQ(changed, expected);

    // A row written by other means with a method outside the list.
    models::NotificationChannel odd{"odd", "Odd", "pager", "{}", true, std::nullopt, std::nullopt, std::nullopt,
                                    std::nullopt, std::nullopt};
    // Any update re-checks the stored method, so this row with method pager cannot be patched even
    // when the body leaves method alone.
    ASSERT_TRUE(db::save_notification_channel(pool(), odd));
    auto r = call("PATCH", "/v1/notifications/channels/odd", R"({"is_active":false})");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(body_json(r), error("unsupported notification method."));

    // Delete answers 200 deleted every time, for a repeated or an unknown id too; only the first
    // channel remains.
    for (const std::string id : {"odd", "odd", "nothing"}) {
        auto d = call("DELETE", "/v1/notifications/channels/" + id);
        EXPECT_EQ(d.status, 200);
        EXPECT_EQ(d.body, R"({"id":")" + id + R"(","status":"deleted"})");
    }
    EXPECT_EQ(body_json(call("GET", "/v1/notifications/channels")).size(), 1u);
}

TEST_F(ChannelsTest, TestRouteChoosesTheChannel) {
    // A null channel with no channel_id is a 400, but an empty channel_id is looked up and gives
    // 404.
    auto r = call("POST", "/v1/notifications/channels/test", R"({"channel":null})");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(body_json(r), error("channel_id or channel payload is required."));
    r = call("POST", "/v1/notifications/channels/test", R"({"channel_id":""})");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(body_json(r), error("notification channel id not found"));
    json inline_bad = slack();
    inline_bad["method"] = "pager";
    r = call("POST", "/v1/notifications/channels/test", json{{"channel", inline_bad}}.dump());
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(body_json(r), error("unsupported notification method."));

    // A stored inactive channel delivering to a loopback receiver.
    fakes::FakeHttpServer sink;
    sink.on("POST", "/hook", fakes::Reply::text("ok"));
    json stored = slack("is_active", false);
    stored["method"] = "webhook";
    stored["config"] = json{{"url", sink.url("/hook")}}.dump();
    const json ch = create(stored);
    // When both are given, channel_id wins: the stored channel is sent even though the inline one
    // has a bad method.
    r = call("POST", "/v1/notifications/channels/test",
             json{{"channel_id", ch["id"]}, {"channel", inline_bad}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(body_json(r)["ok"], true) << r.body;
    EXPECT_TRUE(sink.wait_for_requests(1));
    // An inline channel is tested but not stored.
    json unsaved = stored;
    unsaved["config"] = json{{"url", "http://127.0.0.1:1/hook"}}.dump();
    r = call("POST", "/v1/notifications/channels/test", json{{"channel", unsaved}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(body_json(r)["ok"], false) << r.body;
    EXPECT_EQ(body_json(call("GET", "/v1/notifications/channels")).size(), 1u);
}

// The policy accepts only scan_complete and waste_only after trimming and lowercasing. waste_found
// and inherit, which channel create maps, are refused here. Failed patches leave the setting
// alone, so it ends at the last accepted value.
TEST_F(ApiTest, TriggerPolicy) {
    EXPECT_EQ(call("GET", "/v1/notifications/policy").body, R"({"notification_trigger_mode":""})");
    for (const auto& [body, status, answer] : std::vector<std::tuple<std::string, int, json>>{
             {"{}", 400, error("notification_trigger_mode is required.")},
             {R"({"notification_trigger_mode":null,"other":1})", 400, error("notification_trigger_mode is required.")},
             {R"({"notification_trigger_mode":"waste_found"})", 400,
              error("notification_trigger_mode must be scan_complete or waste_only.")},
             {R"({"notification_trigger_mode":"inherit"})", 400,
              error("notification_trigger_mode must be scan_complete or waste_only.")},
             {R"({"notification_trigger_mode":"  "})", 400,
              error("notification_trigger_mode must be scan_complete or waste_only.")},
             {R"({"notification_trigger_mode":" Waste_Only "})", 200, json{{"notification_trigger_mode", "waste_only"}}},
             {R"({"notification_trigger_mode":"SCAN_COMPLETE"})", 200,
              json{{"notification_trigger_mode", "scan_complete"}}},
             {R"({"notification_trigger_mode":"bogus"})", 400,
              error("notification_trigger_mode must be scan_complete or waste_only.")}}) {
        auto r = call("PATCH", "/v1/notifications/policy", body);
        EXPECT_EQ(r.status, status) << body;
        EXPECT_EQ(body_json(r), answer) << body;
    }
    EXPECT_EQ(setting("notification_trigger_mode"), "scan_complete");
    EXPECT_EQ(call("GET", "/v1/notifications/policy").body, R"({"notification_trigger_mode":"scan_complete"})");
}

class WebhooksTest : public ApiTest {
protected:
    // Posts a webhook, checks the status and returns the parsed body.
    json create(const json& body, int status = 200) {
        auto r = call("POST", "/v1/webhooks", body.dump());
        EXPECT_EQ(r.status, status) << body.dump() << " -> " << r.body;
        return body_json(r);
    }
};

TEST_F(WebhooksTest, CreateListAndDelete) {
    EXPECT_EQ(call("GET", "/v1/webhooks").body, "[]");
    for (const std::string url : {"HTTPS://a.example/x", "ftp://a.example", "  ", "http:/"})
        EXPECT_EQ(create({{"url", url}}, 400), error("webhook url must start with http:// or https://")) << url;

    // The URL and secret are trimmed. Events are trimmed, lowercased, deduplicated, stripped of
    // empties and sorted, so four inputs give two.
    auto r = call("POST", "/v1/webhooks",
                  json{{"url", "  https://hooks.example.com/in/SECRET-PATH?k=v  "},
                       {"events", {" Scan.Failed ", "scan.failed", "", "SCAN.COMPLETED"}},
                       {"secret", "  shh-secret  "}}
                      .dump());
    ASSERT_EQ(r.status, 200) << r.body;
    const json w = body_json(r);
    EXPECT_EQ(w["name"], "webhook");
    // The answer keeps scheme and host and masks the rest of the URL, query included. It reports
    // has_secret and never the secret itself.
    EXPECT_EQ(w["url"], "https://hooks.example.com/***");
    EXPECT_EQ(w["events"], json({"scan.completed", "scan.failed"}));
    EXPECT_EQ(w["is_active"], true);
    EXPECT_EQ(w["has_secret"], true);
    EXPECT_TRUE(w["secret"].is_null());
    EXPECT_EQ(r.body.find("SECRET-PATH"), std::string::npos);
    EXPECT_TRUE(r.body.starts_with(R"({"id":")")) << r.body;

    const json plain = create({{"url", "http://"}, {"name", "  "}, {"events", json::array()}, {"secret", "  "},
                               {"is_active", false}});
    EXPECT_EQ(plain["url"], "http://");
    EXPECT_EQ(plain["events"], json::array());
    EXPECT_EQ(plain["has_secret"], false);
    EXPECT_EQ(plain["is_active"], false);
    EXPECT_EQ(create({{"url", "http://x.example"}})["events"], json({"scan.completed", "scan.failed"}));

    // Stored whole, with the secret and the full address.
    auto stored = load_api_webhooks(pool());
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0].url, "https://hooks.example.com/in/SECRET-PATH?k=v");
    EXPECT_EQ(stored[0].secret, "shh-secret");
    const json list = body_json(call("GET", "/v1/webhooks"));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], w);

    // Deleting an unknown id also answers 200 deleted.
    for (const std::string& id : {w["id"].get<std::string>(), std::string("nothing")}) {
        auto d = call("DELETE", "/v1/webhooks/" + id);
        EXPECT_EQ(d.status, 200);
        EXPECT_EQ(d.body, R"({"id":")" + id + R"(","status":"deleted"})");
    }
    EXPECT_EQ(body_json(call("GET", "/v1/webhooks")).size(), 2u);
}

TEST_F(WebhooksTest, OverlappingCreatesKeepEveryRecord) {
    std::vector<std::thread> threads;
    // Eight overlapping creates each get 200, and each leaves its own row.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([this] { EXPECT_EQ(call("POST", "/v1/webhooks", R"({"url":"http://x.example"})").status, 200); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(load_api_webhooks(pool()).size(), 8u);
}

TEST_F(WebhooksTest, TestDelivery) {
    fakes::FakeHttpServer sink;
    sink.on("POST", "/ok", fakes::Reply::text("fine"));
    sink.on("POST", "/fail", fakes::Reply::text("no", 500));
    // An inactive webhook is still tested.
    const json ok = create({{"url", sink.url("/ok")}, {"is_active", false}});
    const json bad = create({{"url", sink.url("/fail")}});
    const json gone = create({{"url", "http://127.0.0.1:1/x"}});

    auto r = call("POST", "/v1/webhooks/" + ok["id"].get<std::string>() + "/test");
    ASSERT_EQ(r.status, 200) << r.body;
    // The receiver's 200 is passed through as status. With no secret, no X-OVT-Signature header is
    // sent, and the body's timestamp equals the X-OVT-Timestamp header.
    EXPECT_EQ(r.body, R"({"ok":true,"status":200})");
    auto got = sink.last_request();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->header("X-OVT-Event"), "webhook.test");
    EXPECT_FALSE(got->header("X-OVT-Signature"));
    const std::string ts = got->header("X-OVT-Timestamp").value_or("");
    EXPECT_EQ(got->body, R"({"event":"webhook.test","message":"Orvanta Hub webhook test","timestamp":)" + ts + "}");

    // A 500 from the receiver still yields a 200 answer, reported as ok false with status 500.
    EXPECT_EQ(call("POST", "/v1/webhooks/" + bad["id"].get<std::string>() + "/test").body, R"({"ok":false,"status":500})");
    // With no receiver at port 1, the failure is a 400 whose error names the refused connection;
    // an unknown id is a 404.
    r = call("POST", "/v1/webhooks/" + gone["id"].get<std::string>() + "/test");
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(body_json(r)["error"].get<std::string>().find("connection refused"), std::string::npos) << r.body;
    r = call("POST", "/v1/webhooks/nothing/test");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(body_json(r), error("webhook id not found"));
}

}  // namespace
}  // namespace ovt::testing
