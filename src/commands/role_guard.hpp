#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.hpp"
#include "store/pool.hpp"
#include "util/result.hpp"

// The runtime operator role ("owner" or "manager") and who may change it:
// the users named in the setting `runtime_role_admin_users`. There is no
// built-in admin user.
namespace ovt::commands {

struct RuntimeRoleAdminGuard {
    std::string current_user;
    bool can_manage_runtime_role = false;
    std::vector<std::string> admin_users;

    bool operator==(const RuntimeRoleAdminGuard&) const = default;
};

// SUDO_USER when it is valid UTF-8 and not blank, else USER (even blank),
// else "unknown"; trimmed.
std::string current_local_username();

// "manager" for that word in any ASCII case and with blanks around it;
// "owner" for everything else.
std::string normalize_operator_role(const std::optional<std::string>& role);

// The entries of the stored list: split at ",", trimmed, empty ones dropped,
// case and duplicates kept.
std::vector<std::string> parse_role_admin_users(std::string_view stored);

// Whether the user equals an entry of the stored list under ASCII case
// folding; an empty user never does.
bool is_role_admin(std::string_view stored_list, std::string_view user);

// Allowed, or "Only mapped admin users can change role settings.
// current_user='{}'." with the current user in ASCII lower case. An
// unreadable list counts as empty.
Status check_role_admin(const db::Pool& pool);

}  // namespace ovt::commands

namespace ovt {

template <>
struct json::Record<commands::RuntimeRoleAdminGuard> {
    using T = commands::RuntimeRoleAdminGuard;
    static constexpr std::string_view name = "struct RuntimeRoleAdminGuard";
    static constexpr auto fields = std::tuple{
        json::field("current_user", &T::current_user),
        json::field("can_manage_runtime_role", &T::can_manage_runtime_role),
        json::field("admin_users", &T::admin_users),
    };
};

// Compiled once, in role_commands.cpp.
OVT_JSON_DECLARE_READ(commands::RuntimeRoleAdminGuard)

}  // namespace ovt
