/*
 * Runs the notification stage after a scan. It builds one message in the stored display currency
 * and resolves the account routing plan once. It then asks the routing rules about each stored
 * channel, and either traces a skip or delivers under that channel's resolved proxy route. Every
 * step is appended, timestamped, to one Stage, whose counters tally attempted, delivered, failed
 * and skipped channels. The legacy Slack webhook runs after the channel loop, outside the
 * counters. The counters and the trace, cut to 48 entries, become one audit row and one log line.
 */
#include "notify/dispatch.hpp"

#include <limits>
#include <optional>
#include <variant>

#include <fmt/format.h>

#include "log/log.hpp"
#include "model/runtime_helpers.hpp"
#include "notify/channel_rules.hpp"
#include "notify/classify.hpp"
#include "notify/relay.hpp"
#include "notify/sender.hpp"
#include "notify/trace.hpp"
#include "proxy/proxy_helpers.hpp"
#include "proxy/proxy_runtime.hpp"
#include "store/accounts.hpp"
#include "store/settings.hpp"
#include "util/text.hpp"

namespace ovt {

namespace {

// Savings thresholds at or below this count as unset when deciding whether to trace a bypass.
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
constexpr std::size_t kSummaryEntries = 48;

// Error texts in the trace are shortened through the summarizer to a limit of 220.
std::string compact(std::string_view error) { return runtime_helpers::summarize_error_text(error, 220); }

std::string label_of(const models::NotificationChannel& c) { return fmt::format("{} ({})", c.name, c.method); }

struct Counters {
    std::uint64_t attempted = 0, delivered = 0, failed = 0, skipped = 0;
};

// Shared by all helpers of one dispatch: the start time fixed at construction that each trace
// entry is measured from, the trace lines, and the counters.
struct Stage {
    TraceClock::time_point started = TraceClock::now();
    std::vector<std::string> trace;
    Counters n;

