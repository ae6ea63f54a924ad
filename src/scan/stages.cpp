/*
 * Runs the two local stages of a scan: a Kubernetes scan through kubectl and a probe of local GPU
 * devices. Each stage counts as one check and one account in the shared ScanRunState. Each stage
 * emits progress first. On failure it records a compacted pre-check failure, sends
 * "app_scan_error" telemetry and marks the account failed. On success it appends its findings,
 * attributes them from the index where they start, and writes a startup log line.
 */
#include <fmt/format.h>

#include "gpu/findings.hpp"
#include "gpu/probe.hpp"
#include "k8s/kubeconfig.hpp"
#include "k8s/scan.hpp"
#include "log/log.hpp"
#include "scan/hooks.hpp"
#include "scan/run_state.hpp"
#include "scan/scan_runtime.hpp"

namespace ovt {

namespace {

// Both stages send their failures as the same telemetry event, and only the five fields differ.
void report_stage_failure(const ScanRunState& state, std::string_view provider, std::string_view account,
                          std::string_view res_type, std::string_view api, const std::string& error) {
    scan::report_telemetry(state.pool, "app_scan_error",
                           nlohmann::json{{"provider", provider},
                                          {"account", account},
                                          {"res_type", res_type},
                                          {"api", api},
                                          {"error", error}});
}

}  // namespace

std::string fill_progress_text(std::string_view templ, std::string_view name) {
    std::string out(templ);
    // Only the first "{}" is replaced, and a template without one comes back unchanged. For
    // example, "Scanning {} volumes" with "prod" gives "Scanning prod volumes".
    if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, name);
    return out;
}

void run_kubernetes_stage(ScanRunState& state) {
    const auto& context = state.request.kube_context;
    // The attempt is counted up front, and each exit below adds exactly one failed or one
    // succeeded.
    ++state.counters.attempted;
    std::optional<std::string_view> requested_path;
    if (state.request.kubeconfig_path) requested_path = *state.request.kubeconfig_path;
    const std::filesystem::path kubeconfig = resolve_kubeconfig_path(requested_path);
    // The resolved path is stored before kubectl runs, so it is set even when the scan fails.
    state.kubeconfig_path = kubeconfig.string();
    // With context "dev" this shows "Kubernetes: Scanning cluster context 'dev'...". Without a
    // context the quoted part is left out.
    state.progress.emit_progress(
        fmt::format("Kubernetes: Scanning cluster context{}...", context ? fmt::format(" '{}'", *context) : ""));

    std::optional<std::string_view> requested_context;
    if (context) requested_context = *context;
    auto outcome = scan_kubernetes_via_kubectl(kubeconfig, requested_context);
    // "auto" stands for the missing context, in both the telemetry and the log line.
    const std::string account = context ? *context : std::string("auto");
    if (!outcome) {
        ++state.counters.failed;
        const std::string compact = scan_runtime::compact_scan_error(outcome.error());
        scan_runtime::push_credential_precheck_failure(state.precheck_failures, "Kubernetes (local kubeconfig)",
                                                       compact);
        report_stage_failure(state, "kubernetes", account, "k8s_native", "kubectl:get", compact);
        state.progress.emit_progress("Kubernetes: Native scan failed. Continuing cloud scans...");
        state.account_done(true);
        return;
    }
    ++state.counters.succeeded;
    state.account_done(false);
    // The index is taken before appending, so attribution covers only this stage's findings and
    // not earlier ones.
    const std::size_t start = state.findings.size();
    const std::size_t found = outcome->size();
    for (auto& f : *outcome) state.findings.push_back(std::move(f));
    // All Kubernetes findings share the key "kubernetes:local", whichever context was scanned.
    attribute_results_for_account(state.findings, start, "kubernetes:local",
                                  fmt::format("Kubernetes ({})", context ? *context : "active context"),
                                  state.attribution);
    log::log_startup_event(fmt::format("kubernetes scan completed: kubeconfig={} context={} findings={}",
                                       state.kubeconfig_path, account, found));
}

void run_ai_runtime_stage(ScanRunState& state) {
    ++state.counters.attempted;
    state.progress.emit_progress("AI Runtime: Probing local GPU devices...");
    auto probe = probe_ai_devices();
    // Unlike the Kubernetes stage, a failed probe emits no further progress line before returning.
    if (!probe) {
        ++state.counters.failed;
        const std::string compact = scan_runtime::compact_scan_error(probe.error());
        scan_runtime::push_credential_precheck_failure(state.precheck_failures, "AI Runtime (local GPU)", compact);
        report_stage_failure(state, "ai-runtime", "local", "gpu_runtime", "nvidia-smi", compact);
        state.account_done(true);
        return;
    }
    ++state.counters.succeeded;
    state.account_done(false);
    auto found = ai_runtime::analyze_ai_devices(probe->devices);
    const std::size_t start = state.findings.size();
    const std::size_t count = found.size();
    for (auto& f : found) state.findings.push_back(std::move(f));
    attribute_results_for_account(state.findings, start, "ai-runtime:local", "AI Runtime (local)", state.attribution);
    log::log_startup_event(fmt::format("ai runtime scan completed: probe={} devices={} findings={}", probe->probe,
                                       probe->devices.size(), count));
}

}  // namespace ovt
