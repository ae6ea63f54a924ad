/*
 * Wraps the process-wide SecretBox for the store: seal and open turn its errors into sql::Failure,
 * while try_open returns them as a Result. Before any error is passed on, the key is checked, so
 * an unavailable key is logged once per distinct reason. The remaining functions decide by key
 * name which settings are sealed.
 */
#include "store/secrets.hpp"

#include <fmt/format.h>

#include <mutex>
#include <set>

#include "log/log.hpp"
#include "model/wire/stored_lists.hpp"
#include "platform/secret_box.hpp"
#include "store/sql.hpp"
#include "util/text.hpp"

namespace ovt::db::secrets {

namespace {

// One log line per cause for as long as the process runs.
void log_key_failure_once(const std::string& reason) {
    static std::mutex mutex;
    static std::set<std::string, std::less<>> logged;
    std::lock_guard lock(mutex);
    // insert reports true only for a reason not seen before, so a repeated reason adds no log
    // line.
    if (logged.insert(reason).second) log::log_startup_event(fmt::format("secret key unavailable: {}", reason));
}

// A failure of the box; the key's own failure is logged.
std::string noted(std::string error) {
    // The box's own error is returned unchanged, whether or not the key is the cause.
    if (auto key = platform::SecretBox::global().key_status(); !key) log_key_failure_once(key.error());
    return error;
}

}  // namespace

std::string seal(std::string_view plain) {
    auto sealed = platform::SecretBox::global().seal(plain);
    if (!sealed) throw sql::Failure(noted(std::move(sealed.error())));
    return std::move(*sealed);
}

Result<std::string> try_open(std::string_view stored) {
    auto plain = platform::SecretBox::global().open(stored);
    if (!plain) return fail(noted(std::move(plain.error())));
    return plain;
}

std::string open(std::string_view stored) {
    auto plain = try_open(stored);
    if (!plain) throw sql::Failure(plain.error());
    return std::move(*plain);
}

std::optional<std::string> seal_opt(const std::optional<std::string>& plain) {
    // An absent value stays absent instead of being sealed as an empty string.
    if (!plain) return std::nullopt;
    return seal(std::string_view(*plain));
}

bool has_secret_word(std::string_view key) {
    const std::string lower = text::ascii_lower(key);
    // This is a substring match on the lower-cased key, so "SMTP_Password" and "slack_webhook_url"
    // both count.
    for (std::string_view word : {"token", "secret", "password", "webhook", "key"})
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

bool is_secret_setting(std::string_view key) {
    // One trailing backup suffix is removed, so a backup is classed like the setting it copies.
    if (key.ends_with(wire::kBackupSuffix)) key.remove_suffix(wire::kBackupSuffix.size());
    return key == "proxy_url" || has_secret_word(key);
}

}  // namespace ovt::db::secrets
