/*
 * Keeps a private copy of the environment in a map guarded by a shared mutex. The first call of
 * any function copies environ. Readers take a shared lock, set and unset take an exclusive one,
 * and snapshot returns a copy that later changes do not touch.
 */
#include "platform/env.hpp"

#include <array>
#include <mutex>
#include <shared_mutex>

extern char** environ;

namespace ovt::platform::env {

namespace {

struct Store {
    std::shared_mutex mutex;
    std::map<std::string, std::string, std::less<>> vars;

    Store() {
        // Entries without "=" are skipped, and for a repeated name emplace keeps the first value.
        for (char** e = environ; e && *e; ++e) {
            std::string_view entry(*e);
            const auto eq = entry.find('=');
            if (eq == std::string_view::npos) continue;
            vars.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
        }
    }
};

// A function-local static, so the copy is made once, on first use, even when several threads call
// at the same time.
Store& store() {
    static Store s;
    return s;
}

}  // namespace

std::optional<std::string> get(std::string_view name) {
    auto& s = store();
    std::shared_lock lock(s.mutex);
    auto it = s.vars.find(name);
    if (it == s.vars.end()) return std::nullopt;
    // Returns a copy of the value, so it stays valid after the lock is released and after a later
    // set.
    return it->second;
}

std::optional<std::string> get_nonempty(std::string_view name) {
    auto v = get(name);
    if (!v || v->empty()) return std::nullopt;
    return v;
}

void set(std::string_view name, std::string_view value) {
    auto& s = store();
    std::unique_lock lock(s.mutex);
    s.vars.insert_or_assign(std::string(name), std::string(value));
}

void unset(std::string_view name) {
    auto& s = store();
    std::unique_lock lock(s.mutex);
    auto it = s.vars.find(name);
    if (it != s.vars.end()) s.vars.erase(it);
}

std::map<std::string, std::string> snapshot() {
    auto& s = store();
    std::shared_lock lock(s.mutex);
    return {s.vars.begin(), s.vars.end()};
}

bool is_aws_credential_variable(std::string_view name) {
    // The comparison is exact and case-sensitive; "aws_profile" is not matched.
    static constexpr std::array<std::string_view, 7> names{"AWS_PROFILE",       "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY",
                                                           "AWS_SESSION_TOKEN", "AWS_SECURITY_TOKEN", "AWS_REGION",
                                                           "AWS_DEFAULT_REGION"};
    for (auto n : names)
        if (n == name) return true;
    return false;
}

}  // namespace ovt::platform::env
