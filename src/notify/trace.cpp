/*
 * Builds the text pieces around notification tests and records their outcome.
 * `push_notification_trace` stamps each step with the milliseconds since a start point, and
 * `summarize_trace_entries` compresses the list for one line. The probe helpers derive what a
 * channel test connects to: `extract_notification_probe_url` picks the URL,
 * `extract_probe_host_port` the host and port, and `render_probe_origin` the displayable origin.
 * `record_notification_test_audit` writes the collected diagnostics to the startup log and the
 * audit table.
 */
#include "notify/trace.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "log/log.hpp"
#include "net/endpoints.hpp"
#include "proxy/precheck.hpp"
#include "store/settings.hpp"
#include "util/text.hpp"

namespace ovt {

void push_notification_trace(std::vector<std::string>& trace, TraceClock::time_point started, std::string step) {
    // The negative case is clamped to 0 before the unsigned cast. For example, 1234 ms and step
    // "probe ok" give "1234 ms | probe ok".
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(TraceClock::now() - started).count();
    trace.push_back(fmt::format("{} ms | {}", static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed, 0)), step));
}

// Lets string literals pick this overload instead of being ambiguous between the `std::string` one
// and implicit conversions.
void push_notification_trace(std::vector<std::string>& trace, TraceClock::time_point started, const char* step) {
    push_notification_trace(trace, started, std::string(step));
}

std::string summarize_trace_entries(const std::vector<std::string>& entries, std::size_t limit) {
    if (entries.empty()) return "-";
    // For example, five entries with limit 3 give "a || b || c || ... +2 more". A limit of 0
    // leaves only the "... +n more" part.
    if (entries.size() <= limit) return text::join(entries, " || ");
    std::vector<std::string> kept(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(limit));
    kept.push_back(fmt::format("... +{} more", entries.size() - limit));
    return text::join(kept, " || ");
}

std::optional<std::string> extract_notification_probe_url(const models::NotificationChannel& channel) {
    if (channel.method == "telegram" || channel.method == "whatsapp") {
        // For these two methods the config is not read. An address that cannot be resolved means
        // there is nothing to probe.
        auto base = net::endpoints::resolve(channel.method == "telegram" ? "telegram_bot_api" : "whatsapp_graph_api");
        if (!base) return std::nullopt;
        return render_probe_origin(*base);
    }
    // Parses without exceptions; bad JSON comes back discarded and is treated like a missing URL.
    const auto config = nlohmann::json::parse(channel.config, nullptr, false);
    if (config.is_discarded() || !config.is_object()) return std::nullopt;
    const auto url = config.find("url");
    if (url == config.end() || !url->is_string()) return std::nullopt;
    std::string trimmed = text::trim(url->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

std::optional<std::pair<std::string, std::uint16_t>> extract_probe_host_port(std::string_view url) {
    auto parsed = parse_url_authority(url);
    if (!parsed || parsed->host.empty()) return std::nullopt;
    // An explicit port wins, then the scheme's default, then 443.
    const int port = parsed->port.value_or(default_port_of_scheme(parsed->scheme).value_or(443));
    return std::pair{parsed->host, static_cast<std::uint16_t>(port)};
}

std::string render_probe_origin(std::string_view url) {
    auto parsed = parse_url_authority(url);
    if (!parsed) return std::string(url);
    // An empty host is shown as "-", and the port is printed only when the URL wrote one.
    return fmt::format("{}://{}{}", parsed->scheme, parsed->host.empty() ? "-" : parsed->host,
                       parsed->port ? fmt::format(":{}", *parsed->port) : "");
}

void record_notification_test_audit(const db::Pool& pool, const models::NotificationChannel& channel,
                                    const NotificationTestDiagnostics& d) {
    const std::string line = fmt::format(
        "Notification test {}: app_version={} method={} channel_name=\"{}\" proxy_mode={} proxy_profile={} "
        "proxy_scheme={} proxy={} stage={} reason={} http_status={} latency_ms={} message=\"{}\" trace=\"{}\"",
        d.ok ? "success" : "failed", d.app_version, d.channel_method, channel.name, d.proxy_mode,
        d.proxy_profile_id.value_or("-"), d.proxy_scheme.value_or("-"),
        d.proxy_url_masked && !d.proxy_url_masked->empty() ? *d.proxy_url_masked : "-", d.stage, d.reason_code,
        d.http_status ? fmt::format("{}", *d.http_status) : "-", d.duration_ms, d.message,
        d.trace.empty() ? "-" : text::join(d.trace, " || "));
    // The outcome line goes to the startup log and, unchanged, into the audit row, while each
    // trace entry also gets its own log line.
    log::log_startup_event(line);
    for (const auto& entry : d.trace)
        log::log_startup_event(fmt::format("Notification test trace: channel_name=\"{}\" {}", channel.name, entry));
    (void)db::record_audit_log(pool, "NOTIFICATION_TEST", channel.id, line);
}

}  // namespace ovt
