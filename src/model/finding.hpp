#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The records nearly every part of the program passes around. Their JSON forms
// (json::read_text / json::write_text ...) are declared in model/finding_json.hpp.
namespace ovt::models {

// The default suggested action of a finding.
std::string default_action();

// One finding: a resource that costs money without doing work.
struct WastedResource {
    std::string id;
    std::string provider;
    std::string region;
    std::string resource_type;
    std::string details;
    double estimated_monthly_cost = 0.0;
    std::string action_type = "DELETE";

    bool operator==(const WastedResource&) const = default;
};

// The idle thresholds an account may carry as its own.
struct ScanPolicy {
    double cpu_percent = 0.0;
    double network_mb = 0.0;
    std::int64_t lookback_days = 0;

    bool operator==(const ScanPolicy&) const = default;
};

struct NotificationChannel {
    std::string id;
    std::string name;
    std::string method;
    std::string config;  // the method's settings as JSON text
    bool is_active = false;
    std::optional<std::string> proxy_profile_id;
    std::optional<std::string> trigger_mode;
    std::optional<double> min_savings;
    std::optional<std::int64_t> min_findings;
    // Why the stored (sealed) config cannot be opened; config is then empty.
    // Not part of the JSON form.
    std::optional<std::string> secret_error;

    bool operator==(const NotificationChannel&) const = default;
};

// One utilisation sample of one resource (memory only, no JSON form).
struct ResourceMetric {
    std::string id;
    std::string provider;
    std::string region;
    std::string resource_type;
    std::optional<std::string> name;
    std::string status;
    std::optional<double> cpu_utilization;
    std::optional<double> network_in_mb;
    std::optional<std::int64_t> connections;
};

}  // namespace ovt::models

namespace ovt {

// Azure service-principal credentials read from an Azure account's credentials.
struct AzureCreds {
    std::string subscription_id;
    std::string tenant_id;
    std::string client_id;
    std::string client_secret;
};

}  // namespace ovt
