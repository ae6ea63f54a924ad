/*
 * Maps the free text of a failed notification send, plus the proxy mode, to a stage, a reason
 * code, an optional HTTP status and a hint for the user. The text is trimmed and lower-cased once.
 * It is then tested against groups of phrases in a fixed order, and the first match wins, so
 * configuration and URL errors outrank any HTTP status, and a status outranks timeout, DNS,
 * refusal, TLS and proxy phrases. In "custom" proxy mode, timeouts, refusals and TLS EOFs are put
 * on the proxy rather than the target. Text that matches nothing ends as send_failed carrying the
 * trimmed text itself.
 */
#include "notify/classify.hpp"

#include <fmt/format.h>

#include "util/text.hpp"

namespace ovt {

namespace {

// Plain substring test; callers pass the lower-cased text and lower-case phrases, so matching
// ignores ASCII case.
bool has(std::string_view lower, std::string_view phrase) { return lower.find(phrase) != std::string_view::npos; }

// Three ASCII digits in the first run of digits after the first `phrase`.
std::optional<std::uint16_t> status_after(std::string_view lower, std::string_view phrase) {
    const auto at = lower.find(phrase);
    if (at == std::string_view::npos) return std::nullopt;
    // Skips non-digits after the phrase, however far: in "http error (status 503)" the search for
    // "http " lands on "error (status 503)" and reads 503.
    std::size_t i = at + phrase.size();
    while (i < lower.size() && !(lower[i] >= '0' && lower[i] <= '9')) ++i;
    std::uint16_t value = 0;
    std::size_t digits = 0;
    // Reads at most three digits, so "http 4040" yields 404, while "http 20" has too few digits
    // and yields no status.
    while (i < lower.size() && digits < 3 && lower[i] >= '0' && lower[i] <= '9') {
        value = static_cast<std::uint16_t>(value * 10 + (lower[i] - '0'));
        ++digits;
        ++i;
    }
    if (digits != 3) return std::nullopt;
    return value;
}

NotificationFailureClassification row(std::string_view stage, std::string_view reason, std::string message,
                                      std::optional<std::uint16_t> status = std::nullopt) {
    return {std::string(stage), std::string(reason), status, std::move(message)};
}

// Known codes get their own reason; 407 is put on the proxy's credentials, not the target's.
NotificationFailureClassification by_status(std::uint16_t status) {
    switch (status) {
        case 400:
            return row("target_http", "target_bad_request",
                       "Remote endpoint rejected the payload (HTTP 400). Verify channel formatting.", status);
        case 401:
            return row("target_auth", "target_unauthorized",
                       "Authentication failed (HTTP 401). Verify tokens, bot keys, or webhook credentials.", status);
        case 403:
            return row("target_auth", "target_forbidden",
                       "Permission denied (HTTP 403). Verify channel permissions and token scopes.", status);
        case 404:
            return row("target_http", "target_not_found", "Endpoint not found (HTTP 404). Verify webhook or API URL.",
                       status);
        case 407:
            return row("proxy_auth", "proxy_auth_required",
                       "Proxy authentication failed (HTTP 407). Verify proxy credentials.", status);
        case 429:
            return row("target_http", "target_rate_limited",
                       "Remote service rate-limited this request (HTTP 429). Retry later.", status);
        default: break;
    }
    // Any other 5xx shares one reason; every remaining value, such as 302 or a read of "000",
    // falls to the generic HTTP error.
    if (status >= 500 && status <= 599)
        return row("target_http", "target_server_error", "Remote notification service is unavailable (5xx). Retry later.",
                   status);
    return row("target_http", "target_http_error",
               "Remote endpoint returned an HTTP error. Check endpoint settings and credentials.", status);
}

}  // namespace

NotificationFailureClassification classify_notification_test_failure(std::string_view error, std::string_view proxy_mode) {
    const std::string trimmed = text::trim(error);
    const std::string lower = text::to_lower(trimmed);
    // The "http " form is tried first, and "status " only when that yields nothing; e.g. "request
    // failed with status 502" gives 502.
    std::optional<std::uint16_t> status = status_after(lower, "http ");
    if (!status) status = status_after(lower, "status ");
    const bool custom = proxy_mode == "custom";

    if (has(lower, "missing required field"))
        return row("config_validate", "config_missing_field",
                   "Channel configuration is incomplete. Verify required notification fields.");
    if (has(lower, "unsupported notification method"))
        return row("config_validate", "unsupported_method",
                   "Unsupported notification method. Recreate the channel with a supported method.");
    // Proxy URL phrases are tested before channel URL phrases, so a message carrying both is
    // staged as proxy_validate.
    if (has(lower, "invalid proxy url") || has(lower, "proxy url is missing"))
        return row("proxy_validate", "proxy_invalid_url", "Proxy URL is invalid. Verify scheme, host, and port.");
    if (has(lower, "invalid url") || has(lower, "relative url"))
        return row("config_validate", "channel_invalid_url", "Channel endpoint URL is invalid. Provide a full HTTPS URL.");
    // A parsed status wins over every phrase below, so "http 403 ... timeout" is target_forbidden,
    // not a timeout.
    if (status) return by_status(*status);
    // Without a custom proxy, every timeout is a target connect timeout. With one, a mention of
    // proxy, socks or tunnel blames the tunnel; otherwise the proxy is taken as reachable and the
    // target as slow.
    if (has(lower, "timed out") || has(lower, "timeout")) {
        if (!custom)
            return row("target_connect", "network_timeout",
                       "Network timeout occurred. Verify remote endpoint reachability.");
        if (has(lower, "proxy") || has(lower, "socks") || has(lower, "tunnel"))
            return row("proxy_tunnel", "network_timeout",
                       "Network timeout occurred while establishing the proxy tunnel. Verify proxy protocol, "
                       "credentials, and outbound HTTPS access.");
        return row("target_connect", "network_timeout",
                   "Proxy endpoint is reachable, but the request timed out before the remote notification endpoint "
                   "responded. Verify proxy relay policy, DNS mode, and outbound HTTPS access to the target API.");
    }
    if (has(lower, "dns") || has(lower, "lookup") || has(lower, "name or service not known") ||
        has(lower, "could not resolve"))
        return row("target_dns", "dns_resolution_failed",
                   "Failed to resolve endpoint hostname. Check DNS, proxy, and endpoint URL.");
    if (has(lower, "connection refused"))
        return row(custom ? "proxy_connect" : "target_connect", "connection_refused",
                   "Connection was refused. Verify endpoint host/port and firewall policy.");
    // EOF-during-handshake texts are caught before the plain proxy and TLS tests below, which they
    // could also match.
    if ((has(lower, "unexpected eof") && has(lower, "handshake")) || (has(lower, "eof") && has(lower, "tls")) ||
        (has(lower, "eof") && has(lower, "ssl"))) {
        if (custom)
            return row("proxy_tunnel", "proxy_tls_eof",
                       "Proxy tunnel closed during TLS handshake (unexpected EOF). Verify proxy endpoint/auth and "
                       "outbound access to the notification API.");
        return row("target_tls", "tls_eof_handshake",
                   "TLS handshake terminated unexpectedly (EOF). Verify endpoint reachability, certificates, and "
                   "network middleboxes.");
    }
    // Comes before the certificate/TLS test, so "proxy tls error" is a proxy connect failure.
    if (has(lower, "proxy") || has(lower, "tunnel"))
        return row("proxy_connect", "proxy_connect_failed",
                   "Failed to establish proxy tunnel. Verify proxy endpoint and credentials.");
    if (has(lower, "certificate") || has(lower, "tls") || has(lower, "ssl"))
        return row("target_tls", "tls_handshake_failed",
                   "TLS handshake failed. Verify certificate chain, hostname, and TLS interception settings.");
    if (has(lower, "expected value") || has(lower, "eof while parsing") || has(lower, "invalid type"))
        return row("config_validate", "config_parse_error",
                   "Channel configuration format is invalid. Reopen the channel and save again.");
    // Scans the trimmed original, not the lower-cased copy; any byte of 0x80 or above marks a
    // non-ASCII error body.
    for (const unsigned char c : trimmed)
        if (c >= 0x80)
            return row("target_response", "non_english_error",
                       "Remote service returned a non-English error response. Verify credentials and endpoint "
                       "settings.");
    // The fallback keeps the trimmed raw text so the cause is still visible.
    return row("target_send", "send_failed", fmt::format("Notification send failed: {}", trimmed));
}

}  // namespace ovt
