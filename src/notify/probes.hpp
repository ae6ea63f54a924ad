#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.hpp"

// The channel test's looks at the road before it sends: a SOCKS5 handshake
// with the channel's proxy toward the service, and one HEAD request to the
// service. Neither traces, logs or audits anything.
namespace ovt {

inline constexpr std::chrono::milliseconds kSocksConnectTimeout{4'000};
// The handshake after the connection (greeting, credentials, CONNECT reply).
inline constexpr std::chrono::milliseconds kSocksHandshakeTimeout{5'000};
inline constexpr std::chrono::milliseconds kProbeConnectTimeout{4'000};
inline constexpr std::chrono::milliseconds kProbeTimeout{8'000};

// Asks the "socks5" or "socks5h" proxy of `proxy_url` for a tunnel to
// host:port; nothing is sent through it.
Status socks5_tunnel_probe(std::string_view proxy_url, std::string_view target_host, std::uint16_t target_port);

// One HEAD request to `probe_url`: mode "none" without any proxy, "custom"
// through `proxy_url`, else the environment's proxy variables. Any answer's
// status, or the error text without the request address.
Result<std::uint16_t> probe_notification_target(std::string_view proxy_mode, std::string_view proxy_url,
                                                std::string_view probe_url);

}  // namespace ovt
