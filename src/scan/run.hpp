#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/event_sink.hpp"
#include "model/finding.hpp"
#include "util/result.hpp"

namespace ovt {

// What a scan needs of the application: the database file and where its
// "scan-progress" events go.
struct ScanApp {
    std::filesystem::path db_path;
    EventSink events;
};

// The fields of one scan, as the UI command and the scan job runner pass them.
struct ScanRequest {
    std::optional<std::string> aws_profile;
    std::optional<std::string> aws_region;
    std::optional<std::vector<std::string>> selected_accounts;  // absent: every stored account
    bool demo_mode = false;
    bool include_kubernetes = false;
    std::optional<std::string> kubeconfig_path;
    std::optional<std::string> kube_context;
    bool include_ai_runtime = false;
};

// One whole scan: the cluster and local GPU stages, every selected local AWS
// profile and stored cloud account check by check under its rule set, then
// the history row, current findings, audit row and post-scan stage. Answers
// the findings, or the error sentence. Blocks until the scan is done.
Result<std::vector<models::WastedResource>> run_scan(const ScanApp& app, const ScanRequest& request);

Result<std::vector<models::WastedResource>> run_scan(const ScanApp& app, std::optional<std::string> aws_profile,
                                                     std::optional<std::string> aws_region,
                                                     std::optional<std::vector<std::string>> selected_accounts,
                                                     bool demo_mode, bool include_kubernetes,
                                                     std::optional<std::string> kubeconfig_path,
                                                     std::optional<std::string> kube_context, bool include_ai_runtime);

}  // namespace ovt
