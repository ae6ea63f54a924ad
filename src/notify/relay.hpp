#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/finding.hpp"
#include "net/proxy_config.hpp"
#include "util/result.hpp"

// The report e-mail request: one JSON POST to the maker's relay service,
// tried on each configured base address in turn, with a 45-second cool-down
// for an address that just failed. The caller names the proxy: one that holds
// a proxy guard passes the environment (its own route), the scan-job runner
// the global route (notify::global_proxy_setting).
namespace ovt {

inline constexpr std::string_view kReportEmailPath = "/api/send-scan-report";
inline constexpr std::int64_t kRouteCooldownSeconds = 45;
// At most this much of a relay's answer body is read (for error texts).
inline constexpr std::size_t kRelayBodyLimit = 4096;

// The relay's base addresses: the build's OVT_REPORT_RELAY_BASES (comma
// separated, empty by default) unless replaced in-process (tests).
std::vector<std::string> first_party_api_bases();
void set_first_party_api_bases(std::vector<std::string> bases);

// The configured addresses, those cooling down after the others.
std::vector<std::string> ordered_first_party_api_bases();
void mark_first_party_route_failed(std::string_view base);
void mark_first_party_route_healthy(std::string_view base);
// Unix seconds until which the address cools down, 0 when it does not (tests).
std::int64_t first_party_route_cooldown_until(std::string_view base);
void clear_first_party_route_cooldowns();

struct RelayAnswer {
    int status = 0;
    std::string body;  // at most kRelayBodyLimit bytes
};

// Tries the addresses in order; a network failure or 403/404/405/429/5xx of
// an address that is not the last moves on to the next.
Result<RelayAnswer> post_first_party_api_json(std::string_view path, const nlohmann::json& body,
                                              std::chrono::milliseconds connect_timeout,
                                              std::chrono::milliseconds timeout,
                                              const net::ProxySetting& proxy = net::ProxySetting::from_environment());

// The report for `recipients` (trimmed, blank ones dropped): the count and
// total over every finding, the first 50 findings themselves.
Status send_scan_report_email(const std::vector<std::string>& recipients, std::string_view scan_id,
                              const std::vector<models::WastedResource>& findings,
                              const net::ProxySetting& proxy = net::ProxySetting::from_environment());

// Control bytes and backslashes of a text from a remote peer escaped, so it
// cannot break or forge a log line.
std::string escape_remote_text(std::string_view text);

}  // namespace ovt
