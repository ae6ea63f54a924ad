#include <gtest/gtest.h>

#include "proxy/failure.hpp"

namespace ovt {
namespace {

struct Case {
    std::string text;
    std::string mode;
    std::string stage;
    std::string reason;
    std::string advice_start;  // the advice begins with this
};

TEST(ClassifyFailure, OneTableOverEnglishAndChineseTexts) {
    const std::vector<Case> cases{
        // credentials come first, whatever else the text says
        {"service error: InvalidClientTokenId: The security token included in the request is invalid", "custom",
         "provider_auth", "invalid_access_key", "Credentials were rejected by the provider."},
        {"SignatureDoesNotMatch: timed out", "none", "provider_auth", "signature_mismatch",
         "Signature verification failed."},
        {"Credential should be scoped to a valid region", "none", "provider_auth", "signature_mismatch", "Signature"},
        {"ExpiredToken: The security token included has expired", "none", "provider_auth", "token_expired",
         "Credential token is expired."},
        {"Access Denied while the call timed out", "custom", "provider_auth", "access_denied",
         "Credentials are valid but missing required permissions"},
        {"service error: AuthFailure: AWS was not able to validate", "none", "provider_auth", "access_denied",
         "Credentials are valid"},
        // time-outs: the stage follows the exact mode "custom"
        {"operation timed out", "custom", "proxy_connect", "network_timeout", "Network timeout occurred"},
        {"operation timed out", "system", "target_connect", "network_timeout", "Network timeout occurred"},
        {"operation timed out", "Custom", "target_connect", "network_timeout", "Network timeout occurred"},
        {"dispatch failure: request Timeout", "none", "target_connect", "network_timeout", "Network timeout"},
        {"由于连接方在一段时间后没有正确答复，连接尝试失败。", "custom", "proxy_connect", "network_timeout", "Network"},
        {"连接超时", "none", "target_connect", "network_timeout", "Network"},
        // name resolution, whatever the mode
        {"dns error: failed to lookup address information", "custom", "target_dns", "dns_resolution_failed",
         "Failed to resolve provider endpoint hostname."},
        {"lookup failed", "none", "target_dns", "dns_resolution_failed", "Failed to resolve"},
        {"不知道这样的主机。 找不到主机", "none", "target_dns", "dns_resolution_failed", "Failed to resolve"},
        {"DNS", "none", "target_dns", "dns_resolution_failed", "Failed to resolve"},
        // refused
        {"error sending request: Connection refused (os error 111)", "custom", "proxy_connect", "connection_refused",
         "Connection was refused."},
        {"Connection refused", "none", "target_connect", "connection_refused", "Connection was refused."},
        {"由于目标计算机积极拒绝，无法连接。", "none", "target_connect", "connection_refused", "Connection was refused."},
        // TLS end of file and other TLS failures
        {"TLS handshake: unexpected EOF", "custom", "proxy_tunnel", "proxy_tls_eof",
         "Proxy tunnel closed during TLS handshake (unexpected EOF)."},
        {"tls eof", "none", "target_tls", "tls_eof_handshake", "TLS handshake ended unexpectedly (EOF)."},
        {"SSL routines: unexpected eof while reading", "none", "target_tls", "tls_eof_handshake", "TLS handshake ended"},
        {"invalid peer certificate: UnknownIssuer", "custom", "proxy_tunnel", "tls_handshake_failed",
         "TLS handshake failed."},
        {"invalid peer certificate", "none", "target_tls", "tls_handshake_failed", "TLS handshake failed."},
        // proxy words, whatever the mode
        {"CONNECT tunnel failed, response 407", "none", "proxy_connect", "proxy_connect_failed",
         "Failed to establish proxy tunnel."},
        {"proxy error (http://h:1)", "system", "proxy_connect", "proxy_connect_failed", "Failed to establish"},
        {"service error: HTTP status 407 (HTTP status 407: proxy authentication required)", "custom", "proxy_connect",
         "proxy_connect_failed", "Failed to establish"},
        // dispatch failure
        {"dispatch failure: io error", "custom", "proxy_tunnel", "dispatch_failure",
         "HTTP request dispatch failed before receiving a provider response."},
        {"dispatch failure", "none", "target_connect", "dispatch_failure", "HTTP request dispatch failed"},
    };
    for (const auto& c : cases) {
        const auto f = classify_cloud_connectivity_failure(c.text, c.mode);
        EXPECT_EQ(f.stage, c.stage) << c.text << " / " << c.mode;
        EXPECT_EQ(f.reason, c.reason) << c.text << " / " << c.mode;
        EXPECT_TRUE(f.advice.starts_with(c.advice_start)) << c.text << ": " << f.advice;
    }
}

TEST(ClassifyFailure, FullAdviceTexts) {
    EXPECT_EQ(classify_cloud_connectivity_failure("timeout", "none").advice,
              "Network timeout occurred before the provider responded. Verify proxy and outbound connectivity.");
    EXPECT_EQ(classify_cloud_connectivity_failure("eof over tls", "custom").advice,
              "Proxy tunnel closed during TLS handshake (unexpected EOF). Verify proxy endpoint, authentication, and "
              "outbound HTTPS access.");
    EXPECT_EQ(classify_cloud_connectivity_failure("eof over tls", "none").advice,
              "TLS handshake ended unexpectedly (EOF). Verify network middleboxes and certificate interception "
              "settings.");
    EXPECT_EQ(classify_cloud_connectivity_failure("dispatch failure", "none").advice,
              "HTTP request dispatch failed before receiving a provider response. Verify proxy route, DNS, and "
              "outbound HTTPS access.");
}

TEST(ClassifyFailure, UnmatchedTextIsQuotedTrimmedWithItsCase) {
    const auto f = classify_cloud_connectivity_failure("  Service Unavailable: Try Later \n", "custom");
    EXPECT_EQ(f, (ConnectivityFailure{"provider_request", "request_failed",
                                      "Provider request failed: Service Unavailable: Try Later"}));
    EXPECT_EQ(classify_cloud_connectivity_failure("   ", "none").advice, "Provider request failed: ");
}

TEST(FailureMessage, ExactFormatWithMaskedProxy) {
    EXPECT_EQ(format_connection_failure_message("AWS", "proxy_connect", "proxy_unreachable", "custom",
                                                "http://bob:hunter2@10.0.0.5:3128/x?y=1", "Cannot connect"),
              "AWS connection failed. Stage: proxy_connect | Reason: proxy_unreachable | Proxy: custom / "
              "http://10.0.0.5:3128 | Cannot connect");
    EXPECT_EQ(format_connection_failure_message("IBM Cloud", "target_dns", "dns_resolution_failed", "none",
                                                "http://h:1", "advice"),
              "IBM Cloud connection failed. Stage: target_dns | Reason: dns_resolution_failed | Proxy: none / - | "
              "advice");
    EXPECT_EQ(format_connection_failure_message("GCP", "s", "r", "custom", "  ", "d"),
              "GCP connection failed. Stage: s | Reason: r | Proxy: custom / - | d");
}

}  // namespace
}  // namespace ovt
