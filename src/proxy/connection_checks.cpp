#include <map>
#include <mutex>
#include <stdexcept>

#include "proxy/connection_test.hpp"

namespace ovt {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, ConnectionCheck, std::less<>> checks;

    void add(std::string id, ConnectionCheck check) {
        if (checks.contains(id)) throw std::logic_error("connection check registered twice: " + id);
        checks.emplace(std::move(id), std::move(check));
    }
};

Registry& registry() {
    static Registry* r = [] {
        auto* made = new Registry;
        // The built-in checks, one line per provider.
        made->add("aws", check_aws_connection);
        return made;
    }();
    return *r;
}

}  // namespace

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
