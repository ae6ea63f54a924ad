/*
 * A process-wide map from provider key to scan function, guarded by one mutex. Registration
 * inserts, replaces or erases an entry, and lookup returns a copy, so the scan runs outside the
 * lock.
 */
#include "providers/registry.hpp"

#include <map>
#include <mutex>

namespace ovt::scan {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, ProviderScan, std::less<>> scans;
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

void register_provider_scan(std::string provider_key, ProviderScan scan) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // An empty function removes the key instead of being stored.
    if (scan)
        r.scans.insert_or_assign(std::move(provider_key), std::move(scan));
    else
        r.scans.erase(provider_key);
}

std::optional<ProviderScan> find_provider_scan(std::string_view provider_key) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (auto it = r.scans.find(provider_key); it != r.scans.end()) return it->second;
    return std::nullopt;
}

}  // namespace ovt::scan
