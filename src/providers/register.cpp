#include "providers/register.hpp"

#include <mutex>

#include "providers/akamai.hpp"
#include "providers/cloudflare.hpp"
#include "providers/digitalocean.hpp"
#include "providers/linode.hpp"
#include "providers/vultr.hpp"
#include "providers/civo.hpp"
#include "providers/contabo.hpp"
#include "providers/equinix.hpp"
#include "providers/exoscale.hpp"
#include "providers/gcore.hpp"
#include "providers/hetzner.hpp"
#include "providers/ionos.hpp"
#include "providers/leaseweb.hpp"
#include "providers/openstack.hpp"
#include "providers/ovh.hpp"
#include "providers/rackspace.hpp"
#include "providers/scaleway.hpp"
#include "providers/upcloud.hpp"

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
        civo::register_civo();
        gcore::register_gcore();
        upcloud::register_upcloud();
        contabo::register_contabo();
        ionos::register_ionos();
        equinix::register_equinix();
        ovh::register_ovh();
        hetzner::register_hetzner();
        exoscale::register_exoscale();
        leaseweb::register_leaseweb();
        scaleway::register_scaleway();
        openstack::register_openstack();
        rackspace::register_rackspace();
    });
}

}  // namespace ovt::providers
