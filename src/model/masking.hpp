#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// Masking of secrets before they leave the program, and the reading rules of
// a few setting values.
namespace ovt {

// The trimmed secret masked: empty when empty, "***" below 12 characters,
// else its first 3 characters, "***" and its last 2.
std::string mask_secret_value(std::string_view secret);

// Whether the value under `key` in a credentials document is a secret.
bool is_sensitive_credential_key(std::string_view key);

// A copy of `value` with every secret masked; `key` is the key the value
// stands under (absent at the top of the document).
nlohmann::json mask_credentials_value(const std::optional<std::string_view>& key, const nlohmann::json& value);

// Account credentials as the local API answers them: every value masked
// except under the known non-secret keys (region, endpoint, project,
// subscription, tenant and client ids, access key ids); objects and arrays
// are walked, any other document is masked whole.
nlohmann::json mask_account_credentials_value(const nlohmann::json& value);

// "1", "on", "yes", "true", "enabled" (trimmed, any ASCII case) read true.
bool parse_bool_setting(std::string_view value);

// TLS stays off only for the loopback hosts "127.0.0.1", "localhost", "::1".
bool default_api_tls_enabled(std::string_view bind_host);

}  // namespace ovt
