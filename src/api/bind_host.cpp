/*
 * Accepts a bind host that parses as an IPv4 or IPv6 address (brackets stripped first), or that
 * passes the URL module's host-part check and has a last label that is not all digits.
 */
#include "api/bind_host.hpp"

#include <arpa/inet.h>

#include <string>

#include "net/url.hpp"

namespace ovt::api {

namespace {

bool is_ip_address(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty() || host.size() >= INET6_ADDRSTRLEN) return false;
    const std::string text(host);
    unsigned char buf[16];
    return ::inet_pton(AF_INET, text.c_str(), buf) == 1 || ::inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

bool is_host_name(std::string_view host) {
    if (!net::url::is_valid_host_part(host)) return false;
    // "300.1.1.1" is neither an address nor a name.
    const std::string_view last = host.substr(host.rfind('.') == std::string_view::npos ? 0 : host.rfind('.') + 1);
    return last.find_first_not_of("0123456789") != std::string_view::npos;
}

}  // namespace

Status check_api_bind_host(std::string_view host) {
    if (is_ip_address(host) || is_host_name(host)) return {};
    return fail(std::string(kBindHostRefusal));
}

}  // namespace ovt::api
