#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/finding.hpp"
#include "model/wire/requests.hpp"
#include "util/result.hpp"

// The channel rules: the stored form of a channel, and which channels get
// the message of one scan.
namespace ovt::notification_runtime {

// Trimmed, ASCII letters lower-cased, "custom" -> "webhook".
std::string normalize_notification_method_for_storage(std::string_view method);
// True for exactly "slack", "teams", "discord", "email", "custom", "webhook",
// "telegram" and "whatsapp".
bool validate_notification_method(std::string_view method);

// The channel as it is stored: the method normalised and one of the seven
// methods, the trigger mode "scan_complete" or "waste_only", a min_savings not
// above 2^-52 and a min_findings of 0 dropped. The first failed check is the
// error.
Result<models::NotificationChannel> normalize_channel_for_save(models::NotificationChannel channel);

// The scan's routing plan from the account assignments.
struct ChannelRoutingPlan {
    std::set<std::string> routed_channel_ids;
    bool all_channels_fallback = false;
    bool strict = false;
};

enum class ChannelSkipReason { inactive, account_routing, trigger_policy, threshold };

ChannelRoutingPlan build_channel_routing_plan(const std::vector<std::string>& account_keys,
                                              const std::map<std::string, std::vector<std::string>>& assignments);

// The effective trigger mode when the channel gets the message, else why not.
std::variant<std::string, ChannelSkipReason> evaluate_channel_dispatch(const models::NotificationChannel& channel,
                                                                       const ChannelRoutingPlan& plan,
                                                                       std::int64_t findings, double total_savings);

}  // namespace ovt::notification_runtime

namespace ovt {

// The id trimmed; absent or blank gives a new lower-case UUID version 4.
std::string normalize_notification_channel_id(const std::optional<std::string>& id);

// A new channel in stored form from the local API's create request, or the
// message of its 400 answer.
Result<models::NotificationChannel> build_notification_channel_from_create(ApiNotificationChannelCreateRequest request);

}  // namespace ovt
