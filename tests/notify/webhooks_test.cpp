/*
 * Tests webhook signing, delivery and storage against the local HTTP sink that the NotifyTest
 * fixture provides. Each test starts from four stored webhooks, each pointing at its own sink
 * path. It calls dispatch_scan_webhooks with the database path, then reads what each path received
 * through the `to` helper. Signatures are checked against an HMAC computed separately by a python3
 * child process. That check is skipped or left out when python3 cannot run. The last test writes a
 * list straight into settings that the loader cannot read, to see what loading, delivery and
 * saving then do.
 */
#include "fixture.hpp"

#include "notify/webhooks.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"

namespace ovt::notify_test {
namespace {

// HMAC-SHA256 of stdin under `key`, by Python's own hmac module.
std::optional<std::string> python_hmac(const std::string& key, const std::string& payload) {
    // Returns nullopt when python3 is absent, so callers can skip instead of failing. The key
    // travels as argv[1] and the payload through stdin, so no shell parses either one and the
    // spaces in a key survive.
    if (!platform::find_program("python3")) return std::nullopt;
    platform::ProcessOptions options;
    options.stdin_data = payload;
    options.deadline = std::chrono::seconds(20);
    // The script prints with end='' so stdout_text is the bare hex digest, with no newline, ready
    // to compare.
    auto run = platform::run_process(
        {"python3", "-c",
         "import hashlib, hmac, sys\n"
         "print(hmac.new(sys.argv[1].encode(), sys.stdin.buffer.read(), hashlib.sha256).hexdigest(), end='')",
         key},
        options);
    // A failed launch or a nonzero exit also yields nullopt, which callers treat as having no
    // oracle.
    if (!run || run->exit_code != 0) return std::nullopt;
    return run->stdout_text;
}

// Builds a stored webhook. has_secret follows only whether a secret was passed, so a blank secret
// still counts as present; this lets the fixture store a hook whose secret is all spaces.
ApiWebhookConfig webhook(std::string id, std::string url, std::vector<std::string> events, bool active,
                         std::optional<std::string> secret) {
    ApiWebhookConfig w;
    w.id = std::move(id);
    w.name = "hook " + w.id;
    w.url = std::move(url);
    w.events = std::move(events);
    w.is_active = active;
    w.created_at = 1'700'000'000;
    w.has_secret = secret.has_value();
    w.secret = std::move(secret);
    return w;
}

class WebhookTest : public NotifyTest {
protected:
    void SetUp() override {
        NotifyTest::SetUp();
        // Every hook path answers 204 with an empty body, so each delivery succeeds and is
        // recorded.
        for (const char* path : {"/a", "/b", "/c", "/d"}) sink_.on("POST", path, Reply::text("", 204));
        // Hook a has no event filter and a secret padded with spaces. Hook b filters on an
        // upper-case event name and has a blank secret. Hook c filters on a name with a leading
        // space and has no secret. Hook d is inactive. The dispatch test expects a and b to get
        // scan.completed and c and d to get nothing.
        ASSERT_TRUE(save_api_webhooks(pool(), {
                                                  webhook("a", sink_.url("/a"), {}, true, " s3cret "),
                                                  webhook("b", sink_.url("/b"), {"SCAN.COMPLETED"}, true, "  "),
                                                  webhook("c", sink_.url("/c"), {" scan.completed"}, true, {}),
                                                  webhook("d", sink_.url("/d"), {}, false, "x"),
                                              }));
    }
    // Copies the sink's recorded requests for one path into a new vector, so the result stays
    // valid after the sink is cleared.
    std::vector<RecordedRequest> to(std::string_view path) {
        std::vector<RecordedRequest> out;
        for (auto& r : sink_.requests())
            if (r.path == path) out.push_back(r);
        return out;
    }
};

TEST_F(WebhookTest, SignatureIsTheHmacOfTimestampDotBodyCheckedIndependently) {
    const std::string body = R"({"a":1})";
    // The key is used exactly as given, spaces included, because the oracle is fed the same " k e
    // y ".
    const auto signature = sign_webhook_payload(" k e y ", 1700000000, body);
    ASSERT_TRUE(signature);
    // The signed message is the decimal timestamp, a dot, then the body bytes.
    const auto expected = python_hmac(" k e y ", "1700000000." + body);
    if (!expected) GTEST_SKIP() << "python3 is needed as the HMAC oracle";
    EXPECT_EQ(*signature, "sha256=" + *expected);
    // A body that differs only by one space must sign differently, so signing covers the raw
    // bytes, not the parsed JSON.
    EXPECT_NE(sign_webhook_payload(" k e y ", 1700000000, R"({"a": 1})"), signature);
    // A key made only of whitespace yields no signature at all.
    EXPECT_EQ(sign_webhook_payload(" \t ", 1, body), std::nullopt);
}

TEST_F(WebhookTest, CompletedAndFailedEventsReachTheWebhooksThatWantThem) {
    dispatch_scan_webhooks(db_path(), "job-1", "completed", 4, 12.5, std::nullopt);
    ASSERT_EQ(to("/a").size(), 1u);
    ASSERT_EQ(to("/b").size(), 1u);
    EXPECT_TRUE(to("/c").empty());
    EXPECT_TRUE(to("/d").empty());

    const auto a = to("/a")[0];
    // The timestamp comes from the clock at dispatch time, so it is read back from the header and
    // placed into the expected body.
    const std::string ts = a.header("X-OVT-Timestamp").value_or("");
    // The expected body is compact, with keys in alphabetical order and error set to null for a
    // completed scan.
    EXPECT_EQ(a.body, fmt::format(R"({{"error":null,"estimated_monthly_savings":12.5,"event":"scan.completed",)"
                                  R"("resources_found":4,"scan_id":"job-1","status":"completed","timestamp":{}}})",
                                  ts));
    EXPECT_EQ(a.header("Content-Type"), "application/json");
    EXPECT_EQ(a.header("X-OVT-Event"), "scan.completed");
    // The signature uses the untrimmed secret " s3cret " over "timestamp.body", and is checked
    // only when python3 ran.
    const auto expected = python_hmac(" s3cret ", ts + "." + a.body);
    if (expected) {
        EXPECT_EQ(a.header("X-OVT-Signature"), "sha256=" + *expected);
    }
    // Hook b's secret is only spaces, so its delivery carries no signature header.
    EXPECT_EQ(to("/b")[0].header("X-OVT-Signature"), std::nullopt);

    sink_.clear_requests();
    // Status "failed" becomes event scan.failed. Hook b filters on completion, so it gets nothing.
    // Missing counts appear as JSON nulls.
    dispatch_scan_webhooks(db_path(), "job-2", "failed", std::nullopt, std::nullopt, std::string("boom"));
    ASSERT_EQ(to("/a").size(), 1u);
    EXPECT_TRUE(to("/b").empty());
    const auto failed = nlohmann::json::parse(to("/a")[0].body);
    EXPECT_EQ(failed["event"], "scan.failed");
    EXPECT_EQ(failed["error"], "boom");
    EXPECT_TRUE(failed["resources_found"].is_null());
    EXPECT_TRUE(failed["estimated_monthly_savings"].is_null());

    sink_.clear_requests();
    // A status other than completed or failed sends nothing to any hook.
    dispatch_scan_webhooks(db_path(), "job-3", "canceled", 0, 0.0, std::nullopt);
    EXPECT_EQ(sink_.request_count(), 0u);
}

TEST_F(WebhookTest, DeliveryTakesTheGlobalRouteNotTheProxyVariablesOfTheMoment) {
    // Another operation's guard may hold a proxy in the variables; the
    // global route (direct here) is what a webhook takes.
    platform::env::set("HTTP_PROXY", fmt::format("http://127.0.0.1:{}", proxy_test::closed_port()));
    // HTTP_PROXY points at a closed port, so a delivery through it would fail. The request
    // reaching /a shows that dispatch followed the proxy_mode setting "none" instead.
    setting("proxy_mode", "none");
    dispatch_scan_webhooks(db_path(), "job-1", "completed", 1, 1.0, std::nullopt);
    EXPECT_EQ(to("/a").size(), 1u);
}

TEST_F(WebhookTest, AnUnreadableListReadsEmptyAndIsKeptAsideBeforeAReplacement) {
    const std::string broken = R"([{"id":"x","name":"n","url":"http://h","events":[],"is_active":true}])";
    // The list is written raw into the api_webhooks_json setting, without going through
    // save_api_webhooks.
    setting("api_webhooks_json", broken);
    EXPECT_TRUE(load_api_webhooks(pool()).empty());
    // Dispatch with an unreadable list sends nothing rather than failing.
    dispatch_scan_webhooks(db_path(), "job-1", "completed", 1, 1.0, std::nullopt);
    EXPECT_EQ(sink_.request_count(), 0u);
    // Saving a new list first copies the unreadable text into api_webhooks_json_backup, so it is
    // not lost, and the new list then loads normally.
    ASSERT_TRUE(save_api_webhooks(pool(), {webhook("n", sink_.url("/a"), {}, true, {})}));
    EXPECT_EQ(db::get_setting(pool(), "api_webhooks_json_backup").value_or(""), broken);
    ASSERT_EQ(load_api_webhooks(pool()).size(), 1u);
}

}  // namespace
}  // namespace ovt::notify_test
