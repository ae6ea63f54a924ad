/*
 * Small pure text transforms shared by the proxy code. They fold modes and account choices to
 * their canonical values, read a scheme or a region hint, and build a proxy URL from stored
 * profile parts with percent-encoded credentials.
 */
#include "proxy/proxy_helpers.hpp"

#include <fmt/format.h>

#include "json/reader.hpp"
#include "net/url.hpp"
#include "util/text.hpp"

namespace ovt::proxy_helpers {

std::string normalize_proxy_mode(std::string_view mode) {
    std::string folded = text::to_lower(text::trim_view(mode));
    // The comparison is made after trimming and lower-casing, so " System " gives "system".
    if (folded == "none" || folded == "custom" || folded == "system") return folded;
    return "none";
}

std::optional<std::string> proxy_scheme_from_url(std::string_view url) {
    const std::string_view trimmed = text::trim_view(url);
    if (trimmed.empty()) return std::nullopt;
    const auto sep = trimmed.find("://");
    if (sep == std::string_view::npos) return std::nullopt;
    return text::ascii_lower(trimmed.substr(0, sep));
}

std::string proxy_endpoint_display(std::string_view mode, std::string_view url) {
    if (mode == "custom" && !text::trim_view(url).empty()) return mask_proxy_url(url);
    return "-";
}

std::optional<std::string> extract_aws_region_hint(std::string_view credentials) {
    auto doc = json::parse_strict(credentials);
    if (!doc || !doc->is_object()) return std::nullopt;
    // Keys are tried in this order. A key whose value is not a string or is blank is skipped, so
    // {"region":" ","aws_region":"eu-west-1"} yields "eu-west-1". Text that is not JSON, or not an
    // object, yields none.
    for (const char* key : {"region", "aws_region", "region_id"}) {
        auto it = doc->find(key);
        if (it == doc->end() || !it->is_string()) continue;
        std::string value = text::trim(it->get_ref<const std::string&>());
        if (!value.empty()) return value;
    }
    return std::nullopt;
}

std::string encode_proxy_userinfo(std::string_view text) { return net::url::percent_encode(text); }

std::string compose_proxy_url_from_parts(std::string_view protocol, std::string_view host, std::int64_t port,
                                         const std::optional<std::string>& username,
                                         const std::optional<std::string>& password) {
    std::string host_part(host);
    // A host containing ':' is wrapped only when it has neither a leading '[' nor a trailing ']'.
    // For example, "::1" becomes "[::1]", while "[::1]" stays as it is.
    if (host.find(':') != std::string_view::npos && !host.starts_with('[') && !host.ends_with(']'))
        host_part = fmt::format("[{}]", host);
    const std::string user = username ? text::trim(*username) : std::string();
    // A blank user name drops the password too, even when one is given.
    if (user.empty()) return fmt::format("{}://{}:{}", protocol, host_part, port);
    const std::string pass = password ? text::trim(*password) : std::string();
    std::string userinfo = encode_proxy_userinfo(user);
    if (!pass.empty()) userinfo += ":" + encode_proxy_userinfo(pass);
    return fmt::format("{}://{}@{}:{}", protocol, userinfo, host_part, port);
}

std::string normalize_account_proxy_choice(const std::optional<std::string>& choice) {
    // Absent and blank choices both map to the direct route.
    if (!choice) return std::string(kDirectChoice);
    std::string trimmed = text::trim(*choice);
    if (trimmed.empty()) return std::string(kDirectChoice);
    return trimmed;
}

}  // namespace ovt::proxy_helpers
