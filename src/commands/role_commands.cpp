// The operator role guard and the two commands that show it.
#include <fmt/format.h>

#include "commands/frame.hpp"
#include "commands/groups.hpp"
#include "commands/role_guard.hpp"
#include "platform/env.hpp"
#include "store/settings.hpp"
#include "util/text.hpp"

namespace ovt::commands {

namespace {

// Unset and invalid UTF-8 values alike count as missing.
std::optional<std::string> utf8_variable(std::string_view name) {
    auto value = platform::env::get(name);
    if (!value || !text::is_valid_utf8(*value)) return std::nullopt;
    return value;
}

// A failed or empty read gives the empty list, under which nobody is an admin.
std::string stored_admin_list(const db::Pool& pool) {
    return db::get_setting(pool, "runtime_role_admin_users").value_or("");
}

}  // namespace

std::string current_local_username() {
    // SUDO_USER wins when it is set and non-blank, so a command run through sudo is judged as the
    // invoking user, not the target user.
    if (auto sudo = utf8_variable("SUDO_USER")) {
        std::string trimmed = text::trim(*sudo);
        if (!trimmed.empty()) return trimmed;
    }
    // USER is trimmed but not checked for blank, so a blank USER yields an empty name, which
    // is_role_admin never accepts.
    if (auto user = utf8_variable("USER")) return text::trim(*user);
    return "unknown";
}

std::string normalize_operator_role(const std::optional<std::string>& role) {
    if (role && text::ascii_lower(text::trim_view(*role)) == "manager") return "manager";
    return "owner";
}

// For example, " Alice, ,bob,Alice" gives Alice, bob and Alice again.
std::vector<std::string> parse_role_admin_users(std::string_view stored) {
    std::vector<std::string> users;
    for (const auto& piece : text::split(stored, ',')) {
        std::string entry = text::trim(piece);
        if (!entry.empty()) users.push_back(std::move(entry));
    }
    return users;
}

bool is_role_admin(std::string_view stored_list, std::string_view user) {
    if (user.empty()) return false;
    // For example, user "alice" matches the entry "Alice", since only ASCII letters are folded.
    for (const auto& entry : parse_role_admin_users(stored_list))
        if (text::iequals_ascii(entry, user)) return true;
    return false;
}

Status check_role_admin(const db::Pool& pool) {
    const std::string user = current_local_username();
    if (is_role_admin(stored_admin_list(pool), user)) return {};
    return fail(fmt::format("Only mapped admin users can change role settings. current_user='{}'.",
                            text::ascii_lower(user)));
}

namespace {

shell::Answer get_runtime_role_admin_guard(const shell::CommandCall& call) {
    return with_store(call, [](const db::Pool& pool) -> shell::Answer {
        const std::string stored = stored_admin_list(pool);
        RuntimeRoleAdminGuard guard;
        guard.current_user = current_local_username();
        // can_manage_runtime_role and admin_users come from the same single read of the list, so
        // they agree with each other.
        guard.can_manage_runtime_role = is_role_admin(stored, guard.current_user);
        guard.admin_users = parse_role_admin_users(stored);
        return shell::answer_record(guard);
    });
}

shell::Answer get_runtime_operator_role(const shell::CommandCall& call) {
    return with_store(call, [](const db::Pool& pool) -> shell::Answer {
        auto stored = db::get_setting(pool, "runtime_operator_role");
        // No stored value reads as owner, and so does any stored word other than manager; "
        // MANAGER " becomes manager.
        return nlohmann::ordered_json(normalize_operator_role(stored ? *stored : std::string("owner")));
    });
}

}  // namespace

void register_role_commands(shell::Dispatcher& dispatcher) {
    dispatcher.register_command("get_runtime_role_admin_guard", get_runtime_role_admin_guard);
    dispatcher.register_command("get_runtime_operator_role", get_runtime_operator_role);
}

}  // namespace ovt::commands

namespace ovt {

OVT_JSON_DEFINE_READ(commands::RuntimeRoleAdminGuard)

}  // namespace ovt
