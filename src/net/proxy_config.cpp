/*
 * Turns a ProxySetting into a ProxyRoute. Mode None gives an empty route. Mode Url checks one
 * address and uses it for both HTTP and HTTPS. Mode Environment reads HTTP_PROXY and HTTPS_PROXY
 * (upper case first), falls back to ALL_PROXY, and takes NO_PROXY as is. Every address passes
 * through split_proxy_url, whose reason text becomes the error. mask_proxy_url strips user
 * information and the path so an address can appear in messages.
 */
#include "net/proxy_config.hpp"

#include <array>
#include <fmt/format.h>
#include <optional>

#include "platform/env.hpp"
#include "util/text.hpp"

namespace ovt::net {

namespace {

// The lowercased scheme must match one of these exactly; an address without "://" is treated as
// http.
constexpr std::array<std::string_view, 6> kSchemes{"http", "https", "socks4", "socks4a", "socks5", "socks5h"};

struct ProxyParts {
    std::string scheme;
    std::string host;  // IPv6 addresses keep their brackets
    std::string port;  // empty when absent
};

// Example: "u:p@[::1]:8080/x" gives scheme http; the path is cut, user information up to the last
// "@" is dropped, host is "[::1]" and port is "8080". On failure it writes the reason to *why,
// which must not be null.
std::optional<ProxyParts> split_proxy_url(std::string_view url, std::string* why) {
    ProxyParts parts;
    std::string_view rest = url;
    if (const auto sep = rest.find("://"); sep != std::string_view::npos) {
        parts.scheme = text::ascii_lower(rest.substr(0, sep));
        rest.remove_prefix(sep + 3);
    } else {
        parts.scheme = "http";
    }
    bool known = false;
    for (auto s : kSchemes) known = known || s == parts.scheme;
    if (!known) {
        *why = "unsupported proxy scheme";
        return std::nullopt;
    }
    // Path, query and fragment are cut before user information is removed.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    std::string_view host = rest;
    std::string_view port;
    if (rest.starts_with('[')) {
        const auto close = rest.find(']');
        if (close == std::string_view::npos) {
            *why = "malformed host";
            return std::nullopt;
        }
        host = rest.substr(0, close + 1);
        const auto after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                *why = "malformed host";
                return std::nullopt;
            }
            port = after.substr(1);
        }
    } else if (const auto colon = rest.rfind(':'); colon != std::string_view::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    if (host.empty() || host == "[]") {
        *why = "missing host";
        return std::nullopt;
    }
    for (unsigned char c : host) {
        if (c <= 0x20 || c == 0x7F) {
            *why = "malformed host";
            return std::nullopt;
        }
    }
    if (!port.empty()) {
        unsigned long value = 0;
        for (char c : port) {
            // The 65535 test runs before the next multiply, so a long digit string is rejected
            // before it can overflow. "70000" finishes the loop and is caught by the check below.
            if (c < '0' || c > '9' || value > 65535) {
                *why = "invalid port";
                return std::nullopt;
            }
            value = value * 10 + static_cast<unsigned long>(c - '0');
        }
        if (value == 0 || value > 65535) {
            *why = "invalid port";
            return std::nullopt;
        }
    }
    parts.host = std::string(host);
    parts.port = std::string(port);
    return parts;
}

// Returns the first variable whose trimmed value is non-empty and writes its name to *from for
// error texts. A variable holding only spaces is skipped, so a later name can win.
std::optional<std::string> first_set(std::initializer_list<std::string_view> names, std::string* from) {
    for (auto name : names) {
        if (auto v = platform::env::get_nonempty(name)) {
            std::string trimmed = text::trim(*v);
            if (trimmed.empty()) continue;
            *from = std::string(name);
            return trimmed;
        }
    }
    return std::nullopt;
}

// An empty string means no proxy. A bad value names its variable, for example "invalid proxy
// address: invalid port in HTTPS_PROXY".
Result<std::string> proxy_from_env(std::initializer_list<std::string_view> names) {
    std::string from;
    auto value = first_set(names, &from);
    if (!value) value = first_set({"ALL_PROXY", "all_proxy"}, &from);
    if (!value) return std::string();
    auto normalized = normalize_proxy_url(*value);
    if (!normalized) return fail(fmt::format("{} in {}", normalized.error(), from));
    return normalized;
}

}  // namespace

Result<std::string> normalize_proxy_url(std::string_view url) {
    std::string why;
    const std::string trimmed = text::trim(url);
    auto parts = split_proxy_url(trimmed, &why);
    if (!parts) return fail(fmt::format("invalid proxy address: {}", why));
    if (trimmed.find("://") == std::string::npos) return "http://" + trimmed;
    return trimmed;
}

std::string mask_proxy_url(std::string_view url) {
    const std::string_view trimmed = text::trim_view(url);
    if (trimmed.empty()) return {};
    std::string_view scheme;
    std::string_view rest = trimmed;
    const auto sep = trimmed.find("://");
    if (sep != std::string_view::npos) {
        scheme = trimmed.substr(0, sep);
        rest = trimmed.substr(sep + 3);
    }
    // User information ends at the last "@" (a password may hold "/" or "?").
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    const std::string host = text::trim(rest.substr(0, rest.find_first_of("/?#")));
    // "***" is shown when nothing remains after the user information.
    if (sep == std::string_view::npos) return host.empty() ? "***" : host;
    return fmt::format("{}://{}", scheme, host.empty() ? "***" : host);
}

Result<ProxyRoute> resolve_proxy_route(const ProxySetting& setting) {
    ProxyRoute route;
    switch (setting.mode) {
        case ProxySetting::Mode::None:
            return route;
        case ProxySetting::Mode::Url: {
            auto url = normalize_proxy_url(setting.url);
            if (!url) return fail(url.error());
            route.http = *url;
            route.https = *url;
            // no_proxy is trimmed but not checked.
            route.no_proxy = text::trim(setting.no_proxy);
            return route;
        }
        case ProxySetting::Mode::Environment:
            break;
    }
    auto http = proxy_from_env({"HTTP_PROXY", "http_proxy"});
    if (!http) return fail(http.error());
    auto https = proxy_from_env({"HTTPS_PROXY", "https_proxy"});
    if (!https) return fail(https.error());
    route.http = std::move(*http);
    route.https = std::move(*https);
    std::string from;
    // NO_PROXY is not validated; when it is absent, no_proxy is empty.
    route.no_proxy = first_set({"NO_PROXY", "no_proxy"}, &from).value_or("");
    return route;
}

}  // namespace ovt::net
