/*
 * Exercises test_notification_channel, which sends one test notification through a channel and
 * returns a diagnostics record: a success flag, stage, reason code, HTTP status, masked proxy and
 * a trace of timed steps. The fixture's loopback sink plays the remote endpoint. Saved proxy
 * profiles point at local tinyproxy or microsocks processes, or at a closed port. The tests pin
 * the exact trace order and the failure classification, and check that webhook secrets and proxy
 * passwords stay out of audit rows and logs. They also check that a store which cannot be opened
 * still yields a record.
 */
#include "fixture.hpp"

#include "fakes/proxy_peer.hpp"
#include "notify/channel_test.hpp"
#include "proxy/profiles.hpp"
#include "support/temp_dir.hpp"

namespace ovt::notify_test {
namespace {

using fakes::ProxyPeer;

class ChannelTestTest : public NotifyTest {
protected:
    // Uses the fixture's store path and app version "3.1.0"; the version shows up in the first
    // trace step and in the audit details.
    NotificationTestDiagnostics run(const models::NotificationChannel& c) {
        return test_notification_channel({db_path(), "3.1.0"}, c);
    }
    void profile(const std::string& id, const std::string& protocol, int port, std::optional<std::string> user = {},
                 std::optional<std::string> password = {}) {
        auto saved = save_proxy_profile(db_path(), id, id, protocol, "127.0.0.1", port, user, password);
        ASSERT_TRUE(saved) << saved.error();
    }
    // Marks the test skipped when the proxy program is not installed on the machine.
    static void require(ProxyPeer::Kind kind) {
        if (!ProxyPeer::program(kind)) GTEST_SKIP() << "proxy program not installed";
    }
};

TEST_F(ChannelTestTest, DirectDeliveryTracesEveryStepAndLeavesAnAuditRow) {
    // The path holds "SECRET" so the checks at the end can show the webhook URL is kept out of the
    // audit row and the log.
    sink_.on("POST", "/hook/SECRET", Reply::text("", 204));
    auto c = channel("Custom", {{"url", sink_.url("/hook/SECRET")}});
    c.is_active = false;  // the test sends whatever the post-scan rules say
    LogTail log;
    const auto d = run(c);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.channel_method, "Custom");
    EXPECT_EQ(d.proxy_mode, "none");
    EXPECT_EQ(d.proxy_profile_id, std::nullopt);
    EXPECT_EQ(d.proxy_url_masked, std::nullopt);
    EXPECT_EQ(d.stage, "delivered");
    EXPECT_EQ(d.reason_code, "ok");
    EXPECT_EQ(d.http_status, 204);
    EXPECT_EQ(d.message, "Notification accepted by remote endpoint (HTTP 204).");
    EXPECT_GT(d.tested_at, 0);
    const std::string origin = fmt::format("http://127.0.0.1:{}", sink_.port());
    // With no proxy the trace goes from the environment guard straight to a reachability probe of
    // the target origin and then the send. The alias custom->webhook is normalized only just
    // before delivery.
    EXPECT_EQ(steps(d.trace),
              (std::vector<std::string>{
                  "notification test started: method=Custom channel=Ops app_version=3.1.0 diag_build=notif_trace_v1",
                  "local database initialized",
                  "proxy resolved: mode=none profile=__global__ endpoint=- scheme=-",
                  "proxy environment guard applied",
                  "effective proxy for request: -",
                  "probing target origin reachability: " + origin,
                  "target origin probe responded with HTTP 200",
                  "sending notification payload with configured proxy route",
                  "notification test method alias normalized: custom->webhook",
                  "delivery completed with HTTP 204",
              }));
    // Every entry carries an elapsed-time prefix "{ms} ms | ", which steps() strips before the
    // comparison above.
    for (const auto& entry : d.trace) EXPECT_TRUE(entry.find(" ms | ") != std::string::npos) << entry;
    const auto posts = sink_.requests();
    // Two requests reach the sink: the HEAD probe of the origin, then the JSON payload.
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].method, "HEAD");
    EXPECT_EQ(posts[1].body, R"({"message":"🔔 Orvanta Hub: Test Notification Successful!"})");

    const auto rows = audit("NOTIFICATION_TEST");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].target, "c1");
    // latency_ms changes from run to run, so only the fixed fields before it are compared.
    EXPECT_TRUE(rows[0].details->starts_with("Notification test success: app_version=3.1.0 method=Custom "
                                             "channel_name=\"Ops\" proxy_mode=none proxy_profile=- proxy_scheme=- proxy=- "
                                             "stage=delivered reason=ok http_status=204 latency_ms="))
        << *rows[0].details;
    EXPECT_EQ(rows[0].details->find("SECRET"), std::string::npos);
    EXPECT_EQ(log.text().find("SECRET"), std::string::npos);
    EXPECT_NE(log.text().find("Notification test trace: channel_name=\"Ops\" "), std::string::npos);
}

