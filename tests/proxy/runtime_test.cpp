#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "fixture.hpp"
#include "proxy/proxy_runtime.hpp"
#include "store/accounts.hpp"

namespace ovt::proxy_test {
namespace {

using proxy_runtime::ProxyEnvSnapshot;
using proxy_runtime::ResolvedProxy;

using RuntimeTest = ProxyTest;

std::optional<std::string> choice(const char* c) { return c ? std::optional<std::string>(c) : std::nullopt; }

TEST_F(RuntimeTest, RouteDecisions) {
    auto saved = db::save_proxy_profile(pool(), std::string("prof-1"), "Office", "socks5h", "10.0.0.9", 1080,
                                        std::string("bob"), std::string("p@ss word"));
    ASSERT_TRUE(saved) << saved.error();
    ASSERT_TRUE(db::save_proxy_profile(pool(), std::string("v6"), "Lab", "http", "::1", 3128, std::nullopt, std::nullopt));
    setting("proxy_mode", "  Custom ");
    setting("proxy_url", "  http://global.local:8080 ");

    struct Case {
        const char* choice;
        ResolvedProxy route;
    };
    const ResolvedProxy global{"custom", "http://global.local:8080"};
    const std::vector<Case> cases{
        {nullptr, global},
        {"", global},
        {"  __global__  ", global},
        {"__direct__", {"none", ""}},
        {" __direct__ ", {"none", ""}},
        {"__DIRECT__", global},  // not the special choice: an unknown profile id
        {"prof-1", {"custom", "socks5h://bob:p%40ss%20word@10.0.0.9:1080"}},
        {"  prof-1 ", {"custom", "socks5h://bob:p%40ss%20word@10.0.0.9:1080"}},
        {"v6", {"custom", "http://[::1]:3128"}},
        {"deleted-profile", global},
    };
    for (const auto& c : cases)
        EXPECT_EQ(proxy_runtime::resolve_proxy_runtime(pool(), choice(c.choice)), c.route)
            << (c.choice ? c.choice : "<absent>");
}

TEST_F(RuntimeTest, GlobalSettingsFallBackToNone) {
    EXPECT_EQ(proxy_runtime::resolve_proxy_runtime(pool(), std::nullopt), (ResolvedProxy{"none", ""}));
    setting("proxy_mode", "socks");
    setting("proxy_url", "http://kept.local:1");
    EXPECT_EQ(proxy_runtime::resolve_proxy_runtime(pool(), std::nullopt), (ResolvedProxy{"none", "http://kept.local:1"}));
    setting("proxy_mode", "SYSTEM");
    EXPECT_EQ(proxy_runtime::resolve_proxy_runtime(pool(), std::nullopt).mode, "system");
}

TEST_F(RuntimeTest, ConfigureWritesTheRouteAndPrintsOneLine) {
    struct Case {
        std::string mode;
        std::string url;
        ProxyEnvSnapshot env;
        std::string line;
    };
    const std::string u = "http://alice:secret@proxy.local:3128";
    const std::vector<Case> cases{
        {"none", u, {{std::nullopt, std::nullopt, std::nullopt, "*", std::nullopt, std::nullopt, std::nullopt, "*"}},
         "Proxy set to NONE (Direct)"},
        {"custom", "  " + u + " ", {{u, u, u, std::nullopt, u, u, u, std::nullopt}},
         "Proxy set to custom: http://proxy.local:3128"},
        {"custom", "  ", {}, "Proxy set to System Default"},
        {"system", u, {}, "Proxy set to System Default"},
        {"Custom", u, {}, "Proxy set to System Default"},  // compared exactly
        {"bogus", u, {}, "Proxy set to System Default"},
    };
    for (const auto& c : cases) {
        platform::env::set("HTTP_PROXY", "http://stale:1");
        platform::env::set("no_proxy", "stale");
        console_.clear();
        proxy_runtime::configure_proxy_env(c.mode, c.url);
        EXPECT_EQ(proxy_runtime::capture_proxy_env(), c.env) << c.mode;
        EXPECT_EQ(console_.lines(), std::vector<std::string>{c.line}) << c.mode;
    }
}

TEST_F(RuntimeTest, SystemModeRestoresTheStartValues) {
    ProxyEnvSnapshot start;
    start.values[1] = "http://corp:8080";  // HTTPS_PROXY
    start.values[7] = "localhost";         // no_proxy
    proxy_runtime::set_system_proxy_env(start);
    proxy_runtime::configure_proxy_env("none", "");
    proxy_runtime::configure_proxy_env("system", "");
    EXPECT_EQ(proxy_runtime::capture_proxy_env(), start);
}

TEST_F(RuntimeTest, GuardRestoresTheSavedValues) {
    platform::env::set("https_proxy", "http://before:1");
    platform::env::set("NO_PROXY", "\xff\xfe");  // not UTF-8: recorded as absent
    const auto before = proxy_runtime::capture_proxy_env();
    EXPECT_FALSE(before.values[3]);
    for (const std::string mode : {"none", "custom", "system"}) {
        {
            auto guard = proxy_runtime::apply_proxy_env_with_guard(mode, "socks5h://127.0.0.1:9");
            if (mode == "custom") {
                EXPECT_EQ(env("HTTP_PROXY"), "socks5h://127.0.0.1:9");
            } else if (mode == "none") {
                EXPECT_EQ(env("no_proxy"), "*");
            }
        }
        EXPECT_EQ(env("HTTP_PROXY"), std::nullopt) << mode;
        EXPECT_EQ(env("https_proxy"), "http://before:1") << mode;
        EXPECT_EQ(proxy_runtime::capture_proxy_env(), before) << mode;
    }
}

TEST_F(RuntimeTest, BaselineWrittenWhileAGuardHoldsStays) {
    {
        auto guard = proxy_runtime::apply_proxy_env_with_guard("custom", "http://route:1");
        proxy_runtime::configure_proxy_env("none", "");  // the global setting applied meanwhile
    }
    EXPECT_EQ(env("NO_PROXY"), "*");
    EXPECT_EQ(env("HTTP_PROXY"), std::nullopt);
    {
        // Same values as the route, still a new baseline.
        auto guard = proxy_runtime::apply_proxy_env_with_guard("custom", "http://route:1");
        proxy_runtime::configure_proxy_env("custom", "http://route:1");
    }
    EXPECT_EQ(env("HTTP_PROXY"), "http://route:1");
    {
        // A single variable changed by someone else is left as they set it.
        auto guard = proxy_runtime::apply_proxy_env_with_guard("none", "");
        platform::env::set("ALL_PROXY", "socks5://other:1");
    }
    EXPECT_EQ(env("ALL_PROXY"), "socks5://other:1");
    EXPECT_EQ(env("HTTP_PROXY"), "http://route:1");
    EXPECT_EQ(env("NO_PROXY"), std::nullopt);
}

TEST_F(RuntimeTest, SecondGuardWaitsAndSeesTheBaseline) {
    platform::env::set("HTTP_PROXY", "http://baseline:1");
    std::promise<void> first_holds;
    std::promise<void> release_first;
    std::atomic<bool> second_holds{false};
    std::optional<std::string> seen_by_second;
    std::vector<std::string> order;
    std::mutex order_mutex;
    auto note = [&](std::string what) {
        std::lock_guard lk(order_mutex);
        order.push_back(std::move(what));
    };

    std::thread first([&] {
        auto guard = proxy_runtime::apply_proxy_env_with_guard("custom", "http://first:1");
        note("first holds");
        first_holds.set_value();
        release_first.get_future().wait();
        note("first releases");
    });
    first_holds.get_future().wait();
    std::thread second([&] {
        auto guard = proxy_runtime::apply_proxy_env_with_guard("none", "");
        second_holds = true;
        note("second holds");
        seen_by_second = env("NO_PROXY");
    });
    // The second one is queued behind the first one.
    ASSERT_TRUE(wait_until([] { return proxy_runtime::PROXY_ENV_LOCK()->waiting() == 1; }));
    EXPECT_FALSE(second_holds.load());
    EXPECT_EQ(env("HTTP_PROXY"), "http://first:1");
    release_first.set_value();
    first.join();
    second.join();
    EXPECT_EQ(order, (std::vector<std::string>{"first holds", "first releases", "second holds"}));
    EXPECT_EQ(seen_by_second, "*");
    EXPECT_EQ(env("HTTP_PROXY"), "http://baseline:1");
    EXPECT_EQ(env("NO_PROXY"), std::nullopt);
}

TEST_F(RuntimeTest, WaitersAreServedInArrivalOrderAndMayGiveUp) {
    auto held = std::make_optional(proxy_runtime::apply_proxy_env_with_guard("none", ""));
    auto lock = proxy_runtime::PROXY_ENV_LOCK();
    std::vector<int> served;
    std::mutex m;
    std::stop_source quitter;
    std::vector<std::thread> waiters;
    std::optional<bool> quitter_got_it;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&, i] {
            if (i == 1) {
                auto g = proxy_runtime::apply_proxy_env_with_guard("none", "", quitter.get_token());
                quitter_got_it = g.has_value();
                return;
            }
            auto g = proxy_runtime::apply_proxy_env_with_guard("none", "");
            std::lock_guard lk(m);
            served.push_back(i);
        });
        // Each waiter is in the queue before the next one starts.
        ASSERT_TRUE(wait_until([&] { return lock->waiting() == static_cast<std::size_t>(i + 1); }));
    }
    quitter.request_stop();
    waiters[1].join();
    EXPECT_EQ(lock->waiting(), 2u);
    EXPECT_EQ(quitter_got_it, false);
    held.reset();
    waiters[0].join();
    waiters[2].join();
    EXPECT_EQ(served, (std::vector<int>{0, 2}));
}

