/*
 * Sets the proxy route of an operation by rewriting the eight proxy variables through
 * platform::env, under one process-wide first-come lock. resolve_proxy_runtime turns an account
 * choice into a mode and URL. apply_proxy_env_with_guard then takes the lock, snapshots the
 * variables, writes the route and returns a guard; when the guard is dropped it restores only the
 * variables still holding what it wrote, then unlocks. configure_proxy_env writes the baseline
 * without the lock and bumps a generation counter, so guards created earlier leave that baseline
 * alone. The start-up system values are cached once, and console lines go through a replaceable
 * sink.
 */
#include "proxy/proxy_runtime.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>

#include "json/reader.hpp"
#include "model/runtime_helpers.hpp"
#include "platform/env.hpp"
#include "proxy/proxy_helpers.hpp"
#include "store/accounts.hpp"
#include "store/settings.hpp"
#include "util/text.hpp"

namespace ovt::proxy_runtime {

namespace {

// Bumped by every baseline write, so a guard can tell that its route was
// replaced while it held the lock.
std::atomic<std::uint64_t> g_baseline_generation{0};

// A lazily filled cache of the start-up proxy variables. Its mutex covers both the first fill and
// a replacement by set_system_proxy_env.
struct SystemProxy {
    std::mutex mutex;
    std::optional<ProxyEnvSnapshot> values;
};

SystemProxy& system_proxy() {
    // The object is allocated once and never freed, so it stays usable during static destruction.
    static SystemProxy* s = new SystemProxy;
    return *s;
}

struct Console {
    std::mutex mutex;
    ConsoleSink sink;
};

Console& console() {
    static Console* c = new Console;
    return *c;
}

// The index refers to kProxyEnvVariables. An absent value unsets the variable instead of setting
// it to empty.
void set_var(std::size_t index, const std::optional<std::string>& value) {
    if (value)
        platform::env::set(kProxyEnvVariables[index], *value);
    else
        platform::env::unset(kProxyEnvVariables[index]);
}

void write_route(std::string_view mode, std::string_view url) {
    // All eight variables are cleared first, so no variable from an earlier route survives (for
    // example, a custom ALL_PROXY carried into "none").
    for (auto name : kProxyEnvVariables) platform::env::unset(name);
    // The route "none" sets NO_PROXY to "*" rather than leaving it unset; by convention, clients
    // that read the environment then bypass any proxy for every host.
    if (mode == "none") {
        platform::env::set("NO_PROXY", "*");
        platform::env::set("no_proxy", "*");
        print_console_line("Proxy set to NONE (Direct)");
        return;
    }
    const std::string trimmed = text::trim(url);
    // A "custom" mode with a blank URL falls through to the system branch.
    if (mode == "custom" && !trimmed.empty()) {
        for (auto name : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy", "all_proxy"})
            platform::env::set(name, trimmed);
        print_console_line(fmt::format("Proxy set to custom: {}", proxy_helpers::mask_proxy_url(trimmed)));
        return;
    }
    // The operating system's settings: on Linux, what the program started with.
    const ProxyEnvSnapshot start = system_proxy_env();
    // Only variables present at start are restored; the others stay cleared from above.
    for (std::size_t i = 0; i < start.values.size(); ++i)
        if (start.values[i]) platform::env::set(kProxyEnvVariables[i], *start.values[i]);
    print_console_line("Proxy set to System Default");
}

}  // namespace

void ProxyEnvLock::lock() { wait_turn_or_stop(nullptr); }

bool ProxyEnvLock::lock(std::stop_token stop) { return wait_turn_or_stop(&stop); }

// Each caller draws an increasing ticket and queues it. It proceeds only when the lock is free and
// its ticket is at the front, which gives strict arrival order. Every change wakes all waiters,
// and each one rechecks the predicate.
bool ProxyEnvLock::wait_turn_or_stop(std::stop_token* stop) {
    std::unique_lock lk(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    queue_.push_back(ticket);
    auto my_turn = [&] { return !held_ && queue_.front() == ticket; };
    // The stop-token wait returns the predicate's value, so the result is false only when stop was
    // requested before this caller's turn came.
    const bool got = stop ? turn_.wait(lk, *stop, my_turn) : (turn_.wait(lk, my_turn), true);
    if (!got) {
        // The abandoned ticket may have been at the front, so the other waiters are woken to let
        // the next one recheck.
        queue_.erase(std::find(queue_.begin(), queue_.end(), ticket));
        turn_.notify_all();
        return false;
    }
    queue_.pop_front();
    // Ownership is recorded in held_ rather than in a held mutex, so unlock may run on a different
    // thread.
    held_ = true;
    return true;
}

void ProxyEnvLock::unlock() {
    {
        std::lock_guard lk(mutex_);
        held_ = false;
    }
    // The notification is sent after the mutex is released, so woken waiters do not block on it
    // straight away.
    turn_.notify_all();
}

std::size_t ProxyEnvLock::waiting() const {
    std::lock_guard lk(mutex_);
    return queue_.size();
}

std::shared_ptr<ProxyEnvLock> PROXY_ENV_LOCK() {
    // The shared pointer is created once and never destroyed. Each call returns a copy, so every
    // guard keeps the lock alive.
    static auto* lock = new std::shared_ptr<ProxyEnvLock>(std::make_shared<ProxyEnvLock>());
    return *lock;
}

ProxyEnvGuard::ProxyEnvGuard(std::shared_ptr<ProxyEnvLock> lock, ProxyEnvSnapshot saved, ProxyEnvSnapshot written,
                             std::uint64_t baseline_generation)
    : lock_(std::move(lock)),
      saved_(std::move(saved)),
      written_(std::move(written)),
      baseline_generation_(baseline_generation) {}

ProxyEnvGuard::ProxyEnvGuard(ProxyEnvGuard&& other) noexcept
    : lock_(std::move(other.lock_)),
      saved_(std::move(other.saved_)),
      written_(std::move(other.written_)),
      baseline_generation_(other.baseline_generation_) {
    other.lock_.reset();
}

ProxyEnvGuard::~ProxyEnvGuard() {
    if (!lock_) return;  // moved from
    if (g_baseline_generation.load() == baseline_generation_) {
        const ProxyEnvSnapshot now = capture_proxy_env();
        for (std::size_t i = 0; i < saved_.values.size(); ++i)
            if (now.values[i] == written_.values[i]) set_var(i, saved_.values[i]);
    }
    // The lock is released only after restoring, so the next holder sees the restored variables.
    lock_->unlock();
}

ResolvedProxy resolve_proxy_runtime(const db::Pool& pool, const std::optional<std::string>& choice) {
    const std::string trimmed = choice ? text::trim(*choice) : std::string();
    // The direct choice returns before any store read.
    if (trimmed == proxy_helpers::kDirectChoice) return {"none", ""};
    if (!trimmed.empty() && trimmed != proxy_helpers::kGlobalChoice) {
        auto profile = db::get_proxy_profile(pool, trimmed);
        // Both a failed read and a missing id fall through to the global settings.
        if (profile && *profile) {
            const auto& p = **profile;
            return {"custom", proxy_helpers::compose_proxy_url_from_parts(p.protocol, p.host, p.port,
                                                                          p.auth_username, p.auth_password)};
        }
    }
    auto mode = db::get_setting(pool, "proxy_mode");
    auto url = db::get_setting(pool, "proxy_url");
    // Settings that are missing or unreadable count as empty, so the mode then folds to "none".
    return {proxy_helpers::normalize_proxy_mode(mode ? *mode : std::string()), url ? text::trim(*url) : std::string()};
}

std::optional<ProxyEnvGuard> apply_proxy_env_with_guard(std::string_view mode, std::string_view url,
                                                        std::stop_token stop) {
    auto lock = PROXY_ENV_LOCK();
    if (!lock->lock(std::move(stop))) return std::nullopt;
    // The generation is read after the lock is taken and before the write. Any baseline written
    // after this point therefore blocks the restore.
    const std::uint64_t generation = g_baseline_generation.load();
    ProxyEnvSnapshot saved = capture_proxy_env();
    write_route(mode, url);
    // This snapshot is taken after write_route, so it records exactly what the guard wrote, in the
    // same UTF-8-filtered form that the destructor compares against.
    return ProxyEnvGuard(std::move(lock), std::move(saved), capture_proxy_env(), generation);
}

ProxyEnvGuard apply_proxy_env_with_guard(std::string_view mode, std::string_view url) {
    // A default stop_token can never be stopped, so the lock always succeeds and the optional
    // always holds a guard.
    return std::move(*apply_proxy_env_with_guard(mode, url, std::stop_token()));
}

ProxyEnvGuard apply_proxy_choice_with_guard(const db::Pool& pool, const std::optional<std::string>& choice) {
    const ResolvedProxy route = resolve_proxy_runtime(pool, choice);
    return apply_proxy_env_with_guard(route.mode, route.url);
}

ProxyEnvSnapshot capture_proxy_env() {
    ProxyEnvSnapshot s;
    for (std::size_t i = 0; i < kProxyEnvVariables.size(); ++i) {
        auto value = platform::env::get(kProxyEnvVariables[i]);
        if (value && text::is_valid_utf8(*value)) s.values[i] = std::move(value);
    }
    return s;
}

void configure_proxy_env(std::string_view mode, std::string_view url) {
    // The counter is bumped before the write, so every live guard already sees a new generation.
    g_baseline_generation.fetch_add(1);
    write_route(mode, url);
}

ProxyEnvSnapshot system_proxy_env() {
    auto& s = system_proxy();
    std::lock_guard lk(s.mutex);
    // The first call fills the cache from the real environment with std::getenv. Later calls
    // return the cached copy, including one set by set_system_proxy_env.
    if (!s.values) {
        // The real environment is never changed after start, so this is what the program started with.
        ProxyEnvSnapshot start;
        for (std::size_t i = 0; i < kProxyEnvVariables.size(); ++i) {
            const std::string name(kProxyEnvVariables[i]);
            if (const char* value = std::getenv(name.c_str()); value && text::is_valid_utf8(value))
                start.values[i] = std::string(value);
        }
        s.values = std::move(start);
    }
    return *s.values;
}

void set_system_proxy_env(ProxyEnvSnapshot values) {
    auto& s = system_proxy();
    std::lock_guard lk(s.mutex);
    s.values = std::move(values);
}

std::map<std::string, std::string> load_account_proxy_assignments(const db::Pool& pool) {
    auto stored = db::get_setting(pool, "account_proxy_assignments");
    if (!stored) return {};
    auto doc = json::parse_strict(*stored);
    if (!doc || !doc->is_object()) return {};
    std::map<std::string, std::string> out;
    for (const auto& [key, value] : doc->items()) {
        // A single non-string value discards the whole map, not just that entry.
        if (!value.is_string()) return {};
        out.emplace(key, value.get<std::string>());
    }
    return out;
}

std::map<std::string, std::vector<std::string>> load_account_notification_assignments(const db::Pool& pool) {
    auto stored = db::get_setting(pool, "account_notification_assignments");
    if (!stored) return {};
    auto doc = json::parse_strict(*stored);
    if (!doc || !doc->is_object()) return {};
    std::map<std::string, std::vector<std::string>> out;
    // Unlike the proxy assignments, every entry is kept, and its value is normalised whatever its
    // JSON type.
    for (const auto& [key, value] : doc->items())
        out.emplace(key, runtime_helpers::normalize_account_notification_choices(value));
    return out;
}

std::string normalize_custom_proxy_url(std::string_view url) { return text::trim(url); }

void set_console_sink(ConsoleSink sink) {
    auto& c = console();
    std::lock_guard lk(c.mutex);
    c.sink = std::move(sink);
}

void print_console_line(std::string_view line) {
    auto& c = console();
    std::lock_guard lk(c.mutex);
    // The mutex stays held while the sink runs, so lines from different threads never interleave.
    // A sink must not call print_console_line or set_console_sink.
    if (c.sink) {
        c.sink(line);
        return;
    }
    // Without a sink, each line gets a newline and is flushed at once.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace ovt::proxy_runtime
