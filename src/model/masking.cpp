/*
 * Masks secrets in credential JSON in two ways. mask_credentials_value hides values only under
 * keys judged sensitive by fragment or by word. mask_account_credentials_value hides every value
 * except those under a short list of plain keys. Both use mask_secret_value for strings and "***"
 * for other hidden values. Small readers of setting values follow.
 */
#include "model/masking.hpp"

#include <array>
#include <vector>

#include <fmt/format.h>

#include "util/text.hpp"

namespace ovt {

namespace {

// Shorter secrets are hidden completely. A 12-character "abcdefghijkl" becomes "abc***kl".
constexpr std::size_t kMinCharsForHint = 12;

// Matched anywhere in the key once it is folded to lower case and stripped of
// "_" and "-" (so "client_secret", "clientSecret" and "client-secret" agree).
constexpr std::array<std::string_view, 8> kFragments{"secret",     "token",     "password", "private",
                                                     "credential", "accesskey", "apikey",   "clientsecret"};

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper_ascii(char c) { return c >= 'A' && c <= 'Z'; }
bool is_letter(char c) { return is_lower(c) || is_upper_ascii(c); }

// The words of a key in lower case: runs of ASCII letters, also split at
// camel-case humps ("apiKey" -> api, key; "APIKey" -> api, key).
std::vector<std::string> key_words(std::string_view key) {
    std::vector<std::string> words;
    std::string current;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const char c = key[i];
        if (!is_letter(c)) {
            if (!current.empty()) words.push_back(std::move(current));
            current.clear();
            continue;
        }
        // A new word starts at an upper-case letter after a lower-case one, or at the last capital
        // of an acronym that is followed by lower case. Digits and non-ASCII bytes end a word.
        if (is_upper_ascii(c) && !current.empty()) {
            const char prev = key[i - 1];
            const bool next_lower = i + 1 < key.size() && is_lower(key[i + 1]);
            if (is_lower(prev) || (is_upper_ascii(prev) && next_lower)) {
                words.push_back(std::move(current));
                current.clear();
            }
        }
        current.push_back(is_upper_ascii(c) ? static_cast<char>(c - 'A' + 'a') : c);
    }
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

// "pass" as a prefix also covers words such as "passwd" and "passphrase".
bool is_sensitive_word(std::string_view word) {
    return word == "key" || word == "pwd" || word.starts_with("pass");
}

}  // namespace

std::string mask_secret_value(std::string_view secret) {
    const std::string_view trimmed = text::trim_view(secret);
    if (trimmed.empty()) return {};
    // Counts characters rather than bytes, so multibyte text is judged by its length as
    // characters.
    if (text::char_count(trimmed) < kMinCharsForHint) return "***";
    return fmt::format("{}***{}", text::take_chars(trimmed, 3), text::last_chars(trimmed, 2));
}

bool is_sensitive_credential_key(std::string_view key) {
    std::string compact;
    compact.reserve(key.size());
    for (const char c : key)
        if (c != '_' && c != '-') compact.push_back(c);
    compact = text::ascii_lower(compact);

    // Key ids ("access_key_id", "accessKeyId", "private_key_id") name a key, they are not one.
    if (compact.ends_with("keyid")) return false;
    // The keyid exclusion runs first because "accesskeyid" would otherwise match the "accesskey"
    // fragment.
    for (const auto fragment : kFragments)
        if (compact.find(fragment) != std::string::npos) return true;
    // Words catch keys that no fragment does, such as "signing_key" (words signing, key) or
    // "dbPwd" (words db, pwd).
    for (const auto& word : key_words(key))
        if (is_sensitive_word(word)) return true;
    return false;
}

// A string is masked when it has no key, as at the top of the document, or when its key is
// sensitive. Array elements inherit the array's key. Numbers, booleans and null are returned
// unchanged.
nlohmann::json mask_credentials_value(const std::optional<std::string_view>& key, const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::string:
            if (!key || is_sensitive_credential_key(*key))
                return mask_secret_value(value.get_ref<const std::string&>());
            return value;
        case nlohmann::json::value_t::array: {
            nlohmann::json out = nlohmann::json::array();
            for (const auto& element : value) out.push_back(mask_credentials_value(key, element));
            return out;
        }
        case nlohmann::json::value_t::object: {
            nlohmann::json out = nlohmann::json::object();
            for (const auto& [member, member_value] : value.items()) {
                // A sensitive member that is not a string, such as an object, number or array, is
                // replaced whole by "***" without being walked.
                if (!is_sensitive_credential_key(member))
                    out[member] = mask_credentials_value(std::string_view(member), member_value);
                else if (member_value.is_string())
                    out[member] = mask_secret_value(member_value.get_ref<const std::string&>());
                else
                    out[member] = "***";
            }
            return out;
        }
        default:
            return value;
    }
}

namespace {

// Keys folded to lower case without "_" and "-".
constexpr std::array<std::string_view, 11> kPlainAccountKeys{
    "region",         "endpoint", "project",  "projectid", "subscription", "subscriptionid",
    "tenant",         "tenantid", "clientid", "accesskeyid", "awsaccesskeyid"};

// The match is exact after folding, so "region_name" is not plain and its value gets masked.
bool is_plain_account_key(std::string_view key) {
    std::string compact;
    for (const char c : key)
        if (c != '_' && c != '-') compact.push_back(c);
    compact = text::ascii_lower(compact);
    for (const auto plain : kPlainAccountKeys)
        if (compact == plain) return true;
    return false;
}

nlohmann::json mask_account_leaf(const nlohmann::json& value) {
    if (value.is_string()) return mask_secret_value(value.get_ref<const std::string&>());
    return "***";
}

// Each member of an object is judged by its own key, array elements inherit the key of their
// parent, and any non-plain leaf is masked, including numbers, booleans and null.
nlohmann::json mask_account_member(bool plain, const nlohmann::json& value) {
    if (value.is_object()) {
        nlohmann::json out = nlohmann::json::object();
        for (const auto& [member, member_value] : value.items())
            out[member] = mask_account_member(is_plain_account_key(member), member_value);
        return out;
    }
    if (value.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& element : value) out.push_back(mask_account_member(plain, element));
        return out;
    }
    return plain ? value : mask_account_leaf(value);
}

}  // namespace

nlohmann::json mask_account_credentials_value(const nlohmann::json& value) {
    // A non-object document, such as a bare string, is masked whole.
    if (!value.is_object()) return mask_account_leaf(value);
    return mask_account_member(false, value);
}

bool parse_bool_setting(std::string_view value) {
    const std::string folded = text::ascii_lower(text::trim_view(value));
    return folded == "1" || folded == "on" || folded == "yes" || folded == "true" || folded == "enabled";
}

// A blank bind host counts as non-loopback, so TLS defaults to on.
bool default_api_tls_enabled(std::string_view bind_host) {
    const std::string_view trimmed = text::trim_view(bind_host);
    if (trimmed.empty()) return true;
    const std::string folded = text::ascii_lower(trimmed);
    return !(folded == "127.0.0.1" || folded == "localhost" || folded == "::1");
}

}  // namespace ovt
