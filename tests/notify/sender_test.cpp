/*
 * Checks that notify::send_notification_with_proxy builds one POST per service in that service's
 * format. It also checks that refusals arise in a fixed order, that only 2xx statuses count as
 * success, and that transport errors and logs leave out tokens and URL paths. Each test goes
 * through the fixture's sink_ server or an address where connecting fails. Further tests cover the
 * environment proxy and the legacy Slack summary. The case tables pin exact paths, bodies and
 * headers.
 */
#include "fixture.hpp"

#include "notify/sender.hpp"
#include "platform/env.hpp"

namespace ovt::notify_test {
namespace {

class SenderTest : public NotifyTest {};

// Each row gives a method's config and the exact path, body and Authorization header expected.
TEST_F(SenderTest, EachServiceGetsItsOwnRequestFormat) {
    struct Case {
        std::string method;
        nlohmann::json config;
        std::string path;
        std::string body;
        std::optional<std::string> authorization;
    };
    const std::string hook = sink_.url("/hook/T0/B1");
    const std::vector<Case> cases{
        {"slack", {{"url", "  " + hook + "  "}}, "/hook/T0/B1", R"({"text":"Hi *there*"})", {}},
        {"teams", {{"url", hook}}, "/hook/T0/B1", R"({"text":"Hi *there*"})", {}},
        {"discord", {{"url", hook}}, "/hook/T0/B1", R"({"content":"Hi *there*"})", {}},
        {"webhook", {{"url", hook}, {"email_to", "x@y.z"}}, "/hook/T0/B1", R"({"message":"Hi *there*"})", {}},
        {"telegram", {{"token", " 123:abc "}, {"chat_id", "-100"}, {"url", nullptr}}, "/bot123:abc/sendMessage",
         R"({"chat_id":"-100","text":"Hi *there*","parse_mode":"Markdown"})", {}},
        {"whatsapp", {{"token", "wa-secret"}, {"phone_id", "555"}, {"to_phone", "+4912"}}, "/v17.0/555/messages",
         R"({"messaging_product":"whatsapp","to":"+4912","type":"text","text":{"body":"Hi *there*"}})",
         "Bearer wa-secret"},
    };
    // Only WhatsApp sends an Authorization header; every request is a JSON POST.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        sink_.clear_requests();
        // On success the result holds the HTTP status code.
        auto status = notify::send_notification_with_proxy(std::nullopt, "Hi *there*", channel(c.method, c.config));
        ASSERT_TRUE(status) << status.error();
        EXPECT_EQ(*status, 200);
        ASSERT_EQ(sink_.request_count(), 1u);
        const auto r = *sink_.last_request();
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path, c.path);
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(r.header("Content-Type"), "application/json");
        EXPECT_EQ(r.header("Authorization"), c.authorization);
    }
}

