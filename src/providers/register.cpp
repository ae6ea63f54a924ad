#include "providers/register.hpp"

#include <mutex>

#include "providers/digitalocean.hpp"
#include "providers/vultr.hpp"

namespace ovt::providers {

void register_all() {
    static std::once_flag once;
    std::call_once(once, [] {
        // One line per provider.
        digitalocean::register_digitalocean();
        vultr::register_vultr();
    });
}

}  // namespace ovt::providers
