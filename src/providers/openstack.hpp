#pragma once

#include <atomic>
#include <string_view>

#include "providers/openstack_common.hpp"

// OpenStack: servers, volumes, floating IPs and snapshot images through the
// compute-style frame shared with Rackspace.
namespace ovt::openstack {

class OpenstackScanner : public providers::ComputeScanner {
public:
    // The token and project id are trimmed; the endpoint completed ("/v2" unless a version is named); a blank one refuses every request (an OpenStack cloud has no public address).
    OpenstackScanner(std::string_view token, std::string_view endpoint, std::string_view project_id,
       const std::atomic<bool>* cancel = nullptr);
};

// The scan entry, the connection check and the live metrics of "openstack".
void register_openstack();

}  // namespace ovt::openstack