// Methods are not normalised here, so "Slack", " slack", "email" and "custom" are all refused. A
// bad proxy fails before the config is parsed, and a bad config ("sms" with "{") fails before the
// method check.
TEST_F(SenderTest, RefusalsComeInTheOrderOfTheChecks) {
    struct Case {
        std::optional<std::string> proxy;
        std::string method;
        std::string config;
        std::string error_part;
    };
    const std::vector<Case> cases{
        {std::nullopt, "Slack", R"({"url":"http://x"})", "Unsupported notification method: Slack"},
        {std::nullopt, " slack", R"({"url":"http://x"})", "Unsupported notification method:  slack"},
        {std::nullopt, "email", R"({"url":"http://x"})", "Unsupported notification method: email"},
        {std::nullopt, "custom", R"({"url":"http://x"})", "Unsupported notification method: custom"},
        {std::nullopt, "slack", "{}", "Missing required field: url"},
        {std::nullopt, "slack", R"({"url":"   "})", "Missing required field: url"},
        {std::nullopt, "telegram", "{}", "Missing required field: token"},
        {std::nullopt, "whatsapp", R"({"token":"t","phone_id":"p"})", "Missing required field: to_phone"},
        {std::nullopt, "telegram", R"({"token":"t","chat_id":-100})", "invalid type"},
        {std::nullopt, "slack", R"({"url":"http://x"} x)", "trailing characters"},
        {std::nullopt, "slack", R"({"url":"a","url":"b"})", "duplicate field `url`"},
        {std::nullopt, "slack", R"("text")", "struct ChannelConfig"},
        {std::nullopt, "sms", "{", "EOF while parsing"},
        {"http://[::1", "sms", "{", "error building client"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.config);
        auto status = notify::send_notification_with_proxy(c.proxy, "m", channel(c.method, c.config));
        ASSERT_FALSE(status);
        EXPECT_NE(status.error().find(c.error_part), std::string::npos) << status.error();
    }
    // No refusal reaches the server.
    EXPECT_EQ(sink_.request_count(), 0u);
}

// Each answer carries a 1 MiB body that no result text includes.
TEST_F(SenderTest, OnlyTwoHundredsAreSuccessAndTheBodyIsNeverNeeded) {
    for (const int code : {204, 400, 401, 404, 429, 500}) {
        SCOPED_TRACE(code);
        sink_.on("POST", "/h", Reply::text(std::string(1 << 20, 'x'), code));
        auto status = notify::send_notification_with_proxy(std::nullopt, "m", channel("slack", {{"url", sink_.url("/h")}}));
        // 204 is a success and is returned as is; every other listed code becomes the fixed "HTTP
        // <code>" error.
        if (code == 204) {
            ASSERT_TRUE(status) << status.error();
            EXPECT_EQ(*status, 204);
        } else {
            ASSERT_FALSE(status);
            EXPECT_EQ(status.error(), fmt::format("Notification request failed with HTTP {}", code));
        }
    }
}

// Captures the log while sends go to a port where the connection is refused.
TEST_F(SenderTest, TransportErrorsCarryNoAddressOrTokenIntoTextsOrTheLog) {
    LogTail log;
    net::endpoints::set_override("telegram_bot_api", fmt::format("http://127.0.0.1:{}", proxy_test::closed_port()));
    auto telegram = notify::send_notification_with_proxy(
        std::nullopt, "m", channel("telegram", {{"token", "987654:SECRETTOKEN"}, {"chat_id", "1"}}));
    ASSERT_FALSE(telegram);
    EXPECT_NE(telegram.error().find("connection refused"), std::string::npos) << telegram.error();
    const std::string hook = fmt::format("http://127.0.0.1:{}/services/T000/SECRETPATH", proxy_test::closed_port());
    auto webhook = notify::send_notification_with_proxy(std::nullopt, "m", channel("webhook", {{"url", hook}}));
    ASSERT_FALSE(webhook);
    // Neither the bot token in a Telegram path nor a webhook's path may appear in error texts or
    // in the log.
    for (const std::string& text : {telegram.error(), webhook.error(), log.text()}) {
        EXPECT_EQ(text.find("SECRETTOKEN"), std::string::npos) << text;
        EXPECT_EQ(text.find("SECRETPATH"), std::string::npos) << text;
    }
    // The client's own log line shows the origin only; the answer not even that.
    EXPECT_EQ(telegram.error().find("for url"), std::string::npos) << telegram.error();
    // The log line keeps only the scheme and host of the target.
    EXPECT_NE(log.text().find("for url (http://127.0.0.1)"), std::string::npos) << log.text();
}

// HTTP_PROXY points at a dead address, so the first send fails. A NO_PROXY of "*" with spaces
// around it makes the next send go direct.
TEST_F(SenderTest, NoProxyStarSwitchesTheEnvironmentProxyOff) {
    // A proxy variable that leads nowhere: the request only arrives when it is ignored.
    const std::string dead = fmt::format("http://127.0.0.1:{}", proxy_test::closed_port());
    platform::env::set("HTTP_PROXY", dead);
    const auto slack = channel("slack", {{"url", sink_.url("/h")}});
    EXPECT_FALSE(notify::send_notification_with_proxy(std::nullopt, "m", slack));
    platform::env::set("NO_PROXY", " * ");
    auto direct = notify::send_notification_with_proxy(std::nullopt, "m", slack);
    EXPECT_TRUE(direct) << direct.error();
}

// The legacy sender posts a fixed text with the count, the currency symbol and savings to two
// decimals. Any HTTP answer, even 404 or 500, counts as sent; only failing to connect fails.
TEST_F(SenderTest, LegacySlackPostsTheFixedSummaryAndAcceptsAnyAnswer) {
    sink_.on("POST", "/legacy", Reply::text("no_service", 404));
    auto sent = notify::send_slack_notification(sink_.url("/legacy"), 3, "$", 12.5);
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ(body_of(*sink_.last_request())["text"],
              "🚨 *Cloud Waste Found!* \n\nOrvanta Hub detected *3* idle resources with a potential savings of "
              "*$12.50/mo*.\n\nPlease open the app to review and cleanup.");
    sink_.on("POST", "/legacy", Reply::text("down", 500));
    EXPECT_TRUE(notify::send_slack_notification(sink_.url("/legacy"), 0, "€", 0));
    EXPECT_FALSE(notify::send_slack_notification(fmt::format("http://127.0.0.1:{}/x", proxy_test::closed_port()), 1,
                                                 "$", 1));
}

}  // namespace
}  // namespace ovt::notify_test