// One tinyproxy that requires credentials serves both profiles, so the anonymous one must be
// refused with 407.
TEST_F(ChannelTestTest, ThroughTinyproxyWithAndWithoutItsCredentials) {
    require(ProxyPeer::Kind::Tinyproxy);
    ProxyPeer guarded(ProxyPeer::Kind::Tinyproxy, {.user = "bob", .password = "right-pw"});
    profile("tiny-auth", "http", guarded.port(), "bob", "right-pw");
    profile("tiny-anon", "http", guarded.port());
    auto c = channel("slack", {{"url", sink_.url("/slack")}});

    c.proxy_profile_id = "tiny-auth";
    const auto ok = run(c);
    ASSERT_TRUE(ok.ok) << ok.message << "\n" << guarded.output();
    EXPECT_EQ(ok.proxy_mode, "custom");
    EXPECT_EQ(ok.proxy_scheme, "http");
    EXPECT_EQ(ok.proxy_url_masked, fmt::format("http://127.0.0.1:{}", guarded.port()));
    // tinyproxy adds a Via header, which proves the request really passed through the proxy.
    EXPECT_NE(sink_.last_request()->header("Via").value_or("").find("tinyproxy"), std::string::npos);
    const auto s = steps(ok.trace);
    EXPECT_EQ(s[2], fmt::format("proxy resolved: mode=custom profile=tiny-auth endpoint=http://127.0.0.1:{} scheme=http",
                                guarded.port()));
    // With a custom proxy, a TCP precheck of the proxy follows the environment guard, so steps 4
    // and 5 are the precheck instead of the effective-proxy line.
    EXPECT_EQ(s[4], "prechecking proxy TCP reachability");
    EXPECT_EQ(s[5], "proxy precheck passed");

    c.proxy_profile_id = "tiny-anon";
    // Cleared so the zero count below covers only the refused run.
    sink_.clear_requests();
    const auto denied = run(c);
    EXPECT_FALSE(denied.ok);
    EXPECT_EQ(denied.stage, "proxy_auth") << denied.message;
    EXPECT_EQ(denied.reason_code, "proxy_auth_required");
    EXPECT_EQ(denied.http_status, 407);
    EXPECT_EQ(denied.message, "Proxy authentication failed (HTTP 407). Verify proxy credentials.");
    EXPECT_EQ(steps(denied.trace).back(),
              "delivery failed: stage=proxy_auth reason=proxy_auth_required raw=Notification request failed with HTTP 407");
    // The proxy refused the request, so nothing reached the sink.
    EXPECT_EQ(sink_.request_count(), 0u);
    // Neither the success row nor the failure row may hold the proxy password.
    for (const auto& row : audit("NOTIFICATION_TEST")) EXPECT_EQ(row.details->find("right-pw"), std::string::npos);
}

TEST_F(ChannelTestTest, ThroughMicrosocksTheSocksProbeRunsBeforeTheDelivery) {
    require(ProxyPeer::Kind::Microsocks);
    // The user and password contain '@' and ':', which have meaning inside a URL's user
    // information, yet delivery must still succeed.
    ProxyPeer socks(ProxyPeer::Kind::Microsocks, {.user = "b@b", .password = "pw:1"});
    profile("socks", "socks5h", socks.port(), "b@b", "pw:1");
    profile("socks-local-dns", "socks5", socks.port(), "b@b", "pw:1");
    profile("socks-wrong", "socks5h", socks.port(), "b@b", "nope");
    auto c = channel("webhook", {{"url", sink_.url("/w")}});

    // Both socks5h and socks5 run the SOCKS tunnel probe right before the origin probe; the scheme
    // in the probe step follows the profile.
    for (const char* id : {"socks", "socks-local-dns"}) {
        SCOPED_TRACE(id);
        c.proxy_profile_id = id;
        const auto d = run(c);
        ASSERT_TRUE(d.ok) << d.message << "\n" << socks.output();
        const auto s = steps(d.trace);
        const std::string scheme = std::string_view(id) == "socks" ? "socks5h" : "socks5";
        // The probe step is found by its text, and the two steps after it are then checked by
        // position.
        const auto at = std::find(s.begin(), s.end(),
                                  fmt::format("running SOCKS tunnel probe: scheme={} target=127.0.0.1:{}", scheme,
                                              sink_.port()));
        ASSERT_NE(at, s.end()) << ::testing::PrintToString(s);
        EXPECT_EQ(*(at + 1), "SOCKS tunnel probe succeeded");
        EXPECT_EQ(*(at + 2), fmt::format("probing target origin reachability: http://127.0.0.1:{}", sink_.port()));
        EXPECT_EQ(s.back(), "delivery completed with HTTP 200");
    }

    // With the wrong password the SOCKS probe fails, but the test still goes on to send, so the
    // send step is second to last and the failure is last.
    c.proxy_profile_id = "socks-wrong";
    const auto d = run(c);
    EXPECT_FALSE(d.ok);
    const auto s = steps(d.trace);
    EXPECT_NE(std::find_if(s.begin(), s.end(),
                           [](const std::string& step) { return step.starts_with("SOCKS tunnel probe failed: SOCKS probe"); }),
              s.end())
        << ::testing::PrintToString(s);
    EXPECT_EQ(s[s.size() - 2], "sending notification payload with configured proxy route");
    EXPECT_TRUE(s.back().starts_with("delivery failed: ")) << s.back();
}

