/*
 * Fills an account's region into a named endpoint's base address and checks that an address may
 * receive a credential. regional_base resolves the endpoint first, and it validates the region
 * only when the resolved address holds the "{region}" mark. check_credential_url relies on
 * require_secure_url first, then cuts the host out of the authority for the plain-host test.
 */
#include "providers/ibmoci_common.hpp"

#include <fmt/format.h>

#include "net/endpoints.hpp"
#include "net/url.hpp"
#include "providers/rest_common.hpp"

namespace ovt::providers::ibmoci {

namespace {

constexpr std::string_view kRegionMark = "{region}";

bool is_ipv4(std::string_view host) {
    int dots = 0;
    for (char c : host) {
        if (c == '.') ++dots;
        else if (c < '0' || c > '9') return false;
    }
    return dots == 3;
}

// Needs both brackets plus only colons, dots and hex digits between them, so "[::1]" passes.
bool is_bracketed_ipv6(std::string_view host) {
    if (host.size() < 3 || host.front() != '[' || host.back() != ']') return false;
    for (char c : host.substr(1, host.size() - 2))
        if (!(c == ':' || c == '.' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

}  // namespace

Result<std::string> regional_base(std::string_view endpoint_name, std::string_view region) {
    auto base = net::endpoints::resolve(endpoint_name);
    if (!base) return base;
    const auto mark = base->find(kRegionMark);
    // Without the mark the address is returned as resolved, and the region is never checked.
    if (mark == std::string::npos) return base;
    if (auto label = net::url::check_host_part(region, "region"); !label) return fail(label.error());
    // A dotted region such as "us-south.x" would add host labels, so it is refused even when
    // check_host_part accepts it.
    if (region.find('.') != std::string_view::npos)
        return fail(fmt::format("invalid region: \"{}\" is not a single host name label", region));
    base->replace(mark, kRegionMark.size(), region);
    return base;
}

Status check_credential_url(std::string_view url, std::string_view label) {
    if (auto secure = require_secure_url(url, label); !secure) return secure;
    std::string_view authority = url.substr(url.find("://") + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    std::string_view host = authority;
    if (!host.starts_with('[')) host = host.substr(0, host.find(':'));
    else host = host.substr(0, host.find(']') + 1);
    const bool plain = authority.find('@') == std::string_view::npos &&
                       (net::url::is_valid_host_part(host) || is_ipv4(host) || is_bracketed_ipv6(host));
    if (!plain) return fail(fmt::format("{} API address has no plain host name; credentials are not sent", label));
    return {};
}

}  // namespace ovt::providers::ibmoci
