/*
 * Keeps two process-wide registries, keyed by provider key, one of live-metric functions and one
 * of cleanup-deletion functions; registering stores or replaces an entry and finding returns a
 * copy, each under the table's own mutex.
 */
#include "providers/live_ops.hpp"

#include <map>
#include <mutex>

namespace ovt::providers {
namespace {

template <class Fn>
struct Table {
    std::mutex mutex;
    // std::less<> lets find look up a string_view key without building a string.
    std::map<std::string, Fn, std::less<>> entries;

    // An empty function erases the key, so registering one removes that provider's entry.
    void put(std::string key, Fn fn) {
        std::lock_guard lock(mutex);
        if (fn)
            entries.insert_or_assign(std::move(key), std::move(fn));
        else
            entries.erase(key);
    }
    std::optional<Fn> find(std::string_view key) {
        std::lock_guard lock(mutex);
        auto it = entries.find(key);
        if (it == entries.end()) return std::nullopt;
        // Returns a copy so the caller runs the function after the lock is released.
        return it->second;
    }
};

Table<LiveMetrics>& live_table() {
    static Table<LiveMetrics> table;
    return table;
}

Table<CleanupDeletion>& deletion_table() {
    static Table<CleanupDeletion> table;
    return table;
}

}  // namespace

void register_live_metrics(std::string provider_key, LiveMetrics live) {
    live_table().put(std::move(provider_key), std::move(live));
}

std::optional<LiveMetrics> find_live_metrics(std::string_view provider_key) { return live_table().find(provider_key); }

void register_cleanup_deletion(std::string provider_key, CleanupDeletion deletion) {
    deletion_table().put(std::move(provider_key), std::move(deletion));
}

std::optional<CleanupDeletion> find_cleanup_deletion(std::string_view provider_key) {
    return deletion_table().find(provider_key);
}

}  // namespace ovt::providers
