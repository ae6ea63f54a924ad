/*
 * Checks one proxy profile's fields in a fixed order, then opens the store and passes the
 * normalised values to the store's save routine. The first failed check is returned before the
 * store is touched, so a bad protocol is reported even when the host is also empty.
 */
#include "proxy/profiles.hpp"

#include "store/accounts.hpp"
#include "store/init.hpp"
#include "util/text.hpp"

namespace ovt {

namespace {

// Absent text and text that trims to nothing both become none. Otherwise the trimmed text is
// returned, so "  " and nullopt both end up as NULL credentials.
std::optional<std::string> non_blank(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::string trimmed = text::trim(*value);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

}  // namespace

Result<std::string> save_proxy_profile(const std::filesystem::path& db_path, const std::optional<std::string>& id,
                                       std::string_view name, std::string_view protocol, std::string_view host,
                                       std::int64_t port, const std::optional<std::string>& auth_username,
                                       const std::optional<std::string>& auth_password) {
    // The protocol is compared after trimming and lower-casing. For example, " SOCKS5H " passes as
    // "socks5h" and is stored in that form.
    const std::string normalized_protocol = text::to_lower(text::trim_view(protocol));
    if (normalized_protocol != "http" && normalized_protocol != "https" && normalized_protocol != "socks5" &&
        normalized_protocol != "socks5h")
        return fail("Unsupported proxy protocol.");
    const std::string trimmed_host = text::trim(host);
    if (trimmed_host.empty()) return fail("Proxy host cannot be empty.");
    // The port arrives as int64, so out-of-range input such as 0 or 70000 is refused here instead
    // of being narrowed.
    if (port < 1 || port > 65535) return fail("Proxy port must be between 1 and 65535.");
    const auto username = non_blank(auth_username);
    const auto password = non_blank(auth_password);
    // A user name without a password is allowed, but the reverse is refused. Blank values count as
    // absent, so a password of spaces with no user passes.
    if (password && !username) return fail("Proxy username is required when password is provided.");

    auto pool = db::init_db(db_path);
    if (!pool) return fail(pool.error());
    return db::save_proxy_profile(*pool, id, text::trim(name), normalized_protocol, trimmed_host, port, username,
                                  password);
}

}  // namespace ovt
