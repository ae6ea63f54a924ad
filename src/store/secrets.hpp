#pragma once

#include <optional>
#include <string>
#include <string_view>

// Sealing of the secrets the store keeps (account credentials, proxy
// passwords, channel configurations and the secret settings) with the
// process-wide SecretBox. Both throw sql::Failure with the box's text.
namespace ovt::db::secrets {

std::string seal(std::string_view plain);
// A sealed value opened; an older plain value as it is.
std::string open(std::string_view stored);

std::optional<std::string> seal_opt(const std::optional<std::string>& plain);
std::optional<std::string> open_opt(const std::optional<std::string>& stored);

// Settings whose values are sealed at rest.
bool is_secret_setting(std::string_view key);

}  // namespace ovt::db::secrets
