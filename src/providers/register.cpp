/*
 * Registers every provider's scan entry and connection check into the shared registries, and live
 * metrics where a provider supplies them. The whole list runs under one once-flag, so only the
 * first call does any work. Each provider adds entries under its own key. The scan registry keeps
 * the later entry when a key repeats, so the order of these calls decides which entry survives a
 * clash.
 */
#include "providers/register.hpp"

#include <mutex>

#include "providers/akamai.hpp"
#include "providers/azure.hpp"
#include "providers/gcp.hpp"
#include "providers/alibaba.hpp"
#include "providers/huawei.hpp"
#include "providers/tencent.hpp"
#include "providers/baidu.hpp"
#include "providers/tianyi.hpp"
#include "providers/volcengine.hpp"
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
#include "providers/ibm.hpp"
#include "providers/ionos.hpp"
#include "providers/oracle.hpp"
#include "providers/leaseweb.hpp"
#include "providers/openstack.hpp"
#include "providers/ovh.hpp"
#include "providers/rackspace.hpp"
#include "providers/scaleway.hpp"
#include "providers/upcloud.hpp"
#include "providers/generic_s3.hpp"
#include "providers/minio.hpp"
#include "providers/ceph.hpp"
#include "providers/storj.hpp"
#include "providers/backblaze.hpp"
#include "providers/wasabi.hpp"
#include "providers/idrive.hpp"
#include "providers/cloudian.hpp"
#include "providers/lyve.hpp"
#include "providers/dreamhost.hpp"
#include "providers/flashblade.hpp"
#include "providers/storagegrid.hpp"
#include "providers/nutanix.hpp"
#include "providers/greenlake.hpp"
#include "providers/dell.hpp"
#include "providers/scality.hpp"
#include "providers/qumulo.hpp"
#include "providers/hcp.hpp"

namespace ovt::providers {

void register_all() {
    // std::call_once makes concurrent first callers wait until the running body finishes. If a
    // registration throws, the flag stays unset and the next call runs the whole list again,
    // repeating the registrations made before the throw.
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
        alibaba::register_alibaba();
        tencent::register_tencent();
        huawei::register_huawei();
        ibm::register_ibm();
        oracle::register_oracle();
        exoscale::register_exoscale();
        leaseweb::register_leaseweb();
        scaleway::register_scaleway();
        openstack::register_openstack();
        // Rackspace registers its live metrics here, as well as its scan and connection check.
        rackspace::register_rackspace();
        generic_s3::register_generic_s3();
        minio::register_minio();
        ceph::register_ceph();
        storj::register_storj();
        backblaze::register_backblaze();
        wasabi::register_wasabi();
        idrive::register_idrive();
        cloudian::register_cloudian();
        lyve::register_lyve();
        dreamhost::register_dreamhost();
        flashblade::register_flashblade();
        storagegrid::register_storagegrid();
        nutanix::register_nutanix();
        greenlake::register_greenlake();
        dell::register_dell();
        scality::register_scality();
        // Qumulo registers through the generic S3 store registration with its own fixed profile.
        qumulo::register_qumulo();
        hcp::register_hcp();
        azure::register_azure();
        gcp::register_gcp();
        baidu::register_baidu();
        volcengine::register_volcengine();
        tianyi::register_tianyi();
    });
}

}  // namespace ovt::providers
