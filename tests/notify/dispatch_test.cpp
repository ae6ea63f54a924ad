/*
 * Tests dispatch_scan_notifications, which after a scan decides for each stored channel whether to
 * send, skip or record a failure. It builds the message from the findings and the currency
 * setting, and also posts to the legacy slack_webhook setting. Results are read back from the
 * bodies the sink received on each path and from the single SCAN_NOTIFICATION audit row. That
 * row's details hold the counters and a trace whose steps are joined by " || ".
 */
#include "fixture.hpp"

#include "notify/dispatch.hpp"

namespace ovt::notify_test {
namespace {

class DispatchTest : public NotifyTest {
protected:
    // Two findings; the 10.0 total savings passed to each dispatch call matches their 4.0 and 6.0.
    std::vector<models::WastedResource> two_findings() const {
        return {{"i1", "aws", "us-east-1", "EBS", "vol", 4.0, "DELETE"}, {"i2", "aws", "us-east-1", "EIP", "ip", 6.0, "DELETE"}};
    }
    // Each dispatch must write exactly one row; its details are returned, or an empty string when
    // there is none.
    std::string details() {
        const auto rows = audit("SCAN_NOTIFICATION");
        EXPECT_EQ(rows.size(), 1u);
        return rows.empty() ? std::string() : rows.back().details.value_or("");
    }
    // Bodies posted to one path, in arrival order.
    std::vector<std::string> posted(std::string_view path) {
        std::vector<std::string> out;
        for (const auto& r : sink_.requests())
            if (r.path == path) out.push_back(r.body);
        return out;
    }
};

TEST_F(DispatchTest, EveryChannelIsDecidedDeliveredOrSkippedAndTraced) {
    setting("currency", "JPY");
    setting("slack_webhook", sink_.url("/legacy"));
    // The Telegram bot path is built from the token "1:SECRETTOKEN"; the 401 reply makes that
    // channel fail, and the token must stay out of the trace.
    sink_.on("POST", "/bot1:SECRETTOKEN/sendMessage", Reply::json({{"ok", false}}, 401));

    auto slack = channel("slack", {{"url", sink_.url("/slack")}}, "c1");
    slack.trigger_mode = "scan_complete";
    // In scan_complete mode the threshold is bypassed, so min_savings 50 does not stop a scan
    // saving 10.
    slack.min_savings = 50;
    auto custom = channel("Custom", {{"url", sink_.url("/hook")}}, "c2");
    auto threshold = channel("slack", {{"url", sink_.url("/never")}}, "c3");
    threshold.trigger_mode = "waste_only";
    // waste_only with min_findings 3 skips this channel, because there are only two findings.
    threshold.min_findings = 3;
    auto inactive = channel("slack", {{"url", sink_.url("/never")}}, "c4");
    inactive.is_active = false;
    auto email = channel("email", {{"email_to", "not-an-address"}}, "c5");
    auto telegram = channel("telegram", {{"token", "1:SECRETTOKEN"}, {"chat_id", "9"}}, "c6");
    for (const auto& c : {slack, custom, threshold, inactive, email, telegram}) store(c);

    LogTail log;
    // Arguments after the savings are checks attempted, succeeded and failed, then the scanned
    // accounts and the scan history id; compare the 7/6/1 text in the next test.
    dispatch_scan_notifications(pool(), two_findings(), 10.0, 5, 4, 1, {"aws_local:dev"}, "scan-history-1");

    // With currency JPY the 10.00 total appears as 1500.00 and is shown with the yen sign.
    const std::string message =
        "🚨 *Cloud Waste Found!* \n\nOrvanta Hub detected *2* idle resources with a potential savings of *¥1500.00/mo*."
        "\n\nPlease open the app to review and cleanup.";
    // The same text goes under "text" for Slack and "message" for the webhook alias; Discord below
    // uses "content".
    EXPECT_EQ(posted("/slack"), (std::vector<std::string>{nlohmann::json{{"text", message}}.dump()}));
    EXPECT_EQ(posted("/hook"), (std::vector<std::string>{nlohmann::json{{"message", message}}.dump()}));
    EXPECT_TRUE(posted("/never").empty());
    EXPECT_EQ(posted("/legacy").size(), 1u);

    const std::string d = details();
    // delivered counts c1 and c2, failed counts the Telegram channel, and skipped counts c3, c4
    // and c5. The legacy post is delivered but is not part of delivered=2.
    EXPECT_TRUE(d.starts_with("Scan notification diagnostics: attempted=4 delivered=2 failed=1 skipped=3 trace=\"")) << d;
    for (const char* step :
         {" ms | scan notification evaluation started: channel_policies=true total_savings=10.00 findings=2 || ",
          " ms | notification payload prepared: channel_policies=true currency=JPY normalized_savings=1500.00 || ",
          " ms | account notification routing resolved: scanned_accounts=1 strict_routing=false routed_channel_count=0",
          " ms | loaded notification channels: 6 || ",
          " ms | channel threshold bypassed (mode=scan_complete): Ops (slack) min_savings=50.00 min_findings=0 || ",
          " ms | channel dispatch start: Ops (slack) mode=scan_complete min_savings=50.00 min_findings=0 proxy_mode=none "
          "proxy=- || ",
          " ms | channel delivered: Ops (slack) http=200 || ",
          " ms | channel method alias normalized: Ops (Custom) custom->webhook || ",
          " ms | channel skipped (threshold): Ops (slack) total_savings=10.00 findings=2 min_savings=0.00 min_findings=3",
          " ms | channel skipped (inactive): Ops (slack) || ",
          " ms | channel skipped (email recipients missing): Ops (email) || ",
          " ms | channel failed: Ops (telegram) stage=target_auth reason=target_unauthorized http=401 "
          "raw=Notification request failed with HTTP 401 || ",
          " ms | legacy slack webhook dispatch start || ", " ms | legacy slack webhook delivered || ",
          " ms | scan notification summary: attempted=4 delivered=2 failed=1 skipped=3\""})
        EXPECT_NE(d.find(step), std::string::npos) << step << "\n" << d;
    EXPECT_EQ(d.find("SECRETTOKEN"), std::string::npos);
    EXPECT_NE(log.text().find("scan notification diagnostics: attempted=4 delivered=2 failed=1 skipped=3 trace=\""),
              std::string::npos);
}

TEST_F(DispatchTest, AScanWithoutWasteSendsTheCompletionTextToScanCompleteChannelsOnly) {
    setting("currency", "eur");
    setting("slack_webhook", sink_.url("/legacy"));
    store(channel("discord", {{"url", sink_.url("/discord")}}, "c1"));
    auto waste = channel("slack", {{"url", sink_.url("/never")}}, "c2");
    waste.trigger_mode = "waste_only";
    store(waste);
    // With no findings and zero savings, the completion text goes only to scan_complete channels.
    // The waste_only channel and the legacy webhook are skipped.
    dispatch_scan_notifications(pool(), {}, 0.0, 7, 6, 1, {}, "scan-1");
    EXPECT_EQ(posted("/discord"),
              (std::vector<std::string>{nlohmann::json{
                  {"content",
                   "✅ *Scan Completed* \n\nOrvanta Hub finished the scan and found *no actionable waste* in this run."
                   "\n\nChecks: *7 attempted / 6 succeeded / 1 failed*."}}
                                            .dump()}));
    EXPECT_TRUE(posted("/never").empty());
    EXPECT_TRUE(posted("/legacy").empty());
    const std::string d = details();
    EXPECT_NE(d.find("channel skipped (trigger policy): Ops (slack) channel_mode=waste_only effective_mode=waste_only "
                     "total_savings=0.00"),
              std::string::npos)
        << d;
    // The currency setting is echoed as stored, in lower case.
    EXPECT_NE(d.find("currency=eur normalized_savings=0.00"), std::string::npos);
    EXPECT_NE(d.find("legacy slack webhook skipped: zero-waste summary uses channel-based notifications only"),
              std::string::npos);
}

TEST_F(DispatchTest, AccountRoutingKeepsMessagesToTheAssignedChannels) {
    // A string with blanks is accepted in place of a list, so B routes to c2, and C maps to
    // nothing. Only A and B are scanned, which gives two routed channels and skips c3.
    setting("account_notification_assignments", R"({"A":["c1"],"B":" c2 ","C":[]})");
    for (const char* id : {"c1", "c2", "c3"}) store(channel("webhook", {{"url", sink_.url(std::string("/") + id)}}, id));
    dispatch_scan_notifications(pool(), two_findings(), 10.0, 1, 1, 0, {"A", "B"}, "scan-1");
    EXPECT_EQ(posted("/c1").size(), 1u);
    EXPECT_EQ(posted("/c2").size(), 1u);
    EXPECT_TRUE(posted("/c3").empty());
    EXPECT_NE(details().find("channel skipped (account routing): Ops (webhook) scanned_accounts=2 routed_channel_count=2"),
              std::string::npos);
}

TEST_F(DispatchTest, NoChannelsStillLeavesTheRowAndSlackIsSkippedWithoutAnAddress) {
    // Even with no channels the audit row is written, and an empty legacy webhook setting is
    // traced as a skip.
    dispatch_scan_notifications(pool(), two_findings(), 10.0, 1, 1, 0, {}, "scan-1");
    const std::string d = details();
    EXPECT_TRUE(d.starts_with("Scan notification diagnostics: attempted=0 delivered=0 failed=0 skipped=0 trace=\""));
    EXPECT_NE(d.find("loaded notification channels: 0 || "), std::string::npos);
    EXPECT_NE(d.find("legacy slack webhook skipped: empty webhook"), std::string::npos);
}

}  // namespace
}  // namespace ovt::notify_test
