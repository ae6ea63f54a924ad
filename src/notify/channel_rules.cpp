/*
 * Puts notification channels into stored form and decides, for one scan, which channels get its
 * message. The save and create paths both normalise the method and pass the trigger mode and
 * thresholds through normalize_thresholds, which chains three runtime_helpers normalisers and
 * stops at the first error. build_channel_routing_plan folds per-account assignments into one
 * plan. evaluate_channel_dispatch then checks each channel against that plan in a fixed order:
 * activity, routing, trigger mode, thresholds.
 */
#include "notify/channel_rules.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "model/runtime_helpers.hpp"
#include "platform/uuid.hpp"
#include "util/text.hpp"

namespace ovt::notification_runtime {

namespace {

// Added to the scan's savings so a shortfall of at most one machine epsilon (about 2.2e-16) still
// meets min_savings.
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

// The methods a channel is stored with.
constexpr std::array<std::string_view, 7> kStoredMethods{"slack", "email", "webhook", "telegram", "whatsapp", "teams",
                                                         "discord"};

struct Thresholds {
    std::optional<std::string> trigger_mode;
    std::optional<double> min_savings;
    std::optional<std::int64_t> min_findings;
};

// The trigger mode and both thresholds in stored form, in this order.
Status normalize_thresholds(Thresholds& t) {
    auto trigger = runtime_helpers::normalize_channel_trigger_mode_for_storage(t.trigger_mode);
    if (!trigger) return fail(trigger.error());
    auto min_savings = runtime_helpers::normalize_channel_min_savings_for_storage(t.min_savings);
    if (!min_savings) return fail(min_savings.error());
    auto min_findings = runtime_helpers::normalize_channel_min_findings_for_storage(t.min_findings);
    if (!min_findings) return fail(min_findings.error());
    // Written back only after all three succeed, so on failure t keeps its input.
    t = {std::move(*trigger), *min_savings, *min_findings};
    return {};
}

}  // namespace

std::string normalize_notification_method_for_storage(std::string_view method) {
    // "  Custom " becomes "webhook"; other values are only trimmed and lower-cased, so an unknown
    // method passes through for the caller to reject.
    std::string normalized = text::ascii_lower(text::trim_view(method));
    if (normalized == "custom") return "webhook";
    return normalized;
}

bool validate_notification_method(std::string_view method) {
    // Exact, case-sensitive match with no trimming: "Slack" is false, so normalise first.
    return method == "custom" || std::find(kStoredMethods.begin(), kStoredMethods.end(), method) != kStoredMethods.end();
}

Result<models::NotificationChannel> normalize_channel_for_save(models::NotificationChannel channel) {
    channel.method = normalize_notification_method_for_storage(channel.method);
    if (std::find(kStoredMethods.begin(), kStoredMethods.end(), channel.method) == kStoredMethods.end())
        return fail("unsupported notification method.");
    // Only the method and thresholds are rewritten; id, name, config and activity pass through as
    // given.
    Thresholds t{channel.trigger_mode, channel.min_savings, channel.min_findings};
    if (auto ok = normalize_thresholds(t); !ok) return fail(ok.error());
    channel.trigger_mode = std::move(t.trigger_mode);
    channel.min_savings = t.min_savings;
    channel.min_findings = t.min_findings;
    return channel;
}

ChannelRoutingPlan build_channel_routing_plan(const std::vector<std::string>& account_keys,
                                              const std::map<std::string, std::vector<std::string>>& assignments) {
    ChannelRoutingPlan plan;
    if (account_keys.empty() || assignments.empty()) {
        plan.all_channels_fallback = true;
        return plan;
    }
    for (const auto& key : account_keys) {
        const auto entry = assignments.find(key);
        if (entry == assignments.end()) {
            plan.all_channels_fallback = true;
            continue;
        }
        for (const auto& id : entry->second) {
            if (id == runtime_helpers::kAllChannels)
                plan.all_channels_fallback = true;
            else
                plan.routed_channel_ids.insert(id);
        }
    }
    // Example: accounts a and b with assignments {a: [c1]} give fallback true and strict false,
    // since b has no entry; {a: [c1], b: [c2]} give strict routing to c1 and c2 only. Any
    // kAllChannels entry also ends strict routing.
    plan.strict = !plan.routed_channel_ids.empty() && !plan.all_channels_fallback;
    return plan;
}

std::variant<std::string, ChannelSkipReason> evaluate_channel_dispatch(const models::NotificationChannel& channel,
                                                                       const ChannelRoutingPlan& plan,
                                                                       std::int64_t findings, double total_savings) {
    if (!channel.is_active) return ChannelSkipReason::inactive;
    if (plan.strict && !plan.routed_channel_ids.contains(channel.id)) return ChannelSkipReason::account_routing;
    const std::string mode(runtime_helpers::resolve_effective_notification_trigger_mode(channel.trigger_mode));
    // Modes other than waste_only are returned without looking at savings or thresholds.
    if (mode != "waste_only") return mode;
    // Written as a negated comparison so zero, negative and NaN savings are all skipped.
    if (!(total_savings > 0.0)) return ChannelSkipReason::trigger_policy;
    const bool savings_met = total_savings + kEpsilon >= channel.min_savings.value_or(0.0);
    const bool findings_met = findings >= channel.min_findings.value_or(0);
    // Unset thresholds count as 0; waste_only with min_findings 5, 3 findings and savings 10 is
    // skipped for threshold.
    if (!savings_met || !findings_met) return ChannelSkipReason::threshold;
    return mode;
}

}  // namespace ovt::notification_runtime

namespace ovt {

std::string normalize_notification_channel_id(const std::optional<std::string>& id) {
    if (id) {
        std::string trimmed = text::trim(*id);
        if (!trimmed.empty()) return trimmed;
    }
    return platform::new_uuid_v4();
}

Result<models::NotificationChannel> build_notification_channel_from_create(ApiNotificationChannelCreateRequest request) {
    models::NotificationChannel channel;
    channel.name = text::trim(request.name);
    channel.method = notification_runtime::normalize_notification_method_for_storage(request.method);
    channel.config = text::trim(request.config);
    // Required fields are checked after trimming and before the method is validated, so a blank
    // name reports as missing even with a bad method.
    if (channel.name.empty() || channel.method.empty() || channel.config.empty())
        return fail("name, method, and config are required.");
    // The method was normalised above, so "Custom" passes here as "webhook".
    if (!notification_runtime::validate_notification_method(channel.method))
        return fail("unsupported notification method.");
    notification_runtime::Thresholds t{request.trigger_mode, request.min_savings, request.min_findings};
    if (auto ok = notification_runtime::normalize_thresholds(t); !ok) return fail(ok.error());
    // The id is generated only after every check passes; is_active defaults to true when the
    // request leaves it out.
    channel.id = normalize_notification_channel_id(request.id);
    channel.is_active = request.is_active.value_or(true);
    channel.proxy_profile_id = std::move(request.proxy_profile_id);
    channel.trigger_mode = std::move(t.trigger_mode);
    channel.min_savings = t.min_savings;
    channel.min_findings = t.min_findings;
    return channel;
}

}  // namespace ovt
