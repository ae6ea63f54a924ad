#pragma once

#include <atomic>
#include <string_view>

#include "providers/openstack_common.hpp"

// Rackspace: servers, volumes, floating IPs and snapshot images through the
// compute-style frame shared with OpenStack.
namespace ovt::rackspace {

class RackspaceScanner : public providers::ComputeScanner {
public:
    // The token and project id are trimmed; the endpoint completed ("/v2" unless a version is named); the servers API of one region when blank.
    RackspaceScanner(std::string_view token, std::string_view endpoint, std::string_view project_id,
       const std::atomic<bool>* cancel = nullptr);
};

// The scan entry, the connection check and the live metrics of "rackspace".
void register_rackspace();

}  // namespace ovt::rackspace
