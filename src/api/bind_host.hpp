#pragma once

#include <string_view>

#include "util/result.hpp"

// The values the local API can listen on.
namespace ovt::api {

// The text a refused api_bind_host is answered with.
inline constexpr std::string_view kBindHostRefusal =
    "api_bind_host must be an IP address or a host name (letters, digits, hyphens and dots).";

// An IPv4 or IPv6 address (an IPv6 one also in brackets) or a host name of
// DNS labels whose last label is not all digits; `host` is taken as it is,
// without trimming. Fails with kBindHostRefusal.
Status check_api_bind_host(std::string_view host);

}  // namespace ovt::api
