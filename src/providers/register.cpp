#include "providers/register.hpp"

#include <mutex>

#include "providers/akamai.hpp"
#include "providers/cloudflare.hpp"
#include "providers/digitalocean.hpp"
#include "providers/linode.hpp"
#include "providers/vultr.hpp"

namespace ovt::providers {

void register_all() {
    static std::once_flag once;
    std::call_once(once, [] {
        // One line per provider.
        akamai::register_akamai();
        cloudflare::register_cloudflare();
        digitalocean::register_digitalocean();
        linode::register_linode();
        vultr::register_vultr();
    });
}

}  // namespace ovt::providers
