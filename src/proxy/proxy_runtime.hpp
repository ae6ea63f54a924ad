#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "store/pool.hpp"

// The proxy route of an operation, written into the eight proxy variables of
// the program's environment copy (never the real environment), which every
// HttpClient reads when it is built.
//
//   auto route = proxy_runtime::resolve_proxy_runtime(pool, account_choice);
//   auto guard = proxy_runtime::apply_proxy_env_with_guard(route.mode, route.url);
//   net::HttpClient client;   // built while the guard holds: follows the route
//   ...                       // dropping the guard restores the variables
namespace ovt::proxy_runtime {

inline constexpr std::array<std::string_view, 8> kProxyEnvVariables{
    "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY", "http_proxy", "https_proxy", "all_proxy", "no_proxy"};

// The eight variables in the order of kProxyEnvVariables; unset, or not valid
// UTF-8, is absent.
struct ProxyEnvSnapshot {
    std::array<std::optional<std::string>, 8> values;
    bool operator==(const ProxyEnvSnapshot&) const = default;
};

// (mode, url): mode "none", "custom" or "system"; the URL matters for "custom".
struct ResolvedProxy {
    std::string mode;
    std::string url;
    bool operator==(const ResolvedProxy&) const = default;
};

// A process-wide lock served first come, first served. It may be released on
// another thread than the one that took it, and a waiter can give up its place.
class ProxyEnvLock {
public:
    void lock();
    // False when `stop` was requested before the turn came (the place is given up).
    bool lock(std::stop_token stop);
    void unlock();
    // How many wait for their turn.
    std::size_t waiting() const;

private:
    bool wait_turn_or_stop(std::stop_token* stop);

    mutable std::mutex mutex_;
    std::condition_variable_any turn_;
    std::deque<std::uint64_t> queue_;
    std::uint64_t next_ticket_ = 0;
    bool held_ = false;
};

// The one lock of the eight variables: created on first use, never destroyed.
std::shared_ptr<ProxyEnvLock> PROXY_ENV_LOCK();

// Holds PROXY_ENV_LOCK from before the route was written until after the
// variables are put back. On release a variable gets its saved value back
// only while it still holds what the guard wrote: a baseline written by
// configure_proxy_env meanwhile (or any other change) stays.
class ProxyEnvGuard {
public:
    ProxyEnvGuard(ProxyEnvGuard&& other) noexcept;
    ProxyEnvGuard& operator=(ProxyEnvGuard&&) = delete;
    ProxyEnvGuard(const ProxyEnvGuard&) = delete;
    ProxyEnvGuard& operator=(const ProxyEnvGuard&) = delete;
    ~ProxyEnvGuard();

private:
    friend std::optional<ProxyEnvGuard> apply_proxy_env_with_guard(std::string_view, std::string_view,
                                                                   std::stop_token);
    ProxyEnvGuard(std::shared_ptr<ProxyEnvLock> lock, ProxyEnvSnapshot saved, ProxyEnvSnapshot written,
                  std::uint64_t baseline_generation);

    std::shared_ptr<ProxyEnvLock> lock_;
    ProxyEnvSnapshot saved_;
    ProxyEnvSnapshot written_;
    std::uint64_t baseline_generation_ = 0;
};

// Route of a proxy choice: absent, blank or "__global__" the global settings,
// "__direct__" none (the store is not read), else the stored profile of that
// id, falling back to the global settings when there is none or it cannot be
// read. Never fails.
ResolvedProxy resolve_proxy_runtime(const db::Pool& pool, const std::optional<std::string>& choice);

// Waits for PROXY_ENV_LOCK, saves the eight variables and writes the route.
ProxyEnvGuard apply_proxy_env_with_guard(std::string_view mode, std::string_view url);
// The same; nothing when `stop` was requested while waiting for the lock.
std::optional<ProxyEnvGuard> apply_proxy_env_with_guard(std::string_view mode, std::string_view url,
                                                        std::stop_token stop);
ProxyEnvGuard apply_proxy_choice_with_guard(const db::Pool& pool, const std::optional<std::string>& choice);

ProxyEnvSnapshot capture_proxy_env();

// Writes the process-wide baseline without the lock: clears the eight
// variables, then "none" sets NO_PROXY and no_proxy to "*", "custom" with a
// URL sets the trimmed URL into the six proxy variables, and anything else
// ("system") puts back the proxy variables the program started with.
// Prints one "Proxy set to ..." line (the URL masked).
void configure_proxy_env(std::string_view mode, std::string_view url);

// The proxy variables of the real environment at start ("system" mode on
// Linux), read once. Tests replace them.
ProxyEnvSnapshot system_proxy_env();
void set_system_proxy_env(ProxyEnvSnapshot values);

// Account key -> proxy choice from the setting `account_proxy_assignments`;
// empty when it is unreadable or not an object of strings.
std::map<std::string, std::string> load_account_proxy_assignments(const db::Pool& pool);

// Account key -> the channel ids chosen for it (normalised, "__all_channels__"
// alone for every channel) from the setting `account_notification_assignments`;
// empty when it is missing, unreadable or not a JSON object.
std::map<std::string, std::vector<std::string>> load_account_notification_assignments(const db::Pool& pool);

// A custom proxy URL as stored and used: trimmed.
std::string normalize_custom_proxy_url(std::string_view url);

// Where the lines meant for standard output go ("Proxy set to ...",
// "Testing connection for ..."). An empty sink is standard output; the stdio
// bridge, whose standard output carries its answers, sends them elsewhere.
using ConsoleSink = std::function<void(std::string_view line)>;
void set_console_sink(ConsoleSink sink);
void print_console_line(std::string_view line);

}  // namespace ovt::proxy_runtime
