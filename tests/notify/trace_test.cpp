/*
 * Checks the helpers around notification test runs. These cover trace entries stamped with elapsed
 * milliseconds and summaries that keep the first entries and count the rest. They also cover how a
 * probe URL, host and port, or origin is taken from a channel, and the audit record plus log lines
 * written for each test result. Audit and log output are compared as exact strings, so field order
 * and placeholders are asserted.
 */
#include "fixture.hpp"

#include <regex>
#include <thread>

#include "notify/trace.hpp"

namespace ovt::notify_test {
namespace {

// Each entry is prefixed with whole milliseconds since started. A start 1,234,900 µs back gives at
// least 1234, and the regex allows for time passing.
TEST(NotificationTrace, EntriesCarryWholeMillisecondsSinceTheStart) {
    std::vector<std::string> trace;
    const auto started = TraceClock::now();
    push_notification_trace(trace, started, "first");
    push_notification_trace(trace, started - std::chrono::microseconds(1'234'900), std::string("later"));
    ASSERT_EQ(trace.size(), 2u);
    EXPECT_EQ(trace[0], "0 ms | first");
    EXPECT_TRUE(std::regex_match(trace[1], std::regex("123[4-9] ms \\| later"))) << trace[1];
}

// Entries are joined with " || ", and an empty list gives "-". With a limit of 48, fifty entries
// keep e0 to e47 and add "... +2 more". A limit of 0 keeps none.
TEST(NotificationTrace, SummaryKeepsTheFirstEntriesAndCountsTheRest) {
    auto entries = [](std::size_t n) {
        std::vector<std::string> v;
        for (std::size_t i = 0; i < n; ++i) v.push_back(fmt::format("e{}", i));
        return v;
    };
    EXPECT_EQ(summarize_trace_entries({}, 48), "-");
    EXPECT_EQ(summarize_trace_entries(entries(3), 0), "... +3 more");
    EXPECT_EQ(summarize_trace_entries(entries(2), 2), "e0 || e1");
    const std::string fifty = summarize_trace_entries(entries(50), 48);
    EXPECT_TRUE(fifty.starts_with("e0 || e1 || "));
    EXPECT_TRUE(fifty.ends_with(" || e47 || ... +2 more")) << fifty;
}

class ProbeAddressTest : public NotifyTest {};

// Telegram uses its service endpoint without the trailing slash, and webhook URLs are trimmed. A
// blank URL, a config that is not an object, or an email channel gives no probe URL.
TEST_F(ProbeAddressTest, ServiceOriginsConfigUrlsHostsAndPorts) {
    net::endpoints::set_override("telegram_bot_api", "https://api.telegram.example/");
    EXPECT_EQ(extract_notification_probe_url(channel("telegram", "")), "https://api.telegram.example");
    EXPECT_EQ(extract_notification_probe_url(channel("slack", {{"url", " https://hooks.x/T/B "}})), "https://hooks.x/T/B");
    EXPECT_EQ(extract_notification_probe_url(channel("slack", {{"url", "   "}})), std::nullopt);
    EXPECT_EQ(extract_notification_probe_url(channel("slack", "[1]")), std::nullopt);
    EXPECT_EQ(extract_notification_probe_url(channel("email", {{"email_to", "a@b.c"}})), std::nullopt);

    using HostPort = std::optional<std::pair<std::string, std::uint16_t>>;
    // Hosts are lowercased. A missing port becomes 443 even for a non-http scheme, and mailto
    // gives no host at all.
    EXPECT_EQ(extract_probe_host_port("https://Hooks.Example.com/x"), HostPort({"hooks.example.com", 443}));
    EXPECT_EQ(extract_probe_host_port("http://10.0.0.2:8080/x"), HostPort({"10.0.0.2", 8080}));
    EXPECT_EQ(extract_probe_host_port("smtp://mail.example.com"), HostPort({"mail.example.com", 443}));
    EXPECT_EQ(extract_probe_host_port("mailto:a@b.c"), std::nullopt);

    // The origin drops credentials, path, query and the default port 443, keeps any other port,
    // and returns unparsable text unchanged.
    EXPECT_EQ(render_probe_origin("https://user:pw@hooks.x:443/services/SECRET?q=1"), "https://hooks.x");
    EXPECT_EQ(render_probe_origin("https://hooks.x:8443/a"), "https://hooks.x:8443");
    EXPECT_EQ(render_probe_origin("not a url"), "not a url");
}

TEST_F(ProbeAddressTest, AuditLineLogLinesAndRow) {
    LogTail log;
    NotificationTestDiagnostics d;
    d.ok = false;
    d.app_version = "3.1.0";
    d.channel_method = "slack";
    d.proxy_mode = "none";
    d.stage = "target_send";
    d.reason_code = "send_failed";
    d.message = "Notification send failed: x";
    d.duration_ms = 12;
    auto c = channel("slack", "{}");
    // The audit row targets the channel's id "c1" and holds the same line as the log. Unset fields
    // print "-". Without trace entries, no separate trace line is logged.
    record_notification_test_audit(pool(), c, d);
    const std::string line =
        "Notification test failed: app_version=3.1.0 method=slack channel_name=\"Ops\" proxy_mode=none proxy_profile=- "
        "proxy_scheme=- proxy=- stage=target_send reason=send_failed http_status=- latency_ms=12 "
        "message=\"Notification send failed: x\" trace=\"-\"";
    const auto rows = audit("NOTIFICATION_TEST");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].target, "c1");
    EXPECT_EQ(rows[0].details, line);
    EXPECT_NE(log.text().find(line), std::string::npos);
    EXPECT_EQ(log.text().find("Notification test trace:"), std::string::npos);

    d.ok = true;
    d.http_status = 204;
    // An empty but set profile id prints as "proxy_profile=", unlike "-" for unset. A non-empty
    // trace is joined into the line and its last entry gets its own trace log line.
    d.proxy_profile_id = "";
    d.proxy_url_masked = "socks5h://127.0.0.1:1080";
    d.trace = {"0 ms | a", "3 ms | b"};
    record_notification_test_audit(pool(), c, d);
    const std::string text = log.text();
    EXPECT_NE(text.find("Notification test success: app_version=3.1.0 method=slack channel_name=\"Ops\" proxy_mode=none "
                        "proxy_profile= proxy_scheme=- proxy=socks5h://127.0.0.1:1080 stage=target_send "
                        "reason=send_failed http_status=204 latency_ms=12"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("trace=\"0 ms | a || 3 ms | b\""), std::string::npos);
    EXPECT_NE(text.find("Notification test trace: channel_name=\"Ops\" 3 ms | b"), std::string::npos);
}

}  // namespace
}  // namespace ovt::notify_test
