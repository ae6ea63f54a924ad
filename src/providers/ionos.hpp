#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "providers/rest_common.hpp"

// IONOS Cloud: every data centre the token sees is walked for stopped servers
// and unattached volumes; IP blocks and snapshots are account-wide.
namespace ovt::ionos {

class IonosScanner {
public:
    // The token as given; the endpoint completed ("/cloudapi/v6" unless a version is named).
    IonosScanner(std::string_view token, std::string_view endpoint, const std::atomic<bool>* cancel = nullptr);

    const std::string& endpoint() const { return endpoint_; }

    Result<providers::Json> request_json(const std::string& path) const;
    Result<std::vector<std::string>> datacenter_ids() const;
    Status check_auth() const;
    Result<providers::Findings> scan_servers() const;
    Result<providers::Findings> scan_volumes() const;
    Result<providers::Findings> scan_ipblocks() const;
    Result<providers::Findings> scan_snapshots() const;

private:
    std::string token_;
    std::string endpoint_;
    std::string endpoint_error_;
    net::HttpClient client_;
    const std::atomic<bool>* cancel_;
};

// The scan entry and the connection check of "ionos".
void register_ionos();

}  // namespace ovt::ionos
