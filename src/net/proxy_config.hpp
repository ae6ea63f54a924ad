#pragma once

#include <string>
#include <string_view>

#include "util/result.hpp"

// The proxy configuration of an HttpClient. It is fixed when the client is
// built: from the program's environment copy (never the real environment),
// from an explicit proxy address, or none at all.
namespace ovt::net {

struct ProxySetting {
    enum class Mode { Environment, None, Url };
    Mode mode = Mode::Environment;
    std::string url;       // Mode::Url: http://, https://, socks4(a)://, socks5(h):// (no scheme: http)
    std::string no_proxy;  // Mode::Url: hosts reached directly, in NO_PROXY syntax

    static ProxySetting from_environment() { return {}; }
    static ProxySetting none() { return {Mode::None, {}, {}}; }
    static ProxySetting via(std::string url, std::string no_proxy = {}) {
        return {Mode::Url, std::move(url), std::move(no_proxy)};
    }
};

// What libcurl is told on every handle. An empty proxy means direct.
struct ProxyRoute {
    std::string http;      // for http:// URLs
    std::string https;     // for https:// URLs
    std::string no_proxy;  // comma-separated hosts, domains, addresses or "*"

    const std::string& for_scheme(std::string_view scheme) const { return scheme == "https" ? https : http; }
};

// Environment mode reads HTTPS_PROXY/https_proxy (https URLs), HTTP_PROXY/
// http_proxy (http URLs), ALL_PROXY/all_proxy as the fallback of both, and
// NO_PROXY/no_proxy; the upper-case name wins, empty values count as unset.
// Fails when a proxy address given is not usable (naming the variable).
Result<ProxyRoute> resolve_proxy_route(const ProxySetting& setting);

// The address with a scheme (http:// added when it has none), or why not.
Result<std::string> normalize_proxy_url(std::string_view url);

// The one form a proxy address takes in logs, displays and error texts:
// "scheme://host:port" (scheme as written), without user information, path,
// query or fragment; "host:port" for an address without a scheme; "***" for
// the host when none is left; "" for a blank address.
std::string mask_proxy_url(std::string_view url);

}  // namespace ovt::net
