#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "providers/rest_common.hpp"

// Hetzner Cloud: collections read page by page (50 a page, at most 200
// pages) with a bearer token; stopped servers, unattached volumes, unassigned
// floating IPs and old snapshot images.
namespace ovt::hetzner {

class HetznerScanner {
public:
    explicit HetznerScanner(std::string_view token, const std::atomic<bool>* cancel = nullptr);

    // "meta"."pagination"."next_page" when it is an integer.
    static std::optional<std::int64_t> extract_next_page(const providers::Json& reply);
    // The first "server_type"."prices"[i]."price_monthly"."gross" number text.
    static std::optional<double> parse_server_monthly_cost(const providers::Json& server);

    Result<providers::Json> request_page(std::string_view collection, std::int64_t page) const;
    Result<providers::JsonList> list_collection(std::string_view collection, std::string_view item_key) const;
    Status check_auth() const;
    Result<providers::Findings> scan_servers() const;
    Result<providers::Findings> scan_volumes() const;
    Result<providers::Findings> scan_ips() const;
    Result<providers::Findings> scan_snapshots() const;

private:
    std::string token_;
    net::HttpClient client_;
    const std::atomic<bool>* cancel_;
};

// The scan entry and the connection check of "hetzner".
void register_hetzner();

}  // namespace ovt::hetzner
