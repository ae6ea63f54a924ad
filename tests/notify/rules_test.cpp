/*
 * Checks the pure rules for notification channels. These cover how a channel is normalised for
 * storage, how a create request is trimmed and validated, and how account assignments become a
 * routing plan. They also cover how the trigger policy decides per channel whether a scan result
 * is sent or skipped, and why. Validation order is asserted: when two fields are bad, the error
 * names the one checked first. Table-driven cases trace each threshold boundary.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <variant>

#include "notify/channel_rules.hpp"

namespace ovt {
namespace {

using notification_runtime::ChannelRoutingPlan;
using notification_runtime::ChannelSkipReason;

// Builds an active channel with id "a", the padded name " Ops " and an empty config. Trigger and
// thresholds are left unset unless given.
models::NotificationChannel make(std::string method, std::optional<std::string> trigger = std::nullopt,
                                 std::optional<double> min_savings = std::nullopt,
                                 std::optional<std::int64_t> min_findings = std::nullopt) {
    models::NotificationChannel c;
    c.id = "a";
    c.name = " Ops ";
    c.method = std::move(method);
    c.config = "{}";
    c.is_active = true;
    c.trigger_mode = std::move(trigger);
    c.min_savings = min_savings;
    c.min_findings = min_findings;
    return c;
}

// Methods are matched after trimming and without regard to case; "custom" is stored as "webhook".
// An unset trigger becomes "scan_complete".
TEST(ChannelRules, SaveBringsTheChannelIntoStoredForm) {
    for (const auto& [method, stored] : std::vector<std::pair<std::string, std::string>>{
             {"CUSTOM", "webhook"}, {" custom ", "webhook"}, {"Slack ", "slack"}, {" TEAMS", "teams"}, {"Discord", "discord"},
             {"email", "email"}, {"telegram", "telegram"}, {"whatsapp", "whatsapp"}}) {
        auto saved = notification_runtime::normalize_channel_for_save(make(method));
        ASSERT_TRUE(saved) << method << ": " << saved.error();
        EXPECT_EQ(saved->method, stored);
        EXPECT_EQ(saved->trigger_mode, "scan_complete");
        EXPECT_EQ(saved->name, " Ops ");  // the UI's name is kept as sent
    }
    // Blank and empty methods are refused just like unknown ones.
    for (const std::string method : {"sms", "mail", "", "   "})
        EXPECT_EQ(notification_runtime::normalize_channel_for_save(make(method)).error(), "unsupported notification method.");

    // One save case. A success is rendered as trigger|savings|findings, with "-" for an unset
    // threshold.
    struct Case {
        std::optional<std::string> trigger;
        std::optional<double> savings;
        std::optional<std::int64_t> findings;
        std::string expected;  // trigger|savings|findings or the error
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Zero thresholds and 1e-17 savings are stored as unset, while 3 findings and 5.0 savings are
    // kept. "always" fails on the trigger before -1.0 is checked. -inf and NaN get the finiteness
    // error rather than the ">= 0" one, so finiteness is checked first.
    const std::vector<Case> cases{
        {" Waste_Found ", {}, {}, "waste_only|-|-"},
        {"inherit", 0.0, 0, "scan_complete|-|-"},
        {"", 1e-17, 3, "scan_complete|-|3"},
        {"scan_complete", 5.0, {}, "scan_complete|5|-"},
        {"always", -1.0, {}, "channel trigger_mode must be scan_complete or waste_only."},
        {{}, -0.5, {}, "channel min_savings must be >= 0."},
        {{}, -inf, {}, "channel min_savings must be a finite number."},
        {{}, std::nan(""), {}, "channel min_savings must be a finite number."},
        {{}, 0.01, -1, "channel min_findings must be >= 0."},
    };
    for (const auto& c : cases) {
        auto saved = notification_runtime::normalize_channel_for_save(make("slack", c.trigger, c.savings, c.findings));
        const std::string got =
            saved ? fmt::format("{}|{}|{}", *saved->trigger_mode,
                                saved->min_savings ? fmt::format("{}", *saved->min_savings) : "-",
                                saved->min_findings ? fmt::format("{}", *saved->min_findings) : "-")
                  : saved.error();
        EXPECT_EQ(got, c.expected);
    }
}

// Id, name and config are trimmed, and the method is mapped as on save. is_active defaults to true
// and the trigger to "scan_complete".
TEST(ChannelRules, CreateRequestTrimsChecksInOrderAndMakesIds) {
    ApiNotificationChannelCreateRequest request;
    request.id = "  id-1 ";
    request.name = "  Ops  ";
    request.method = " Custom ";
    request.config = R"( {"url":"https://x"} )";
    auto built = build_notification_channel_from_create(request);
    ASSERT_TRUE(built) << built.error();
    EXPECT_EQ(built->id, "id-1");
    EXPECT_EQ(built->name, "Ops");
    EXPECT_EQ(built->method, "webhook");
    EXPECT_EQ(built->config, R"({"url":"https://x"})");
    EXPECT_TRUE(built->is_active);
    EXPECT_EQ(built->trigger_mode, "scan_complete");

    // A blank id is replaced by a generated 36-character id, different on each call.
    request.id = " ";
    const auto first = build_notification_channel_from_create(request);
    const auto second = build_notification_channel_from_create(request);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->id.size(), 36u);
    EXPECT_NE(first->id, second->id);

    // Copies the blank-id request, applies one change, and returns "built" or the error text.
    auto refused = [&](auto change) {
        ApiNotificationChannelCreateRequest r = request;
        change(r);
        auto b = build_notification_channel_from_create(r);
        return b ? std::string("built") : b.error();
    };
    // A blank name is reported before the unsupported method, and a bad trigger before bad
    // savings. An inactive channel still builds.
    EXPECT_EQ(refused([](auto& r) { r.name = "  "; r.method = "sms"; }), "name, method, and config are required.");
    EXPECT_EQ(refused([](auto& r) { r.method = "sms"; }), "unsupported notification method.");
    EXPECT_EQ(refused([](auto& r) { r.trigger_mode = "x"; r.min_savings = -1; }),
              "channel trigger_mode must be scan_complete or waste_only.");
    EXPECT_EQ(refused([](auto& r) { r.is_active = false; }), "built");
}

// The plan is strict only when every account has its own channel list. An account missing from the
// map (here "aws_local:dev") or one assigned "__all_channels__" makes it loose. No accounts or no
// assignments fall back to all channels.
TEST(ChannelRules, RoutingPlanIsStrictOnlyWhenEveryAccountNamesChannels) {
    const std::map<std::string, std::vector<std::string>> assignments{
        {"A", {"a"}}, {"B", {"b"}}, {"C", {"__all_channels__"}}};
    auto plan = notification_runtime::build_channel_routing_plan({"A", "B"}, assignments);
    EXPECT_TRUE(plan.strict);
    EXPECT_EQ(plan.routed_channel_ids, (std::set<std::string>{"a", "b"}));
    EXPECT_FALSE(notification_runtime::build_channel_routing_plan({"A", "aws_local:dev"}, assignments).strict);
    EXPECT_FALSE(notification_runtime::build_channel_routing_plan({"A", "C"}, assignments).strict);
    EXPECT_TRUE(notification_runtime::build_channel_routing_plan({}, assignments).all_channels_fallback);
    EXPECT_TRUE(notification_runtime::build_channel_routing_plan({"A"}, {}).all_channels_fallback);
}

// The trigger policy: (mode, min_savings, min_findings) against (findings, savings).
TEST(ChannelRules, TriggerPolicyTable) {
    using Outcome = std::variant<std::string, ChannelSkipReason>;
    struct Case {
        std::optional<std::string> mode;
        std::optional<double> min_savings;
        std::optional<std::int64_t> min_findings;
        bool active;
        std::string id;
        std::int64_t findings;
        double savings;
        Outcome expected;
    };
    // strict routes only channel "a"; open lists no channels and falls back to all of them.
    const ChannelRoutingPlan strict{{"a"}, false, true};
    const ChannelRoutingPlan open{{}, true, false};
    // Inactivity is checked first, then routing. scan_complete ignores thresholds and zero
    // findings. waste_only skips zero findings or NaN savings as trigger_policy. min_savings 100
    // passes at exactly 100.0 and fails at 99.99. min_findings 3 fails at 2 even with 1e6 savings.
    // A send returns the effective mode.
    const std::vector<std::pair<Case, const ChannelRoutingPlan*>> cases{
        {{{}, {}, {}, false, "a", 1, 10, ChannelSkipReason::inactive}, &strict},
        {{{}, {}, {}, true, "c", 1, 10, ChannelSkipReason::account_routing}, &strict},
        {{{}, {}, {}, true, "c", 1, 10, std::string("scan_complete")}, &open},
        {{{}, {}, {}, true, "a", 0, 0, std::string("scan_complete")}, &open},
        {{"scan_complete", 50.0, 9, true, "a", 1, 10, std::string("scan_complete")}, &open},
        {{" WASTE_FOUND", {}, {}, true, "a", 0, 0, ChannelSkipReason::trigger_policy}, &open},
        {{"waste_only", {}, {}, true, "a", 1, std::nan(""), ChannelSkipReason::trigger_policy}, &open},
        {{"waste_only", 100.0, {}, true, "a", 1, 100.0, std::string("waste_only")}, &open},
        {{"waste_only", 100.0, {}, true, "a", 1, 99.99, ChannelSkipReason::threshold}, &open},
        {{"waste_only", {}, 3, true, "a", 2, 1e6, ChannelSkipReason::threshold}, &open},
        {{"waste_only", {}, 3, true, "a", 3, 0.5, std::string("waste_only")}, &open},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& [c, plan] = cases[i];
        auto channel = make("slack", c.mode, c.min_savings, c.min_findings);
        channel.is_active = c.active;
        channel.id = c.id;
        EXPECT_EQ(notification_runtime::evaluate_channel_dispatch(channel, *plan, c.findings, c.savings), c.expected)
            << "case " << i;
    }
}

}  // namespace
}  // namespace ovt
