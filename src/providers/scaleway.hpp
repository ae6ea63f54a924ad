#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "providers/rest_common.hpp"

// Scaleway: the Instance API zone by zone with "X-Auth-Token"; stopped
// servers, unattached volumes, unassigned IPs and old snapshots.
namespace ovt::scaleway {

class ScalewayScanner {
public:
    // The token is kept as given; the zones text is split at "," and
    // trimmed, "fr-par-1", "nl-ams-1", "pl-waw-1" when none is left.
    ScalewayScanner(std::string_view token, std::string_view zones, const std::atomic<bool>* cancel = nullptr);

    const std::vector<std::string>& zones() const { return zones_; }

    Result<providers::Json> request_json(const std::string& url) const;
    // Page 1 (100 a page) of the kind in the zone, the elements under `key`.
    Result<providers::JsonList> list_zone_resource(std::string_view zone, std::string_view kind,
                                                   std::string_view key) const;
    Status check_auth() const;
    Result<providers::Findings> scan_servers() const;
    Result<providers::Findings> scan_volumes() const;
    Result<providers::Findings> scan_ips() const;
    Result<providers::Findings> scan_snapshots() const;

private:
    Result<std::string> zone_url(std::string_view zone, std::string_view kind, int per_page) const;
    Result<providers::Findings> each_zone(
        std::string_view kind,
        const std::function<void(const providers::Json&, const std::string&, providers::Findings&)>& read) const;

    std::string token_;
    std::vector<std::string> zones_;
    net::HttpClient client_;
    const std::atomic<bool>* cancel_;
};

// The scan entry, the connection check and the live metrics of "scaleway".
void register_scaleway();

}  // namespace ovt::scaleway
