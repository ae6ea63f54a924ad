/*
 * Keeps the process-wide table of connection checks keyed by provider id, and answers whether an
 * id is known and what to say when it has no check. The table is filled with the built-in checks
 * on first access. register_connection_check and find_connection_check both take the table's
 * mutex. find returns a copy of the stored std::function, so the caller runs the check without
 * holding the lock.
 */
#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <stdexcept>

#include "model/provider_labels.hpp"
#include "proxy/connection_test.hpp"

namespace ovt {

namespace {

// Duplicate ids are rejected in add, and nothing in this file removes an entry, so each id keeps
// the one check it was first given.
struct Registry {
    std::mutex mutex;
    std::map<std::string, ConnectionCheck, std::less<>> checks;

    void add(std::string id, ConnectionCheck check) {
        if (checks.contains(id)) throw std::logic_error("connection check registered twice: " + id);
        checks.emplace(std::move(id), std::move(check));
    }
};

// The function-local static is initialised once, thread-safely under C++ rules, on the first call
// from either register or find. The built-in checks are therefore in place before any lookup or
// later registration. The Registry is allocated with new and never deleted.
Registry& registry() {
    static Registry* r = [] {
        auto* made = new Registry;
        // The built-in checks, one line per provider.
        made->add("aws", check_aws_connection);
        return made;
    }();
    return *r;
}

// The provider ids the program knows (the stored accounts' provider keys).
constexpr std::array<std::string_view, 47> kKnownProviders{
    "akamai",     "alibaba",   "aws",     "azure",       "backblaze", "baidu",     "ceph",      "civo",
    "cloudflare", "cloudian",  "contabo", "dell",        "digitalocean", "dreamhost", "equinix", "exoscale",
    "flashblade", "gcore",     "gcp",     "greenlake",   "hcp",       "hetzner",   "huawei",    "ibm",
    "idrive",     "ionos",     "leaseweb", "linode",     "lyve",      "minio",     "nutanix",   "openstack",
    "oracle",     "ovh",       "qumulo",  "rackspace",   "s3compatible", "scality", "scaleway", "storagegrid",
    "storj",      "tencent",   "tianyi",  "upcloud",     "volcengine", "vultr",    "wasabi"};

}  // namespace

bool is_known_provider(std::string_view provider_id) {
    return std::find(kKnownProviders.begin(), kKnownProviders.end(), provider_id) != kKnownProviders.end();
}

// For an unknown id the raw id replaces the display label, e.g. "foo" gives "Scanning foo accounts
// is not available in this version."
std::string provider_not_available_text(std::string_view provider_id) {
    return fmt::format("Scanning {} accounts is not available in this version.",
                       is_known_provider(provider_id) ? provider_label(provider_id) : std::string(provider_id));
}

void register_connection_check(std::string provider_id, ConnectionCheck check) {
    auto& r = registry();
    std::lock_guard lk(r.mutex);
    r.add(std::move(provider_id), std::move(check));
}

std::optional<ConnectionCheck> find_connection_check(std::string_view provider_id) {
    auto& r = registry();
    std::lock_guard lk(r.mutex);
    auto it = r.checks.find(provider_id);
    if (it == r.checks.end()) return std::nullopt;
    return it->second;
}

}  // namespace ovt
