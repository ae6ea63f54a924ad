#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace ovt {

inline constexpr std::chrono::milliseconds kProxyPrecheckTimeout{5'000};

// Whether a proxy endpoint accepts TCP connections: the URL is read as the
// URL standard reads it, its host and port (or the scheme's default port)
// are connected to directly, never through a proxy, within the limit (name
// resolution included), and the connection is closed at once without a byte
// sent. Errors:
//   "Invalid proxy URL format. Use a full URL such as http://127.0.0.1:7890"
//   "Proxy URL is missing host" / "Proxy URL is missing port"
//   "Timed out while connecting to proxy endpoint {host}:{port}"
//   "Cannot connect to proxy endpoint {host}:{port} ({normalized OS error})"
// A set `cancel` flag ends the attempt early.
Status precheck_proxy_connectivity(std::string_view proxy_url,
                                   std::chrono::milliseconds limit = kProxyPrecheckTimeout,
                                   const std::atomic<bool>* cancel = nullptr);

// The host and port the precheck connects to, as the URL standard parses them.
struct ProxyEndpoint {
    std::string host;          // as the URL writes it (an IPv6 address in brackets)
    std::string connect_host;  // without the brackets
    int port = 0;
};
Result<ProxyEndpoint> parse_proxy_endpoint(std::string_view proxy_url);

// The scheme and authority of an absolute URL as the URL standard parses
// them. Fails (with the texts above) for a text that is not such a URL or has
// no host.
struct UrlAuthority {
    std::string scheme;            // lower-cased
    std::string username;          // as written, percent-encoding kept
    std::string password;
    std::string host;              // serialised: a special scheme's domain lower-cased, IPv6 in brackets
    std::string connect_host;      // without the brackets
    std::optional<int> port;       // as written; none when absent or the scheme's default
};
Result<UrlAuthority> parse_url_authority(std::string_view url);
// 80 for http and ws, 443 for https and wss, 21 for ftp; none otherwise.
std::optional<int> default_port_of_scheme(std::string_view scheme);

}  // namespace ovt
