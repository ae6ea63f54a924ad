/*
 * Runs one live test delivery through a notification channel and returns diagnostics with a trace
 * of each step. It opens the local database, resolves the channel's proxy profile and holds the
 * proxy environment guard for the rest of the call. With an explicit custom proxy it first checks
 * TCP reachability, then probes the target origin (and a SOCKS5 tunnel) for the trace alone, and
 * finally sends either a test email or the test message over the channel's own method. Failures go
 * through classify_notification_test_failure, and every run that got a database ends with an audit
 * record.
 */
#include "notify/channel_test.hpp"

#include <optional>

#include <fmt/format.h>

#include "log/log.hpp"
#include "model/runtime_helpers.hpp"
#include "notify/classify.hpp"
#include "notify/probes.hpp"
#include "notify/relay.hpp"
#include "notify/sender.hpp"
#include "notify/trace.hpp"
#include "platform/clock.hpp"
#include "proxy/precheck.hpp"
#include "proxy/proxy_helpers.hpp"
#include "proxy/proxy_runtime.hpp"
#include "store/init.hpp"
#include "util/text.hpp"

namespace ovt {

namespace {

// One run's result, copied into the diagnostics once the send path returns; http_status is set on
// a successful non-email delivery or when classification yields one.
struct Outcome {
    bool ok = false;
    std::string stage;
    std::string reason_code;
    std::string message;
    std::optional<std::uint16_t> http_status;
};

Outcome classified(std::string_view error, std::string_view mode) {
    auto c = classify_notification_test_failure(error, mode);
    return {false, std::move(c.stage), std::move(c.reason_code), std::move(c.message), c.http_status};
}

}  // namespace

NotificationTestDiagnostics test_notification_channel(const ChannelTestContext& context,
                                                      const models::NotificationChannel& channel) {
    const auto started = TraceClock::now();
    // Clamped at zero; the same value names the test email's report.
    const std::int64_t tested_at = std::max<std::int64_t>(platform::now_unix(), 0);
    NotificationTestDiagnostics d;
    d.channel_name = channel.name;
    d.channel_method = channel.method;
    d.app_version = context.app_version;
    d.tested_at = tested_at;
    auto trace = [&](std::string step) { push_notification_trace(d.trace, started, std::move(step)); };
    auto elapsed = [&] {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(TraceClock::now() - started).count());
    };
    trace(fmt::format("notification test started: method={} channel={} app_version={} diag_build=notif_trace_v1",
                      channel.method, channel.name, context.app_version));

    auto pool = db::init_db(context.db_path);
    // Without a database there is no audit: the result and every trace line go to the startup log
    // instead, proxy_mode reads "none" and no proxy or send step runs.
    if (!pool) {
        d.proxy_mode = "none";
        d.stage = "internal";
        d.reason_code = "db_init_failed";
        d.message = fmt::format("Failed to initialize local database: {}", pool.error());
        d.duration_ms = elapsed();
        log::log_startup_event(fmt::format(
            "Notification test failed before DB init: channel_name=\"{}\" method={} stage={} reason={} message=\"{}\"",
            channel.name, channel.method, d.stage, d.reason_code, d.message));
        for (const auto& entry : d.trace)
            log::log_startup_event(fmt::format("Notification test trace: channel_name=\"{}\" {}", channel.name, entry));
        return d;
    }
    trace("local database initialized");

    proxy_runtime::ResolvedProxy route = proxy_runtime::resolve_proxy_runtime(*pool, channel.proxy_profile_id);
    // A custom address is normalised before trimming and masking, so the trace, precheck and
    // sender all see the same form.
    if (route.mode == "custom") route.url = proxy_runtime::normalize_custom_proxy_url(route.url);
    const std::string trimmed_url = text::trim(route.url);
    // Only a custom route with a non-empty address counts as an explicit proxy; other modes pass
    // no proxy address to the probes or the sender.
    const bool explicit_proxy = route.mode == "custom" && !trimmed_url.empty();
    const std::optional<std::string> scheme = proxy_helpers::proxy_scheme_from_url(route.url);
    d.proxy_mode = route.mode;
    d.proxy_profile_id = channel.proxy_profile_id;
    d.proxy_scheme = scheme;
    trace(fmt::format("proxy resolved: mode={} profile={} endpoint={} scheme={}", route.mode,
                      channel.proxy_profile_id.value_or("__global__"),
                      trimmed_url.empty() ? "-" : proxy_helpers::mask_proxy_url(route.url), scheme.value_or("-")));

    // Kept alive until the function returns, so it spans the precheck, probes and send.
    auto guard = proxy_runtime::apply_proxy_env_with_guard(route.mode, route.url);
    trace("proxy environment guard applied");
    if (explicit_proxy) d.proxy_url_masked = proxy_helpers::mask_proxy_url(trimmed_url);

