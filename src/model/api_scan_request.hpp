#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ovt {

// What one scan started through the local API (or a schedule) covers. Every
// member is optional; limits are checked by runtime_helpers::validate_scan_request.
struct ApiScanRequest {
    std::optional<std::string> aws_profile;
    std::optional<std::string> aws_region;
    std::optional<std::vector<std::string>> selected_accounts;
    std::optional<bool> demo_mode;
    std::optional<std::vector<std::string>> report_emails;
    std::optional<bool> include_kubernetes;
    std::optional<std::string> kubeconfig_path;
    std::optional<std::string> kube_context;
    std::optional<bool> include_ai_runtime;

    bool operator==(const ApiScanRequest&) const = default;
};

}  // namespace ovt
