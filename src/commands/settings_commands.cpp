// The settings commands: one value read (secrets masked) or saved, with the
// checks of the local API port and bind host and the role settings and an audit row for
// the audited keys.
#include "commands/settings.hpp"

#include <array>

#include <fmt/format.h>

#include "api/bind_host.hpp"
#include "commands/frame.hpp"
#include "commands/groups.hpp"
#include "commands/role_guard.hpp"
#include "model/masking.hpp"
#include "model/wire/answers.hpp"
#include "proxy/proxy_helpers.hpp"
#include "shell/startup.hpp"
#include "store/secrets.hpp"
#include "store/settings.hpp"
#include "util/text.hpp"

namespace ovt::commands {

namespace {

// A case-insensitive substring test: "Slack_Webhook" lowers to "slack_webhook", which holds
// "webhook".
bool holds_any(std::string_view key, std::initializer_list<std::string_view> fragments) {
    const std::string lower = text::ascii_lower(key);
    for (auto fragment : fragments)
        if (lower.find(fragment) != std::string::npos) return true;
    return false;
}

}  // namespace

bool is_masked_setting(std::string_view key) {
    // The exception is an exact, case-sensitive match, so "API_ACCESS_TOKEN" is still judged by
    // has_secret_word.
    return key != "api_access_token" && db::secrets::has_secret_word(key);
}

std::string audit_shown_setting_value(std::string_view key, std::string_view value) {
    // The fragment test runs before the proxy URL case, so api_access_token shows as "***" here
    // even though get_setting shows it unmasked.
    if (holds_any(key, {"webhook", "key", "token", "secret"})) return "***";
    if (key == "proxy_url") return proxy_helpers::mask_proxy_url(value);
    return std::string(value);
}

bool is_audited_setting(std::string_view key) {
    static constexpr std::array<std::string_view, 7> kKeys{
        "api_port",        "api_bind_host",         "slack_webhook",           "api_tls_enabled",
        "api_access_token", "runtime_operator_role", "runtime_role_admin_users"};
    // Prefixes match case-sensitively: "proxy_mode" and "policy_default" are audited, "Proxy_mode"
    // is not.
    if (key.starts_with("proxy") || key.starts_with("policy")) return true;
    for (auto k : kKeys)
        if (k == key) return true;
    return false;
}

namespace {

shell::Answer get_setting(const shell::CommandCall& call) {
    auto key = call.args.required<std::string>("key");
    if (!key) return error_of(key);
    return with_store(call, [&](const db::Pool& pool) -> shell::Answer {
        auto value = db::get_setting(pool, *key);
        if (!value) return error_of(value);
        // Masking applies only to the answer; the stored value is unchanged.
        return nlohmann::ordered_json(is_masked_setting(*key) ? mask_secret_value(*value) : *value);
    });
}

// The role settings as stored, or the refusal of their value.
Result<std::string> normalize_role_setting(const std::string& key, const std::string& value) {
    // The role is lowered but not trimmed here; save_setting has already trimmed it, so " Manager
    // " is stored as "manager".
    if (key == "runtime_operator_role") {
        std::string role = text::ascii_lower(value);
        if (role != "owner" && role != "manager") return fail("runtime_operator_role must be 'owner' or 'manager'.");
        return role;
    }
    // Only the two role keys reach this function, so this branch handles runtime_role_admin_users:
    // " Alice ,BOB,," is stored as "alice,bob", with duplicates kept.
    std::vector<std::string> users = parse_role_admin_users(value);
    if (users.empty()) return fail("runtime_role_admin_users cannot be empty.");
    for (auto& user : users) user = text::ascii_lower(user);
    return text::join(users, ",");
}

shell::Answer save_setting(const shell::CommandCall& call) {
    auto sent_key = call.args.required<std::string>("key");
    if (!sent_key) return error_of(sent_key);
    auto sent_value = call.args.required<std::string>("value");
    if (!sent_value) return error_of(sent_value);
    // Key and value are trimmed before every check, so the checks, the save and the audit row all
    // see the trimmed forms.
    const std::string key = text::trim(*sent_key);
    std::string value = text::trim(*sent_value);

    if (key == "api_port") {
        const auto port = shell::parse_api_port(value);
        if (!port || *port == 0) return fail("api_port must be between 1 and 65535.");
        // The value is stored as the parsed number written out again, and port 0 is refused even
        // if parse_api_port accepts it.
        value = std::to_string(*port);
    }
    // Blank stays allowed: the next start puts the default host in its place.
    if (key == "api_bind_host" && !value.empty()) {
        // A non-blank bind host that check_api_bind_host refuses is answered with its error before
        // with_store runs.
        if (auto usable = api::check_api_bind_host(value); !usable) return error_of(usable);
    }
    return with_store(call, [&](const db::Pool& pool) -> shell::Answer {
        // The admin check runs before the value is checked, so a user who is not a mapped admin
        // gets the admin refusal even for an invalid value.
        if (key == "runtime_operator_role" || key == "runtime_role_admin_users") {
            if (auto allowed = check_role_admin(pool); !allowed) return error_of(allowed);
            auto normalized = normalize_role_setting(key, value);
            if (!normalized) return error_of(normalized);
            value = std::move(*normalized);
        }
        if (is_masked_setting(key)) {
            // The masked form that get_setting showed stands for the stored value.
            auto stored = db::get_setting(pool, key);
            if (!stored) return error_of(stored);
            // If restore_masked_secret gives nothing, the sent value is saved as it is.
            value = restore_masked_secret(value, *stored).value_or(value);
        }
        if (auto saved = db::save_setting(pool, key, value); !saved) return error_of(saved);
        // The audit write's result is dropped, so a failed audit row still answers success; the
        // row shows the value after normalizing and restoring, passed through
        // audit_shown_setting_value.
        if (is_audited_setting(key))
            (void)db::record_audit_log(pool, "CONFIG", "System",
                                       fmt::format("Updated {}: {}", key, audit_shown_setting_value(key, value)));
        return shell::answer_null();
    });
}

}  // namespace

void register_settings_commands(shell::Dispatcher& dispatcher) {
    dispatcher.register_command("get_setting", get_setting);
    dispatcher.register_command("save_setting", save_setting);
}

}  // namespace ovt::commands
