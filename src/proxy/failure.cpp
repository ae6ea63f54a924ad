/*
 * Maps free-form error text from a provider call onto a stage, a reason code and advice by
 * searching for lower-case substrings in a fixed order. It also builds the one-line failure
 * message shown to the user. The first matching rule wins, so earlier, more specific rules shadow
 * later ones. Whether the proxy mode is custom only changes the stage reported for timeout,
 * refusal, TLS and dispatch errors.
 */
#include "proxy/failure.hpp"

#include <fmt/format.h>
#include <initializer_list>

#include "proxy/proxy_helpers.hpp"
#include "util/text.hpp"

namespace ovt {

namespace {

constexpr std::string_view kTimeoutAdvice =
    "Network timeout occurred before the provider responded. Verify proxy and outbound connectivity.";

// Callers pass text already lower-cased, and all patterns are lower-case, so the match ignores
// ASCII case.
bool has_any(const std::string& lower, std::initializer_list<std::string_view> patterns) {
    for (auto p : patterns)
        if (lower.find(p) != std::string::npos) return true;
    return false;
}

bool has(const std::string& lower, std::string_view pattern) { return lower.find(pattern) != std::string::npos; }

}  // namespace

ConnectivityFailure classify_cloud_connectivity_failure(std::string_view error_text, std::string_view proxy_mode) {
    const std::string trimmed = text::trim(error_text);
    const std::string l = text::to_lower(trimmed);
    const bool custom = proxy_mode == "custom";
    auto row = [](std::string_view stage, std::string_view reason, std::string_view advice) {
        return ConnectivityFailure{std::string(stage), std::string(reason), std::string(advice)};
    };

    // Credential rules come first, so an authentication error whose text also mentions a timeout
    // or TLS is still reported under provider_auth.
    if (has_any(l, {"invalidclienttokenid", "invalid access key", "the security token included in the request is invalid"}))
        return row("provider_auth", "invalid_access_key",
                   "Credentials were rejected by the provider. Verify access key and secret.");
    if (has_any(l, {"signaturedoesnotmatch", "request signature we calculated does not match", "incomplete signature",
                    "credential should be scoped"}))
        return row("provider_auth", "signature_mismatch",
                   "Signature verification failed. Verify secret key, region, and local system time.");
    if (has_any(l, {"expiredtoken", "request has expired"}))
        return row("provider_auth", "token_expired", "Credential token is expired. Refresh credentials and retry.");
    if (has_any(l, {"authfailure", "unauthorizedoperation", "access denied", "not authorized"}))
        return row("provider_auth", "access_denied",
                   "Credentials are valid but missing required permissions for this API call.");
    // Timeout is tested before DNS, so "dns lookup timed out" is network_timeout, not
    // dns_resolution_failed. With proxy mode custom, "Connection timed out" gets stage
    // proxy_connect; otherwise it gets target_connect.
    if (has_any(l, {"timed out", "timeout", "连接超时", "连接尝试失败"}))
        return row(custom ? "proxy_connect" : "target_connect", "network_timeout", kTimeoutAdvice);
    if (has_any(l, {"dns", "lookup", "name or service not known", "could not resolve", "找不到主机", "无法解析", "名称解析"}))
        return row("target_dns", "dns_resolution_failed",
                   "Failed to resolve provider endpoint hostname. Check DNS and proxy routing.");
    if (has_any(l, {"connection refused", "actively refused", "积极拒绝", "目标计算机积极拒绝"}))
        return row(custom ? "proxy_connect" : "target_connect", "connection_refused",
                   "Connection was refused. Verify proxy endpoint or outbound firewall policy.");
    // These EOF rules must precede the generic TLS rule, which also matches "tls" or "ssl" and
    // would swallow them. E.g. "unexpected EOF during TLS handshake" gives proxy_tls_eof under a
    // custom proxy and tls_eof_handshake otherwise.
    if ((has(l, "unexpected eof") && has(l, "handshake")) || (has(l, "eof") && has(l, "tls")) ||
        (has(l, "eof") && has(l, "ssl"))) {
        if (custom)
            return row("proxy_tunnel", "proxy_tls_eof",
                       "Proxy tunnel closed during TLS handshake (unexpected EOF). Verify proxy endpoint, "
                       "authentication, and outbound HTTPS access.");
        return row("target_tls", "tls_eof_handshake",
                   "TLS handshake ended unexpectedly (EOF). Verify network middleboxes and certificate interception "
                   "settings.");
    }
    if (has_any(l, {"certificate", "tls", "ssl"}))
        return row(custom ? "proxy_tunnel" : "target_tls", "tls_handshake_failed",
                   "TLS handshake failed. Verify certificate trust chain and TLS interception policy.");
    // Any remaining text mentioning proxy or tunnel is reported as proxy_connect even when the
    // mode is not custom.
    if (has_any(l, {"proxy", "tunnel"}))
        return row("proxy_connect", "proxy_connect_failed",
                   "Failed to establish proxy tunnel. Verify proxy URL, credentials, and reachability.");
    if (has(l, "dispatch failure"))
        return row(custom ? "proxy_tunnel" : "target_connect", "dispatch_failure",
                   "HTTP request dispatch failed before receiving a provider response. Verify proxy route, DNS, and "
                   "outbound HTTPS access.");
    // The fallback puts the trimmed text, in its original case, into the advice.
    return row("provider_request", "request_failed", fmt::format("Provider request failed: {}", trimmed));
}

std::string format_connection_failure_message(std::string_view provider_label, std::string_view stage,
                                              std::string_view reason, std::string_view proxy_mode,
                                              std::string_view proxy_url, std::string_view detail) {
    // E.g. label AWS, stage proxy_connect, reason proxy_unreachable gives "AWS connection failed.
    // Stage: proxy_connect | Reason: proxy_unreachable | Proxy: custom / <endpoint> | <detail>",
    // with the endpoint produced by proxy_endpoint_display.
    return fmt::format("{} connection failed. Stage: {} | Reason: {} | Proxy: {} / {} | {}", provider_label, stage,
                       reason, proxy_mode, proxy_helpers::proxy_endpoint_display(proxy_mode, proxy_url), detail);
}

}  // namespace ovt
