#pragma once

#include <string>
#include <string_view>

namespace ovt::commands {

// Whether get_setting answers the key's value masked: the key, in lower
// case, holds "token", "secret", "password", "webhook" or "key", and it is
// not the local API access token, which the settings screen shows.
bool is_masked_setting(std::string_view key);

// The value an audited setting shows in its "CONFIG" row: "***" for keys
// holding "webhook", "key", "token" or "secret", the proxy URL without its
// user information, else the value itself.
std::string audit_shown_setting_value(std::string_view key, std::string_view value);

// Whether saving the key leaves a "CONFIG" audit row.
bool is_audited_setting(std::string_view key);

}  // namespace ovt::commands