TEST_F(ChannelTestTest, APrecheckFailureEndsTheTestBeforeAnyProbe) {
    // Nothing listens on this port, so the TCP precheck of the proxy fails.
    const int port = proxy_test::closed_port();
    profile("dead", "socks5h", port, "u", "secret-pw");
    auto c = channel("slack", {{"url", sink_.url("/slack")}});
    c.proxy_profile_id = "dead";
    const auto d = run(c);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.stage, "proxy_connect");
    EXPECT_EQ(d.reason_code, "proxy_unreachable");
    EXPECT_TRUE(d.message.starts_with(fmt::format("Cannot connect to proxy endpoint 127.0.0.1:{}", port))) << d.message;
    // The trace ends with the precheck failure carrying the same message, with no probe or send
    // after it, and the sink sees no request.
    EXPECT_EQ(steps(d.trace).back(), "proxy precheck failed: " + d.message);
    EXPECT_EQ(sink_.request_count(), 0u);
    // The failure still writes exactly one audit row, and that row leaves out the password.
    ASSERT_EQ(audit("NOTIFICATION_TEST").size(), 1u);
    EXPECT_EQ(audit("NOTIFICATION_TEST")[0].details->find("secret-pw"), std::string::npos);
}

TEST_F(ChannelTestTest, EmailChannelsGoToTheRelay) {
    // "nobody" is not an address, so validation fails before any request. Upper-case "EMAIL" is
    // still treated as an email channel.
    auto none = channel("EMAIL", {{"email_to", "nobody"}});
    const auto missing = run(none);
    EXPECT_EQ(missing.stage, "validation");
    EXPECT_EQ(missing.reason_code, "missing_email_recipients");
    EXPECT_EQ(missing.message, "Email channel requires at least one valid recipient address.");
    EXPECT_EQ(sink_.request_count(), 0u);

    // Email goes through the first-party relay; pointing the relay base at the sink lets the sink
    // receive it.
    set_first_party_api_bases({sink_.base_url()});
    // The two addresses are separated by "; " and both are counted in the message.
    const auto sent = run(channel("email", {{"email_to", "a@b.co; c@d.co"}}));
    EXPECT_TRUE(sent.ok) << sent.message;
    EXPECT_EQ(sent.message, "Email notification request accepted for 2 recipient(s).");
    // A relay send reports no HTTP status in the record.
    EXPECT_EQ(sent.http_status, std::nullopt);
    const auto body = body_of(*sink_.last_request());
    // scan_id is built from tested_at, which ties the relay request to this test run.
    EXPECT_EQ(body["scan_id"], fmt::format("notification-test-{}", sent.tested_at));
    // An email trace has no origin probe, so the send step sits at index 5.
    EXPECT_EQ(steps(sent.trace)[5], "sending notification payload with configured proxy route");

    // The method is not trimmed: a leading blank makes it unsupported, even though case is
    // ignored.
    const auto padded = run(channel(" email", {{"email_to", "a@b.co"}}));
    EXPECT_EQ(padded.reason_code, "unsupported_method");
}

TEST_F(ChannelTestTest, AStoreThatCannotOpenIsARecordWithoutAuditRow) {
    // A regular file where a directory is expected makes the database path below impossible to
    // create.
    testing::TempDir dir;
    testing::write_file(dir / "file", "x");
    LogTail log;
    auto c = channel("slack", {{"url", sink_.url("/s")}});
    // A proxy profile is set, yet the record shows mode none and no profile, because the failure
    // comes before the proxy is resolved.
    c.proxy_profile_id = "p";
    const auto d = test_notification_channel({dir / "file" / "ovt.db", "3.1.0"}, c);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.stage, "internal");
    EXPECT_EQ(d.reason_code, "db_init_failed");
    EXPECT_TRUE(d.message.starts_with("Failed to initialize local database: ")) << d.message;
    EXPECT_EQ(d.proxy_mode, "none");
    EXPECT_EQ(d.proxy_profile_id, std::nullopt);
    // Only the start step is traced.
    EXPECT_EQ(d.trace.size(), 1u);
    const std::string text = log.text();
    // With no store there is no audit row, so the failure and its trace go to the log instead.
    EXPECT_NE(text.find("Notification test failed before DB init: channel_name=\"Ops\" method=slack stage=internal "
                        "reason=db_init_failed message=\"Failed to initialize local database: "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(" ms | notification test started: method=slack channel=Ops"), std::string::npos);
    EXPECT_EQ(sink_.request_count(), 0u);
}

}  // namespace
}  // namespace ovt::notify_test
