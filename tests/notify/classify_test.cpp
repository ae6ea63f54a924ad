/*
 * Checks classify_notification_test_failure, which maps a raw error text and a proxy mode to a
 * stage, reason code, optional HTTP status and a message for the user. The case table shows
 * several rules. A named failure phrase wins over any status number in the text. The proxy mode
 * decides whether a refused connection or a timeout is blamed on the proxy. Text that matches
 * nothing falls back to target_send with send_failed.
 */
#include <gtest/gtest.h>

#include "notify/classify.hpp"

namespace ovt {
namespace {

TEST(FailureClassification, DecisionTable) {
    struct Case {
        std::string error;
        std::string mode;
        std::string stage;
        std::string reason;
        std::optional<std::uint16_t> status;
    };
    const std::vector<Case> cases{
        {"Missing required field: url (HTTP 401)", "none", "config_validate", "config_missing_field", {}},
        {"Unsupported notification method: sms", "custom", "config_validate", "unsupported_method", {}},
        {"invalid proxy URL for SOCKS probe", "none", "proxy_validate", "proxy_invalid_url", {}},
        {"relative URL without a base", "none", "config_validate", "channel_invalid_url", {}},
        {"Notification request failed with HTTP 404", "none", "target_http", "target_not_found", 404},
        {"Notification request failed with HTTP 503", "none", "target_http", "target_server_error", 503},
        {"Notification request failed with HTTP 302", "none", "target_http", "target_http_error", 302},
        {"Notification request failed with HTTP 408", "none", "target_http", "target_http_error", 408},
        {"Notification request failed with HTTP 407", "custom", "proxy_auth", "proxy_auth_required", 407},
        {"HTTP status client error (401 Unauthorized) timed out", "none", "target_auth", "target_unauthorized", 401},
        {"HTTP status client error (403 Forbidden) for url (x)", "none", "target_auth", "target_forbidden", 403},
        {"status 4291", "none", "target_http", "target_rate_limited", 429},
        {"http 40 then status 400", "none", "target_http", "target_bad_request", 400},
        {"status: 500 timed out", "none", "target_connect", "network_timeout", {}},
        {"operation timed out", "system", "target_connect", "network_timeout", {}},
        {"operation timed out via socks", "custom", "proxy_tunnel", "network_timeout", {}},
        {"operation timed out", "custom", "target_connect", "network_timeout", {}},
        {"dns error: failed to lookup address", "custom", "target_dns", "dns_resolution_failed", {}},
        {"tcp connect error: connection refused", "none", "target_connect", "connection_refused", {}},
        {"tcp connect error: connection refused", "custom", "proxy_connect", "connection_refused", {}},
        {"unexpected EOF during handshake", "none", "target_tls", "tls_eof_handshake", {}},
        {"EOF in TLS record", "custom", "proxy_tunnel", "proxy_tls_eof", {}},
        {"CONNECT tunnel failed", "none", "proxy_connect", "proxy_connect_failed", {}},
        {"certificate verify failed", "none", "target_tls", "tls_handshake_failed", {}},
        {"expected value at line 1 column 1", "none", "config_validate", "config_parse_error", {}},
        {"invalid type: integer, expected a string", "none", "config_validate", "config_parse_error", {}},
        {"连接被重置", "none", "target_response", "non_english_error", {}},
        {"  something odd  ", "Custom", "target_send", "send_failed", {}},
    };
    for (const auto& c : cases) {
        const auto got = classify_notification_test_failure(c.error, c.mode);
        EXPECT_EQ(got.stage, c.stage) << c.error;
        EXPECT_EQ(got.reason_code, c.reason) << c.error;
        EXPECT_EQ(got.http_status, c.status) << c.error;
    }
    // The message trims the blanks around the raw error.
    EXPECT_EQ(classify_notification_test_failure("  something odd  ", "none").message,
              "Notification send failed: something odd");
    // An empty error still gets the prefix.
    EXPECT_EQ(classify_notification_test_failure("", "none").message, "Notification send failed: ");
    // The 407 message is the same when the mode is none.
    EXPECT_EQ(classify_notification_test_failure("Notification request failed with HTTP 407", "none").message,
              "Proxy authentication failed (HTTP 407). Verify proxy credentials.");
}

}  // namespace
}  // namespace ovt
