#include "commands/channel_normalize.hpp"

#include <array>
#include <algorithm>

#include "model/runtime_helpers.hpp"
#include "util/text.hpp"

namespace ovt::notification_runtime {

namespace {

// The methods the sender delivers to.
constexpr std::array<std::string_view, 7> kMethods{"slack", "email", "webhook", "telegram", "whatsapp", "teams",
                                                   "discord"};

}  // namespace

Result<models::NotificationChannel> normalize_channel_for_save(models::NotificationChannel channel) {
    std::string method = text::ascii_lower(text::trim_view(channel.method));
    if (method == "custom") method = "webhook";
    if (std::find(kMethods.begin(), kMethods.end(), method) == kMethods.end())
        return fail("unsupported notification method.");
    channel.method = std::move(method);

    auto trigger = runtime_helpers::normalize_channel_trigger_mode_for_storage(channel.trigger_mode);
    if (!trigger) return fail(trigger.error());
    channel.trigger_mode = std::move(*trigger);

    auto min_savings = runtime_helpers::normalize_channel_min_savings_for_storage(channel.min_savings);
    if (!min_savings) return fail(min_savings.error());
    channel.min_savings = *min_savings;

    auto min_findings = runtime_helpers::normalize_channel_min_findings_for_storage(channel.min_findings);
    if (!min_findings) return fail(min_findings.error());
    channel.min_findings = *min_findings;
    return channel;
}

}  // namespace ovt::notification_runtime
