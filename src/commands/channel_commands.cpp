// The notification channel commands: list, save (normalised first), delete
// and the channel test.
#include <algorithm>

#include <fmt/format.h>

#include "commands/frame.hpp"
#include "commands/groups.hpp"
#include "model/finding_json.hpp"
#include "model/wire/answers.hpp"
#include "notify/channel_rules.hpp"
#include "notify/channel_test.hpp"
#include "store/accounts.hpp"

namespace ovt::commands {

namespace {

shell::Answer list_notification_channels(const shell::CommandCall& call) {
    return with_store(call, [](const db::Pool& pool) -> shell::Answer {
        auto channels = db::list_notification_channels(pool);
        if (!channels) return error_of(channels);
        nlohmann::ordered_json rows = nlohmann::ordered_json::array();
        for (const auto& channel : *channels) {
            nlohmann::ordered_json row = json::write_value(channel);
            // This does nothing when the channel's secret was read; otherwise the whole "config"
            // member is replaced by the marker text.
            mark_unreadable_secret(row, channel.secret_error, "config");
            rows.push_back(std::move(row));
        }
        return rows;
    });
}

// Normalisation runs before the store is opened, so a channel that fails it never reaches the
// database.
shell::Answer save_notification_channel(const shell::CommandCall& call) {
    auto sent = call.args.required<models::NotificationChannel>("channel");
    if (!sent) return error_of(sent);
    auto channel = notification_runtime::normalize_channel_for_save(std::move(*sent));
    if (!channel) return error_of(channel);
    return with_store(call, [&](const db::Pool& pool) -> shell::Answer {
        // Secrets sent back in their masked form keep the stored values.
        auto stored = db::list_notification_channels(pool);
        if (!stored) return error_of(stored);
        // Stored channels are matched by id. A channel with no stored match is saved exactly as
        // normalised.
        const auto same = std::find_if(stored->begin(), stored->end(),
                                       [&](const models::NotificationChannel& c) { return c.id == channel->id; });
        // When the stored secret is unreadable, a config still holding the marker (the listed row
        // sent back unchanged) is refused with the stored error as prefix. Any other config is
        // saved as sent, without restoring anything.
        if (same != stored->end() && same->secret_error) {
            // Nothing stored can be kept: only a new config replaces it.
            if (channel->config.find(kUnreadableSecret) != std::string::npos)
                return fail(fmt::format("{} The stored settings of this channel cannot be kept; enter them again.",
                                        *same->secret_error));
        } else if (same != stored->end()) {
            // Runs only when the stored channel was readable; the stored config is the source for
            // the masked parts.
            channel->config = restore_masked_credentials(channel->config, same->config);
        }
        return answer_status(db::save_notification_channel(pool, *channel));
    });
}

// Deletion goes by id alone; the id is decoded before the store is opened.
shell::Answer delete_notification_channel(const shell::CommandCall& call) {
    auto id = call.args.required<std::string>("id");
    if (!id) return error_of(id);
    return with_store(call,
                      [&](const db::Pool& pool) { return answer_status(db::delete_notification_channel(pool, *id)); });
}

// The channel as the UI holds it, not normalised; the record whatever its outcome.
shell::Answer test_notification_channel(const shell::CommandCall& call) {
    // The test does not use with_store. It needs only the application state, from which it passes
    // the database path and the application version.
    auto channel = call.args.required<models::NotificationChannel>("channel");
    if (!channel) return error_of(channel);
    const auto state = call.app.state();
    // When the state is not set yet, the test fails at once without touching the store.
    if (!state) return fail("The application state is not ready yet.");
    return shell::answer_record(ovt::test_notification_channel({state->db_path, shell::kAppVersion}, *channel));
}

}  // namespace

void register_channel_commands(shell::Dispatcher& dispatcher) {
    dispatcher.register_command("list_notification_channels", list_notification_channels);
    dispatcher.register_command("save_notification_channel", save_notification_channel);
    dispatcher.register_command("delete_notification_channel", delete_notification_channel);
    dispatcher.register_command("test_notification_channel", test_notification_channel);
}

}  // namespace ovt::commands
