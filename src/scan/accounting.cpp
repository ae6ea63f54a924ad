/*
 * Folds each check's outcome into the scan's counters and findings, and turns a failed labelled
 * check into a classified, logged failure record. collect_scan_result serves unlabelled checks and
 * reports a failure on standard error and in the log. collect_scan_result_detailed sends a failure
 * to record_scan_rule_failure instead. That function calls log_scan_rule_failure for the
 * classification and the log line, then passes the telemetry event to a background task. Each
 * collector call adds one to attempted and one to exactly one of succeeded or failed.
 */
#include "scan/accounting.hpp"

#include <cstdio>
#include <iterator>

#include <fmt/format.h>

#include "log/log.hpp"
#include "model/provider_labels.hpp"
#include "model/runtime_helpers.hpp"
#include "proxy/failure.hpp"
#include "proxy/proxy_helpers.hpp"
#include "scan/hooks.hpp"

namespace ovt {

namespace {

// Moves the elements instead of copying them and keeps their order; `found` is left holding
// moved-from elements.
void append_findings(std::vector<models::WastedResource>& findings, std::vector<models::WastedResource>&& found) {
    findings.insert(findings.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
}

}  // namespace

// Every value is a std::string member, so each comes out as a JSON string, even when empty, keyed
// by its name.
nlohmann::json ScanRuleFailure::telemetry_meta() const {
    return nlohmann::json{{"provider", provider}, {"account", account},     {"res_type", res_type},
                          {"api", api},           {"stage", stage},         {"reason_code", reason_code},
                          {"proxy_mode", proxy_mode}, {"proxy_endpoint", proxy_endpoint}, {"detail", detail},
                          {"raw_error", raw_error},   {"error", error}};
}

void collect_scan_result(CheckOutcome outcome, std::vector<models::WastedResource>& findings, CheckCounters& counters) {
    // Counted before the outcome is inspected, so a failure is also an attempt.
    ++counters.attempted;
    if (outcome) {
        ++counters.succeeded;
        append_findings(findings, std::move(*outcome));
        return;
    }
    ++counters.failed;
    // Shortened once, so standard error and the startup log carry the same text.
    const std::string shortened = runtime_helpers::summarize_error_text(outcome.error(), 420);
    std::fputs(fmt::format("Scan check failed: {}\n", shortened).c_str(), stderr);
    log::log_startup_event(fmt::format("scan check failed: {}", shortened));
}

void collect_scan_result_detailed(CheckOutcome outcome, std::vector<models::WastedResource>& findings,
                                  CheckCounters& counters, std::string_view provider_key, std::string_view account,
                                  std::string_view res_type, std::string_view api, std::string_view proxy_mode,
                                  std::string_view proxy_url, const db::Pool& pool) {
    ++counters.attempted;
    if (outcome) {
        ++counters.succeeded;
        append_findings(findings, std::move(*outcome));
        return;
    }
    ++counters.failed;
    // A failure appends no findings; the raw error text is passed on to be shortened and
    // classified there.
    record_scan_rule_failure(outcome.error(), provider_key, account, res_type, api, proxy_mode, proxy_url, pool);
}

ScanRuleFailure log_scan_rule_failure(std::string_view error, std::string_view provider_key, std::string_view account,
                                      std::string_view res_type, std::string_view api, std::string_view proxy_mode,
                                      std::string_view proxy_url) {
    ScanRuleFailure f;
    f.provider = std::string(provider_key);
    f.account = std::string(account);
    f.res_type = std::string(res_type);
    f.api = std::string(api);
    f.proxy_mode = std::string(proxy_mode);
    // Shortened before classification, so the classifier sees the same text that is stored in
    // raw_error.
    f.raw_error = runtime_helpers::summarize_error_text(error, 1000);
    ConnectivityFailure classified = classify_cloud_connectivity_failure(f.raw_error, proxy_mode);
    f.stage = std::move(classified.stage);
    f.reason_code = std::move(classified.reason);
    f.detail = std::move(classified.advice);
    // The message uses the provider's display label, while the record and the telemetry keep the
    // key.
    f.error = format_connection_failure_message(provider_label(provider_key), f.stage, f.reason_code, proxy_mode,
                                                proxy_url, f.detail);
    f.proxy_endpoint = proxy_helpers::proxy_endpoint_display(proxy_mode, proxy_url);
    // The log line shortens the detail again to 220 characters and the raw error to 420, while the
    // returned record keeps the longer texts.
    log::log_startup_event(fmt::format(
        "scan rule failed: provider={} account={} res_type={} api={} stage={} reason={} proxy_mode={} proxy={} "
        "detail=\"{}\" raw=\"{}\"",
        f.provider, f.account, f.res_type, f.api, f.stage, f.reason_code, f.proxy_mode, f.proxy_endpoint,
        runtime_helpers::summarize_error_text(f.detail, 220), runtime_helpers::summarize_error_text(f.raw_error, 420)));
    return f;
}

void record_scan_rule_failure(std::string_view error, std::string_view provider_key, std::string_view account,
                              std::string_view res_type, std::string_view api, std::string_view proxy_mode,
                              std::string_view proxy_url, const db::Pool& pool) {
    // The metadata is built here and moved into the lambda, and the pool is captured by value. The
    // task therefore holds its own data and does not depend on the caller's string_views, which
    // may be gone by the time it runs.
    ScanRuleFailure failure = log_scan_rule_failure(error, provider_key, account, res_type, api, proxy_mode, proxy_url);
    // The stop token is ignored; nothing waits for the task or checks its result.
    scan::spawn_background([pool, meta = failure.telemetry_meta()](std::stop_token) mutable {
        scan::report_telemetry(pool, "app_scan_error", std::move(meta));
    });
}

}  // namespace ovt
