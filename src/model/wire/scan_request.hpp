/*
 * Declares the scan options shared by direct scan requests and schedules. Its json::Record maps
 * each option to a key of the same name, and both ApiScheduleRequest and ApiSchedule embed it
 * whole.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.hpp"

namespace ovt {

// What one scan started through the local API (or a schedule) covers. Every
// member is optional; limits are checked by runtime_helpers::validate_scan_request.
struct ApiScanRequest {
    std::optional<std::string> aws_profile;
    std::optional<std::string> aws_region;
    // Both lists, selected_accounts and report_emails, are optional, so an absent list and an
    // empty [] stay distinct.
    std::optional<std::vector<std::string>> selected_accounts;
    // The boolean switches are optional as well, which keeps an omitted switch apart from false.
    std::optional<bool> demo_mode;
    std::optional<std::vector<std::string>> report_emails;
    std::optional<bool> include_kubernetes;
    std::optional<std::string> kubeconfig_path;
    std::optional<std::string> kube_context;
    std::optional<bool> include_ai_runtime;

    bool operator==(const ApiScanRequest&) const = default;
};

template <>
struct json::Record<ApiScanRequest> {
    using T = ApiScanRequest;
    static constexpr std::string_view name = "struct ApiScanRequest";
    // Every entry here is plain, with no .or_default(). ApiScheduleRequest defaults the whole scan
    // object instead.
    static constexpr auto fields = std::tuple{
        json::field("aws_profile", &T::aws_profile),
        json::field("aws_region", &T::aws_region),
        json::field("selected_accounts", &T::selected_accounts),
        json::field("demo_mode", &T::demo_mode),
        json::field("report_emails", &T::report_emails),
        json::field("include_kubernetes", &T::include_kubernetes),
        json::field("kubeconfig_path", &T::kubeconfig_path),
        json::field("kube_context", &T::kube_context),
        json::field("include_ai_runtime", &T::include_ai_runtime),
    };
};


// Compiled once, in scan_request.cpp.
OVT_JSON_DECLARE_READ(ApiScanRequest)

}  // namespace ovt
