#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/proxy_config.hpp"

// Pure helpers of every proxy-aware part of the program. None of them fails.
namespace ovt::proxy_helpers {

inline constexpr std::string_view kGlobalChoice = "__global__";
inline constexpr std::string_view kDirectChoice = "__direct__";

// The one way a proxy URL reaches a log line, a display or an error text.
using net::mask_proxy_url;

// "none", "custom" or "system"; any other text (the empty one included) is "none".
std::string normalize_proxy_mode(std::string_view mode);

// The scheme before the first "://", ASCII letters lower-cased; none for a
// blank URL or one without "://".
std::optional<std::string> proxy_scheme_from_url(std::string_view url);

// The proxy column of log lines and failure texts: the masked URL when the
// mode is exactly "custom" and the URL is not blank, else "-".
std::string proxy_endpoint_display(std::string_view mode, std::string_view url);

// The first non-blank string among "region", "aws_region", "region_id" of a
// JSON object text, trimmed.
std::optional<std::string> extract_aws_region_hint(std::string_view credentials);

// RFC 3986 unreserved bytes kept, every other byte as %XX (upper-case hex).
std::string encode_proxy_userinfo(std::string_view text);

// "protocol://[user[:password]@]host:port"; an IPv6 host gets brackets, a
// blank user name drops the user information, a blank password the ":".
std::string compose_proxy_url_from_parts(std::string_view protocol, std::string_view host, std::int64_t port,
                                         const std::optional<std::string>& username,
                                         const std::optional<std::string>& password);

// The choice trimmed; absent or blank is "__direct__".
std::string normalize_account_proxy_choice(const std::optional<std::string>& choice);

}  // namespace ovt::proxy_helpers