TEST_F(RuntimeTest, GuardMovesToAnotherThread) {
    auto guard = proxy_runtime::apply_proxy_env_with_guard("custom", "http://moved:1");
    std::thread([g = std::move(guard)] {}).join();  // released there
    EXPECT_EQ(env("HTTP_PROXY"), std::nullopt);
    auto again = proxy_runtime::apply_proxy_env_with_guard("none", "", std::stop_token());
    EXPECT_TRUE(again.has_value());
}

TEST_F(RuntimeTest, AccountAssignments) {
    EXPECT_TRUE(proxy_runtime::load_account_proxy_assignments(pool()).empty());
    const std::vector<std::pair<std::string, std::map<std::string, std::string>>> cases{
        {R"({"acc-1":"prof-1","aws_local:dev":"__global__","acc-2":"  "})",
         {{"acc-1", "prof-1"}, {"aws_local:dev", "__global__"}, {"acc-2", "  "}}},
        {R"({"acc-1":"prof-1","acc-2":null})", {}},
        {R"({"acc-1":"prof-1","acc-2":3})", {}},
        {R"(["acc-1"])", {}},
        {"not json", {}},
        {R"({"a":"x","a":"y"})", {}},
    };
    for (const auto& [text, map] : cases) {
        setting("account_proxy_assignments", text);
        EXPECT_EQ(proxy_runtime::load_account_proxy_assignments(pool()), map) << text;
    }
}

TEST(ProxyRuntime, CustomUrlIsTrimmed) {
    EXPECT_EQ(proxy_runtime::normalize_custom_proxy_url("  http://h:1 \n"), "http://h:1");
}

}  // namespace
}  // namespace ovt::proxy_test
