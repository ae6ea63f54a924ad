#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "providers/rest_common.hpp"

// Equinix Metal: devices, volumes, reserved IP blocks and snapshots of every
// project the token may use (or of the configured project alone).
namespace ovt::equinix {

class EquinixScanner {
public:
    // Token and project id trimmed; the endpoint completed to ".../metal/v1".
    EquinixScanner(std::string_view token, std::string_view endpoint, std::string_view project_id,
                   const std::atomic<bool>* cancel = nullptr);

    const std::string& endpoint() const { return endpoint_; }
    const std::string& project_id() const { return project_id_; }

    // The endpoint rule: as typed when it names "/metal/v1" or ends in "/v1",
    // "/v1" after "/metal", else "/metal/v1" appended.
    static std::string complete_endpoint(std::string_view typed);
    static std::vector<std::string> parse_project_ids(const providers::Json& reply);

    Result<providers::Json> request_json(std::string path) const;
    Result<providers::Json> request_any_json(const std::vector<std::string>& paths) const;
    Result<std::vector<std::string>> list_project_ids() const;
    Status check_auth() const;
    Result<providers::Findings> scan_instances() const;
    Result<providers::Findings> scan_volumes() const;
    Result<providers::Findings> scan_ips() const;
    Result<providers::Findings> scan_snapshots() const;

private:
    // The items of one list in every project, in project order.
    Result<providers::JsonList> project_items(const std::vector<std::string_view>& paths, const providers::KeyList& outer,
                                              const providers::KeyList& inner) const;

    std::string token_;
    std::string endpoint_;
    std::string endpoint_error_;
    std::string project_id_;
    net::HttpClient client_;
    const std::atomic<bool>* cancel_;
};

// The scan entry and the connection check of "equinix".
void register_equinix();

}  // namespace ovt::equinix
