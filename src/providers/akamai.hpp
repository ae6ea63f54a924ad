#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "net/http_client.hpp"
#include "providers/check_types.hpp"
#include "providers/linode.hpp"
#include "util/result.hpp"

// Akamai accounts use the Linode API: every check runs on an inner
// LinodeScanner and its findings are relabelled as Akamai's.
namespace ovt::akamai {

class AkamaiScanner {
public:
    // The token is trimmed.
    explicit AkamaiScanner(std::string_view token, const std::atomic<bool>* cancel = nullptr);

    // The profile request: "Akamai API token is required" for an empty token,
    // "Akamai authentication failed (status N)" for a status outside 200-299.
    Status check_auth() const;

    CheckOutcome scan_instances() const;
    CheckOutcome scan_volumes() const;
    CheckOutcome scan_ips() const;
    CheckOutcome scan_nodebalancers() const;
    CheckOutcome scan_snapshots() const;
    CheckOutcome scan_oversized_instances() const;
    CheckOutcome scan_buckets() const;

    // Provider "Akamai", and "Akamai" for every "Linode" in the resource type.
    static std::vector<models::WastedResource> normalize_provider(std::vector<models::WastedResource> findings);

private:
    std::string token_;
    linode::LinodeScanner inner_;
    net::HttpClient client_;
    const std::atomic<bool>* cancel_;
};

// The scan entry and the connection check of "akamai".
void register_akamai();

}  // namespace ovt::akamai
