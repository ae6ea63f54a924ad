/*
 * Exercises test_connection with the fixture's "test-echo" check and with providers that have no
 * check. It covers what each outcome returns, logs, prints and reports as telemetry. Each test
 * checks which proxy variables are in effect during the check and that they are restored
 * afterwards. Cancellation is covered both while the proxy lock is held by someone else and while
 * a check is running. Registered checks persist across tests, so a test that adds one does so
 * inside std::call_once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "connection_fixture.hpp"

namespace ovt::proxy_test {
namespace {

TEST_F(ConnectionTest, ProvidersWithoutACheck) {
    struct Case {
        std::string provider, credentials;
        bool ok;
        std::string text;
    };
    // "AWS" is not found because lookup is case-sensitive, so it gets the unavailable answer. Nine
    // characters are too short, while ten pass the length test. " aws" is shown as given, leading
    // space included. Each failing case writes exactly one event.
    const std::vector<Case> cases{
        // Nothing verified is no passed test: known providers by their label, other ids as given.
        {"azure", "{\"subscription_id\":\"s\"}", false, "Scanning Azure accounts is not available in this version."},
        {"backblaze", "0123456789", false, "Scanning Backblaze B2 accounts is not available in this version."},
        {"AWS", "0123456789", false, "Scanning AWS accounts is not available in this version."},
        {"AWS", "012345678", false, "Credentials seem too short"},
        {" aws", "{\"key\":\"k\",\"secret\":\"s\"}", false, "Scanning  aws accounts is not available in this version."},
        {"unknown-cloud", "", false, "Credentials seem too short"},
    };
    for (const auto& c : cases) {
        events_.clear();
        auto r = run(c.provider, c.credentials);
        EXPECT_EQ(r.has_value(), c.ok) << c.provider;
        EXPECT_EQ(r ? *r : r.error(), c.text);
        EXPECT_EQ(events_.size(), c.ok ? 0u : 1u) << c.provider;
    }
    // The last event comes from the unknown provider, and its meta holds just the provider and the
    // error.
    ASSERT_FALSE(events_.empty());
    EXPECT_EQ(events_.back().name, "app_test_connection_error");
    EXPECT_EQ(events_.back().meta, (nlohmann::json{{"provider", "unknown-cloud"}, {"error", "Credentials seem too short"}}));

    // A check registered later replaces the answer.
    EXPECT_EQ(run("lyve", "0123456789").error(), "Scanning Seagate Lyve Cloud accounts is not available in this version.");
    static std::once_flag once;
    // std::call_once keeps a repeated test run from registering "lyve" again, which would throw.
    std::call_once(once, [] {
        register_connection_check("lyve", [](const ConnectionCheckInput&) {
            return ConnectionCheckOutcome::success("Lyve Connection Successful!");
        });
    });
    EXPECT_EQ(run("lyve", "0123456789"), Result<std::string>("Lyve Connection Successful!"));
}

TEST_F(ConnectionTest, LogLinesStandardOutputAndTelemetry) {
    // A 400-character error is cut to 320 characters plus "..." in the log, but telemetry keeps it
    // whole.
    const std::string long_error(400, 'e');
    LogTail log;
    auto failed = run("test-echo", long_error, false, "__direct__");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), long_error);
    EXPECT_EQ(console_.lines(), (std::vector<std::string>{"Proxy set to NONE (Direct)", "Testing connection for test-echo"}));
    const std::string lines = log.text();
    EXPECT_TRUE(has(lines, "cloud connection test started: provider=Test Echo silent=false proxy_mode=none proxy=-\n"))
        << lines;
    EXPECT_TRUE(has(lines, "cloud connection test failed: provider=Test Echo silent=false proxy_mode=none proxy=- error=\"" +
                               std::string(320, 'e') + "...\"\n"))
        << lines;
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].meta["error"], long_error);  // whole, not cut
    EXPECT_EQ(events_[0].meta["provider"], "test-echo");
    // "*" means the event was written before the direct route's variables were restored.
    EXPECT_EQ(events_[0].no_proxy, "*");  // written while the route was still applied

    LogTail quiet_log;
    // Silent runs still log, but they write no event.
    ASSERT_FALSE(run("test-echo", "nope", true));
    EXPECT_TRUE(has(quiet_log.text(), "silent=true proxy_mode=none proxy=- error=\"nope\"")) << quiet_log.text();
    EXPECT_EQ(events_.size(), 1u);  // silent: no event

    // A success message is cut to 220 characters plus "..." in the log, and success writes no
    // event.
    const std::string long_success(300, 's');
    LogTail success_log;
    auto ok = run("test-echo", "ok:" + long_success);
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, long_success);
    EXPECT_TRUE(has(success_log.text(), "cloud connection test success: provider=Test Echo silent=false proxy_mode=none "
                                        "proxy=- message=\"" + std::string(220, 's') + "...\""))
        << success_log.text();
    EXPECT_EQ(events_.size(), 1u);
}

TEST_F(ConnectionTest, EndedTestsAndFailingChecks) {
    LogTail log;
    // An ended test returns its text as the error, logs no failure line and writes no event.
    auto ended = run("test-echo", "end:stop here", false);
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error(), "stop here");
    EXPECT_FALSE(has(log.text(), "cloud connection test failed")) << log.text();
    EXPECT_TRUE(events_.empty());

    // An exception thrown by a check becomes the error text instead of escaping the call.
    auto thrown = run("test-echo", "throw", true);
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error(), "check blew up");

    // Registering a name twice throws, even with an empty check, whether the name is "test-echo"
    // or the built-in "aws".
    EXPECT_THROW(register_connection_check("test-echo", {}), std::logic_error);
    EXPECT_THROW(register_connection_check("aws", {}), std::logic_error);
    EXPECT_TRUE(find_connection_check("aws"));
    EXPECT_FALSE(find_connection_check("Aws"));

    // With the store directory missing, the run fails with the same error init_db gives and logs
    // nothing at all.
    context_.db_path = dir_ / "missing" / "ovt.db";
    LogTail none;
    auto no_store = run("test-echo", "ok:x");
    ASSERT_FALSE(no_store);
    EXPECT_EQ(no_store.error(), db::init_db(context_.db_path).error());
    EXPECT_EQ(none.text(), "");
}

TEST_F(ConnectionTest, ChecksRunUnderTheAccountRoute) {
    // A real listener on this port lets the proxy precheck pass, so the check itself runs.
    const int port = aws_.server().port();  // something listens there, so the precheck passes
    profile("office", "http", port);
    // Under the "office" profile HTTP_PROXY points at the proxy and NO_PROXY is unset. Under the
    // global "none" mode HTTP_PROXY is unset and NO_PROXY is "*".
    EXPECT_EQ(run("test-echo", "env", true, "office").value_or(""), "http://127.0.0.1:" + std::to_string(port) + " -");
    EXPECT_EQ(run("test-echo", "env", true).value_or(""), "- *");  // no assignment given: the global "none"
    setting("proxy_mode", "custom");
    setting("proxy_url", "   ");
    // A custom mode without a URL has nothing to precheck: the check runs.
    EXPECT_EQ(run("test-echo", "env", true, "__global__").value_or(""), "- -");
    // Once each run is over, the variables are unset again.
    EXPECT_EQ(env("HTTP_PROXY"), std::nullopt);
    EXPECT_EQ(env("NO_PROXY"), std::nullopt);
}

TEST_F(ConnectionTest, ClientsOfTheCheckGoThroughAProxyThatDemandsAPassword) {
    if (!ProxyPeer::program(ProxyPeer::Kind::Tinyproxy)) GTEST_SKIP() << "tinyproxy is not installed";
    ProxyPeer proxy(ProxyPeer::Kind::Tinyproxy, {.user = "bob", .password = "right-pw"});
    aws_.server().on("GET", "/probe", fakes::Reply::text("hello"));
    const std::string target = "get:" + aws_.server().url("/probe");
    profile("no-auth", "http", proxy.port());
    profile("auth", "http", proxy.port(), "bob", "right-pw");
    profile("wrong", "http", proxy.port(), "bob", "wrong-pw");
    // Without credentials tinyproxy answers 407, and with a wrong password it answers 401. Neither
    // request reaches the target server.
    EXPECT_EQ(run("test-echo", target, true, "no-auth").value_or(""), "status 407");
    EXPECT_EQ(run("test-echo", target, true, "wrong").value_or(""), "status 401");  // tinyproxy's answer to a wrong password
    EXPECT_TRUE(aws_.server().requests().empty());
    EXPECT_EQ(run("test-echo", target, true, "auth").value_or(""), "status 200") << proxy.output();
    ASSERT_EQ(aws_.server().requests().size(), 1u);
    EXPECT_TRUE(has(aws_.server().requests()[0].header("Via").value_or(""), "tinyproxy"));
}

TEST_F(ConnectionTest, UnreachableProxyStopsBeforeTheProvider) {
    // A closed port makes the socks precheck fail before the check is called, as the unchanged
    // counter shows.
    const int port = closed_port();
    profile("dead", "socks5h", port, "bob", "hunter2");
    const int before = checks_run();
    LogTail log;
    auto r = run("test-echo", "ok:never", false, "dead");
    ASSERT_FALSE(r);
    const std::string endpoint = "socks5h://127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(r.error(), "Test Echo connection failed. Stage: proxy_connect | Reason: proxy_unreachable | Proxy: custom / " +
                             endpoint + " | Cannot connect to proxy endpoint 127.0.0.1:" + std::to_string(port) +
                             " (Connection refused by target host)");
    EXPECT_EQ(checks_run(), before);
    EXPECT_TRUE(events_.empty());
    // The console shows only the proxy line, with no "Testing connection" line, because the check
    // never started.
    EXPECT_EQ(console_.lines(), std::vector<std::string>{"Proxy set to custom: " + endpoint});
    const std::string lines = log.text();
    EXPECT_TRUE(has(lines, "proxy_mode=custom proxy=" + endpoint + "\n")) << lines;
    EXPECT_TRUE(has(lines, "cloud connection test failed: provider=Test Echo silent=false proxy_mode=custom proxy=" +
                               endpoint + " error=\"Test Echo connection failed."))
        << lines;
    // The proxy user and password appear neither in the error nor in the log.
    EXPECT_FALSE(has(lines, "hunter2"));
    EXPECT_FALSE(has(lines, "bob"));
    EXPECT_EQ(env("ALL_PROXY"), std::nullopt);
}

TEST_F(ConnectionTest, AbandonedTestsLeaveTheVariablesAsTheyWere) {
    // A baseline HTTPS_PROXY is set so the restored environment can be compared against something
    // that is not empty.
    platform::env::set("HTTPS_PROXY", "http://baseline:1");
    const auto baseline = proxy_runtime::capture_proxy_env();
    {
        // Given up while waiting for the lock.
        auto held = std::make_optional(proxy_runtime::apply_proxy_env_with_guard("none", ""));
        std::stop_source stop;
        context_.stop = stop.get_token();
        std::optional<Result<std::string>> answer;
        std::thread waiting([&] { answer = run("test-echo", "ok:late", false, "__direct__"); });
        // Stop is requested only after the run is seen waiting on the proxy lock held above. That
        // way the cancel happens while it waits.
        ASSERT_TRUE(wait_until([] { return proxy_runtime::PROXY_ENV_LOCK()->waiting() == 1; }));
        stop.request_stop();
        waiting.join();
        // The lock is still held when the thread is joined; it is released when held goes out of
        // scope at the end of this block.
        ASSERT_TRUE(answer && !*answer);
        EXPECT_EQ(answer->error(), "Connection test canceled.");
    }
    EXPECT_EQ(proxy_runtime::capture_proxy_env(), baseline);
    {
        // Given up while the check runs: the check sees the cancel flag.
        std::stop_source stop;
        context_.stop = stop.get_token();
        const int before = checks_run();
        std::optional<Result<std::string>> answer;
        std::thread running([&] { answer = run("test-echo", "wait", true, "__direct__"); });
        ASSERT_TRUE(wait_until([&] { return checks_run() > before; }));
        // While the check runs, the direct route's NO_PROXY="*" is in effect. After the stop, the
        // check sees the cancel flag and returns "canceled".
        EXPECT_EQ(env("NO_PROXY"), "*");
        stop.request_stop();
        running.join();
        ASSERT_TRUE(answer && !*answer);
        EXPECT_EQ(answer->error(), "canceled");
    }
    EXPECT_EQ(proxy_runtime::capture_proxy_env(), baseline);
}

}  // namespace
}  // namespace ovt::proxy_test
