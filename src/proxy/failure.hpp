#pragma once

#include <string>
#include <string_view>

// What a failed provider call says to an operator: the stage it failed at, a
// reason code and one piece of advice, and the one-line failure text.
namespace ovt {

struct ConnectivityFailure {
    std::string stage;   // "provider_auth", "target_dns", "target_connect", "target_tls", "proxy_connect", "proxy_tunnel", "provider_request"
    std::string reason;  // snake_case reason code
    std::string advice;
    bool operator==(const ConnectivityFailure&) const = default;
};

// The first matching row of a fixed table over the lower-cased error text
// (English and Simplified Chinese wordings); only whether `proxy_mode` is
// exactly "custom" matters. Never fails.
ConnectivityFailure classify_cloud_connectivity_failure(std::string_view error_text, std::string_view proxy_mode);

// "{label} connection failed. Stage: {} | Reason: {} | Proxy: {mode} / {masked url or -} | {detail}"
std::string format_connection_failure_message(std::string_view provider_label, std::string_view stage,
                                              std::string_view reason, std::string_view proxy_mode,
                                              std::string_view proxy_url, std::string_view detail);

}  // namespace ovt