    void add(std::string step) { push_notification_trace(trace, started, std::move(step)); }
};

// Positive savings give the waste alert: e.g. 12 findings, "€" and 92.0 give "*12* ...
// *€92.00/mo*". Zero, negative or NaN savings fail the test and give the scan-completed text with
// the check counters instead.
std::string build_message(double total_savings, std::size_t findings, const CurrencyDisplay& currency,
                          double normalized, std::uint64_t attempted, std::uint64_t succeeded, std::uint64_t failed) {
    if (total_savings > 0.0)
        return fmt::format(
            "🚨 *Cloud Waste Found!* \n\nOrvanta Hub detected *{}* idle resources with a potential savings of "
            "*{}{:.2f}/mo*.\n\nPlease open the app to review and cleanup.",
            findings, currency.symbol, normalized);
    return fmt::format(
        "✅ *Scan Completed* \n\nOrvanta Hub finished the scan and found *no actionable waste* in this run.\n\n"
        "Checks: *{} attempted / {} succeeded / {} failed*.",
        attempted, succeeded, failed);
}

void deliver(Stage& s, const db::Pool& pool, const models::NotificationChannel& channel, const std::string& mode,
             const std::string& message, const std::vector<models::WastedResource>& findings, std::string_view scan_id) {
    const std::string label = label_of(channel);
    const double min_savings = channel.min_savings.value_or(0.0);
    const std::int64_t min_findings = channel.min_findings.value_or(0);
    // The dispatch mode comes from the routing decision; any mode other than "waste_only" sends
    // despite the channel's thresholds, and the trace notes that.
    if (mode != "waste_only" && (min_savings > kEpsilon || min_findings > 0))
        s.add(fmt::format("channel threshold bypassed (mode={}): {} min_savings={:.2f} min_findings={}", mode, label,
                          min_savings, min_findings));
    // Counted before email recipients are checked, so a channel skipped for missing recipients
    // counts as both attempted and skipped.
    ++s.n.attempted;

    proxy_runtime::ResolvedProxy route = proxy_runtime::resolve_proxy_runtime(pool, channel.proxy_profile_id);
    // Only custom routes get their URL normalized, and only a non-blank one becomes an explicit
    // proxy; the trace shows it masked.
    if (route.mode == "custom") route.url = proxy_runtime::normalize_custom_proxy_url(route.url);
    const bool explicit_proxy = route.mode == "custom" && !text::trim_view(route.url).empty();
    s.add(fmt::format("channel dispatch start: {} mode={} min_savings={:.2f} min_findings={} proxy_mode={} proxy={}",
                      label, mode, min_savings, min_findings, route.mode,
                      explicit_proxy ? proxy_helpers::mask_proxy_url(route.url) : "-"));
    // The guard lives until deliver returns, so both sends below happen within its scope.
    auto guard = proxy_runtime::apply_proxy_env_with_guard(route.mode, route.url);
    const std::optional<std::string> proxy_url =
        explicit_proxy ? std::optional<std::string>(text::trim(route.url)) : std::nullopt;

    // Each failure is classified with the route's proxy mode, so the same error text can be staged
    // against the proxy or the target; the outcome only goes to the trace.
    auto failed = [&](const std::string& error) {
        ++s.n.failed;
        const auto c = classify_notification_test_failure(error, route.mode);
        s.add(fmt::format("channel failed: {} stage={} reason={} http={} raw={}", label, c.stage, c.reason_code,
                          c.http_status ? fmt::format("{}", *c.http_status) : "-", compact(error)));
    };

    // Email channels (method compared ignoring ASCII case) do not use the prepared message; they
    // send the scan report for scan_id and the findings to the parsed recipients.
    if (text::iequals_ascii(channel.method, "email")) {
        const auto recipients = runtime_helpers::parse_notification_channel_email_recipients(channel.config);
        if (recipients.empty()) {
            ++s.n.skipped;
            s.add(fmt::format("channel skipped (email recipients missing): {}", label));
            return;
        }
        s.add(fmt::format("channel dispatch via email report API: {} recipients={}", label, recipients.size()));
        if (auto sent = send_scan_report_email(recipients, scan_id, findings); sent) {
            ++s.n.delivered;
            s.add(fmt::format("channel delivered via email report API: {} recipients={}", label, recipients.size()));
        } else {
            failed(sent.error());
        }
        return;
    }

    // Sends a copy so the "custom" alias can become "webhook" without touching the caller's
    // channel; the label keeps the original method.
    models::NotificationChannel copy = channel;
    if (text::iequals_ascii(copy.method, "custom")) {
        copy.method = "webhook";
        s.add(fmt::format("channel method alias normalized: {} custom->webhook", label));
    }
    if (auto status = notify::send_notification_with_proxy(proxy_url, message, copy); status) {
        ++s.n.delivered;
        s.add(fmt::format("channel delivered: {} http={}", label, *status));
    } else {
        failed(status.error());
    }
}

// Counts one skip and traces the reason together with the figures that decided it.
void skipped(Stage& s, const models::NotificationChannel& channel, notification_runtime::ChannelSkipReason reason,
             const notification_runtime::ChannelRoutingPlan& plan, std::size_t account_count, double total_savings,
             std::int64_t findings) {
    using Reason = notification_runtime::ChannelSkipReason;
    ++s.n.skipped;
    const std::string label = label_of(channel);
    switch (reason) {
        case Reason::inactive: s.add(fmt::format("channel skipped (inactive): {}", label)); break;
        case Reason::account_routing:
            s.add(fmt::format("channel skipped (account routing): {} scanned_accounts={} routed_channel_count={}",
                              label, account_count, plan.routed_channel_ids.size()));
            break;
        case Reason::trigger_policy: {
            // A blank or missing trigger mode is shown as "scan_complete", beside the effective
            // mode the helper resolves.
            std::string channel_mode = text::trim(channel.trigger_mode.value_or(""));
            if (channel_mode.empty()) channel_mode = "scan_complete";
            s.add(fmt::format("channel skipped (trigger policy): {} channel_mode={} effective_mode={} total_savings={:.2f}",
                              label, channel_mode,
                              runtime_helpers::resolve_effective_notification_trigger_mode(channel.trigger_mode),
                              total_savings));
            break;
        }
        case Reason::threshold:
            s.add(fmt::format("channel skipped (threshold): {} total_savings={:.2f} findings={} min_savings={:.2f} "
                              "min_findings={}",
                              label, total_savings, findings, channel.min_savings.value_or(0.0),
                              channel.min_findings.value_or(0)));
            break;
    }
}

// Posts to the old single Slack webhook only when savings are positive; it writes to the trace and
// never changes the counters.
void legacy_slack(Stage& s, const db::Pool& pool, double total_savings, std::size_t findings,
                  const CurrencyDisplay& currency, double normalized) {
    if (!(total_savings > 0.0)) {
        s.add("legacy slack webhook skipped: zero-waste summary uses channel-based notifications only");
        return;
    }
    auto webhook = db::get_setting(pool, "slack_webhook");
    if (!webhook) {
        s.add(fmt::format("legacy slack webhook lookup failed: {}", compact(webhook.error())));
        return;
    }
    if (webhook->empty()) {
        s.add("legacy slack webhook skipped: empty webhook");
        return;
    }
    s.add("legacy slack webhook dispatch start");
    if (auto sent = notify::send_slack_notification(*webhook, findings, currency.symbol, normalized); sent)
        s.add("legacy slack webhook delivered");
    else
        s.add(fmt::format("legacy slack webhook failed: {}", compact(sent.error())));
}

}  // namespace

// Exact, case-sensitive codes with fixed rates from dollars: "EUR" with 100.0 savings shows
// €92.00, while "eur" or any unknown code falls back to $ at rate 1.0.
CurrencyDisplay currency_display(std::string_view currency) {
    if (currency == "EUR") return {"€", 0.92};
    if (currency == "GBP") return {"£", 0.79};
    if (currency == "CNY") return {"¥", 7.2};
    if (currency == "JPY") return {"¥", 150.0};
    return {"$", 1.0};
}

void dispatch_scan_notifications(const db::Pool& pool, const std::vector<models::WastedResource>& findings,
                                 double total_savings, std::uint64_t checks_attempted, std::uint64_t checks_succeeded,
                                 std::uint64_t checks_failed, const std::vector<std::string>& account_keys,
                                 std::string_view scan_id) {
    Stage s;
    const auto findings_count = static_cast<std::int64_t>(findings.size());
    s.add(fmt::format("scan notification evaluation started: channel_policies=true total_savings={:.2f} findings={}",
                      total_savings, findings.size()));

    // A failed currency lookup falls back to "USD".
    auto stored_currency = db::get_setting(pool, "currency");
    const std::string currency_text = stored_currency ? *stored_currency : "USD";
    const CurrencyDisplay currency = currency_display(currency_text);
    const double normalized = total_savings * currency.rate;
    const std::string message = build_message(total_savings, findings.size(), currency, normalized, checks_attempted,
                                              checks_succeeded, checks_failed);
    s.add(fmt::format("notification payload prepared: channel_policies=true currency={} normalized_savings={:.2f}",
                      currency_text, normalized));

    const auto plan = notification_runtime::build_channel_routing_plan(
        account_keys, proxy_runtime::load_account_notification_assignments(pool));
    s.add(fmt::format("account notification routing resolved: scanned_accounts={} strict_routing={} "
                      "routed_channel_count={}",
                      account_keys.size(), plan.strict, plan.routed_channel_ids.size()));

    auto channels = db::list_notification_channels(pool);
    // A failed channel list counts as one failure and skips the loop, but the legacy Slack step
    // still runs.
    if (!channels) {
        ++s.n.failed;
        s.add(fmt::format("failed to load notification channels: {}", compact(channels.error())));
    } else {
        s.add(fmt::format("loaded notification channels: {}", channels->size()));
        for (const auto& channel : *channels) {
            // The decision holds either a skip reason or the mode string to deliver with; channels
            // are handled one at a time, in list order.
            auto decision = notification_runtime::evaluate_channel_dispatch(channel, plan, findings_count, total_savings);
            if (auto* reason = std::get_if<notification_runtime::ChannelSkipReason>(&decision))
                skipped(s, channel, *reason, plan, account_keys.size(), total_savings, findings_count);
            else
                deliver(s, pool, channel, std::get<std::string>(decision), message, findings, scan_id);
        }
    }

    legacy_slack(s, pool, total_savings, findings.size(), currency, normalized);

    const std::string counters = fmt::format("attempted={} delivered={} failed={} skipped={}", s.n.attempted,
                                             s.n.delivered, s.n.failed, s.n.skipped);
    s.add(fmt::format("scan notification summary: {}", counters));
    // The trace is cut to at most 48 entries for both the audit row and the log line; the audit
    // write's result is discarded.
    const std::string summary = summarize_trace_entries(s.trace, kSummaryEntries);
    (void)db::record_audit_log(pool, "SCAN_NOTIFICATION", "System",
                               fmt::format("Scan notification diagnostics: {} trace=\"{}\"", counters, summary));
    log::log_startup_event(fmt::format("scan notification diagnostics: {} trace=\"{}\"", counters, summary));
}

}  // namespace ovt
