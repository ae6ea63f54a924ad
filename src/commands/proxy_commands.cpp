// The proxy profile commands: profiles listed without their passwords,
// saved (a blank or masked password keeps the stored one), deleted with
// their references, and the global proxy setting applied again.
#include <mutex>

#include <fmt/format.h>

#include "commands/frame.hpp"
#include "commands/groups.hpp"
#include "model/wire/answers.hpp"
#include "proxy/profiles.hpp"
#include "proxy/proxy_runtime.hpp"
#include "store/accounts.hpp"
#include "store/init.hpp"
#include "store/settings.hpp"
#include "util/text.hpp"

namespace ovt::commands {

namespace {

// Absent, empty and whitespace-only values all count as blank.
bool is_blank(const std::optional<std::string>& value) { return !value || text::trim_view(*value).empty(); }

// Each profile is answered as its API record written to JSON, with the state of an unreadable
// password added to that row.
shell::Answer list_proxy_profiles(const shell::CommandCall& call) {
    return with_store(call, [](const db::Pool& pool) -> shell::Answer {
        auto profiles = db::list_proxy_profiles(pool);
        if (!profiles) return error_of(profiles);
        nlohmann::ordered_json rows = nlohmann::ordered_json::array();
        for (const auto& profile : *profiles) {
            nlohmann::ordered_json row = json::write_value(to_api_proxy_record(profile));
            // A password is stored, it just cannot be opened.
            if (profile.secret_error) row["has_auth_password"] = true;
            mark_unreadable_secret(row, profile.secret_error, nullptr);
            rows.push_back(std::move(row));
        }
        return rows;
    });
}

// Arguments are read in order and the first missing or mistyped one is answered; id, authUsername
// and authPassword may be absent.
shell::Answer save_proxy_profile(const shell::CommandCall& call) {
    auto id = call.args.optional<std::string>("id");
    if (!id) return error_of(id);
    auto name = call.args.required<std::string>("name");
    if (!name) return error_of(name);
    auto protocol = call.args.required<std::string>("protocol");
    if (!protocol) return error_of(protocol);
    auto host = call.args.required<std::string>("host");
    if (!host) return error_of(host);
    auto port = call.args.required<std::int64_t>("port");
    if (!port) return error_of(port);
    auto username = call.args.optional<std::string>("authUsername");
    if (!username) return error_of(username);
    auto password = call.args.optional<std::string>("authPassword");
    if (!password) return error_of(password);

    // The store path comes from the app state because the final save takes the path, not an open
    // pool.
    const auto state = call.app.state();
    if (!state) return error_of(shell::open_store(call.app));

    // An existing profile saved again with its user name keeps its stored
    // password when none, or the masked one, is sent.
    std::optional<std::string> password_to_store = *password;
    // The stored password is looked up only for an existing profile with a non-blank user name; a
    // blank user name or a missing id saves the sent password as it is.
    if (*id && !is_blank(*username)) {
        // This pool serves only the lookup; if opening fails, the lookup is skipped and the sent
        // password goes on.
        auto pool = db::init_db(state->db_path);
        if (pool) {
            // With UnreadableSecret::mark, a profile whose password cannot be read still comes
            // back with secret_error set, so the branch below can handle it; a failing lookup ends
            // the save.
            auto stored = db::get_proxy_profile(*pool, **id, db::UnreadableSecret::mark);
            if (!stored) return error_of(stored);
            if (*stored && (*stored)->secret_error) {
                // Nothing stored can be kept: only a new password replaces it.
                if (is_blank(*password) || text::trim_view(**password) == kUnreadableSecret)
                    return fail(fmt::format(
                        "{} The stored password of this proxy profile cannot be kept; enter it again.",
                        *(*stored)->secret_error));
            } else if (*stored) {
                const auto& kept = (*stored)->auth_password;
                // For example, a save with user name 'bob' and an empty password stores the
                // profile's current password again; a non-blank password goes through
                // restore_masked_secret with the stored one, and its result is what gets saved.
                password_to_store = is_blank(*password) ? kept : restore_masked_secret(*password, kept);
            }
        }
        // An opening failure is answered by the save below, after its checks.
    }
    // A profile id that matched nothing keeps the sent password, since neither branch above
    // changed it.
    auto saved = ovt::save_proxy_profile(state->db_path, *id, *name, *protocol, *host, *port, *username,
                                         password_to_store);
    if (!saved) return error_of(saved);
    return nlohmann::ordered_json(*saved);
}

// Only the id is needed; what the delete removes besides the profile is up to
// db::delete_proxy_profile.
shell::Answer delete_proxy_profile(const shell::CommandCall& call) {
    auto id = call.args.required<std::string>("id");
    if (!id) return error_of(id);
    return with_store(call, [&](const db::Pool& pool) { return answer_status(db::delete_proxy_profile(pool, *id)); });
}

shell::Answer apply_proxy_settings(const shell::CommandCall& call) {
    return with_store(call, [](const db::Pool& pool) -> shell::Answer {
        // When get_setting yields no value, the mode falls back to "none" and the URL to empty.
        const std::string mode = db::get_setting(pool, "proxy_mode").value_or("none");
        const std::string url = db::get_setting(pool, "proxy_url").value_or("");
        // The process proxy environment is shared, so the lock is held across configure_proxy_env
        // and released when the lambda returns.
        const auto lock = proxy_runtime::PROXY_ENV_LOCK();
        const std::lock_guard held(*lock);
        proxy_runtime::configure_proxy_env(mode, url);
        return shell::answer_null();
    });
}

}  // namespace

void register_proxy_commands(shell::Dispatcher& dispatcher) {
    dispatcher.register_command("list_proxy_profiles", list_proxy_profiles);
    dispatcher.register_command("save_proxy_profile", save_proxy_profile);
    dispatcher.register_command("delete_proxy_profile", delete_proxy_profile);
    dispatcher.register_command("apply_proxy_settings", apply_proxy_settings);
}

}  // namespace ovt::commands