    // Called at once; each path returns an Outcome, so the diagnostics below are filled in one
    // place.
    auto outcome = [&]() -> Outcome {
        if (explicit_proxy) {
            trace("prechecking proxy TCP reachability");
            // An unreachable proxy ends the test before any probe or send, with stage
            // proxy_connect.
            if (auto reachable = precheck_proxy_connectivity(trimmed_url); !reachable) {
                trace(fmt::format("proxy precheck failed: {}", reachable.error()));
                return {false, "proxy_connect", "proxy_unreachable", reachable.error(), std::nullopt};
            }
            trace("proxy precheck passed");
        }
        trace(fmt::format("effective proxy for request: {}",
                          explicit_proxy ? proxy_helpers::mask_proxy_url(trimmed_url) : "-"));

        // Probe results only reach the trace; a failed probe does not stop the send. The SOCKS
        // tunnel probe runs only for an explicit socks5 or socks5h proxy and a target with host
        // and port.
        if (const auto probe_url = extract_notification_probe_url(channel)) {
            const std::string origin = render_probe_origin(*probe_url);
            const auto host_port = extract_probe_host_port(*probe_url);
            if (host_port && explicit_proxy && (scheme == "socks5" || scheme == "socks5h")) {
                trace(fmt::format("running SOCKS tunnel probe: scheme={} target={}:{}", *scheme, host_port->first,
                                  host_port->second));
                if (auto tunnel = socks5_tunnel_probe(trimmed_url, host_port->first, host_port->second); tunnel)
                    trace("SOCKS tunnel probe succeeded");
                else
                    trace(fmt::format("SOCKS tunnel probe failed: {}", tunnel.error()));
            }
            trace(fmt::format("probing target origin reachability: {}", origin));
            if (auto probed = probe_notification_target(route.mode, explicit_proxy ? trimmed_url : "", *probe_url))
                trace(fmt::format("target origin probe responded with HTTP {}", *probed));
            else
                trace(fmt::format("target origin probe failed: {}", probed.error()));
        }
        trace("sending notification payload with configured proxy route");

        // Email is matched case-insensitively and sent through send_scan_report_email to the
        // recipients parsed from config, without the explicit proxy address the other methods are
        // given.
        if (text::iequals_ascii(channel.method, "email")) {
            const auto recipients = runtime_helpers::parse_notification_channel_email_recipients(channel.config);
            if (recipients.empty()) {
                trace("email notification test aborted: no valid recipients parsed from config");
                return {false, "validation", "missing_email_recipients",
                        "Email channel requires at least one valid recipient address.", std::nullopt};
            }
            trace(fmt::format("email notification test dispatch start: recipients={}", recipients.size()));
            auto sent = send_scan_report_email(recipients, fmt::format("notification-test-{}", tested_at), {});
            if (sent) {
                trace("email notification test dispatch accepted");
                return {true, "delivered", "ok",
                        fmt::format("Email notification request accepted for {} recipient(s).", recipients.size()),
                        std::nullopt};
            }
            Outcome failed = classified(sent.error(), route.mode);
            trace(fmt::format("email notification test failed: stage={} reason={} raw={}", failed.stage,
                              failed.reason_code, runtime_helpers::summarize_error_text(sent.error(), 220)));
            return failed;
        }

        // A copy, so the custom-to-webhook alias, matched case-insensitively, never alters the
        // caller's channel.
        models::NotificationChannel copy = channel;
        if (text::iequals_ascii(copy.method, "custom")) {
            copy.method = "webhook";
            trace("notification test method alias normalized: custom->webhook");
        }
        auto status = notify::send_notification_with_proxy(
            explicit_proxy ? std::optional<std::string>(trimmed_url) : std::nullopt, kTestMessage, copy);
        if (status) {
            trace(fmt::format("delivery completed with HTTP {}", *status));
            return {true, "delivered", "ok", fmt::format("Notification accepted by remote endpoint (HTTP {}).", *status),
                    *status};
        }
        Outcome failed = classified(status.error(), route.mode);
        trace(fmt::format("delivery failed: stage={} reason={} raw={}", failed.stage, failed.reason_code,
                          status.error()));
        return failed;
    }();

    d.ok = outcome.ok;
    d.stage = std::move(outcome.stage);
    d.reason_code = std::move(outcome.reason_code);
    d.message = std::move(outcome.message);
    d.http_status = outcome.http_status;
    // The duration covers database setup, precheck, probes and the send.
    d.duration_ms = elapsed();
    // Recorded for every outcome once the database is open, proxy failures included.
    record_notification_test_audit(*pool, channel, d);
    return d;
}

}  // namespace ovt
