#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

// Sealing of the secrets the store keeps (account credentials, proxy
// passwords, channel configurations and the secret settings) with the
// process-wide SecretBox. A key that cannot be had is logged once per cause.
namespace ovt::db::secrets {

// Both throw sql::Failure with the box's text.
std::string seal(std::string_view plain);
// A sealed value opened; an older plain value as it is.
std::string open(std::string_view stored);

std::optional<std::string> seal_opt(const std::optional<std::string>& plain);

// As open, answering why a value cannot be opened instead of throwing.
Result<std::string> try_open(std::string_view stored);

// The words that make a setting's value a secret where it is shown (masked)
// and at rest (sealed): "token", "secret", "password", "webhook", "key" in
// any ASCII case.
bool has_secret_word(std::string_view key);

// Settings whose values are sealed at rest: those with a secret word, the
// global proxy address, and the backups of all of them.
bool is_secret_setting(std::string_view key);

}  // namespace ovt::db::secrets
