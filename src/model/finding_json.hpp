/*
 * Describes each core record to the json::Record machinery as a display name plus a tuple of
 * fields. Each field pairs a JSON key with a member, and the fields are listed in the records'
 * declaration order. Field modifiers adjust single members: a write-time transform for cost and a
 * default for a missing action.
 */
#pragma once

// JSON forms of the core records: read with json::read_text / json::read_value,
// write with json::write_text / json::write_value (declaration order) or
// json::write_sorted_value (inside value trees). Lists are std::vector of them.

#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.hpp"
#include "model/finding.hpp"

namespace ovt::models {

// A cost that is NaN or infinite is written as 0.0.
double finite_cost(const double& cost);

}  // namespace ovt::models

namespace ovt {

// estimated_monthly_cost is passed through finite_cost on writing, so NaN or infinity never
// reaches the JSON. action_type is given default_action as its default.
template <>
struct json::Record<models::WastedResource> {
    using T = models::WastedResource;
    static constexpr std::string_view name = "struct WastedResource";
    static constexpr auto fields = std::tuple{
        json::field("id", &T::id),
        json::field("provider", &T::provider),
        json::field("region", &T::region),
        json::field("resource_type", &T::resource_type),
        json::field("details", &T::details),
        json::field("estimated_monthly_cost", &T::estimated_monthly_cost).write_with(&models::finite_cost),
        json::field("action_type", &T::action_type).or_default(&models::default_action),
    };
};

// The three thresholds are read and written under their member names, with no defaults or
// transforms.
template <>
struct json::Record<models::ScanPolicy> {
    using T = models::ScanPolicy;
    static constexpr std::string_view name = "struct ScanPolicy";
    static constexpr auto fields = std::tuple{
        json::field("cpu_percent", &T::cpu_percent),
        json::field("network_mb", &T::network_mb),
        json::field("lookback_days", &T::lookback_days),
    };
};

// secret_error is left out of the tuple, so it is never read from or written to JSON.
template <>
struct json::Record<models::NotificationChannel> {
    using T = models::NotificationChannel;
    static constexpr std::string_view name = "struct NotificationChannel";
    static constexpr auto fields = std::tuple{
        json::field("id", &T::id),
        json::field("name", &T::name),
        json::field("method", &T::method),
        json::field("config", &T::config),
        json::field("is_active", &T::is_active),
        json::field("proxy_profile_id", &T::proxy_profile_id),
        json::field("trigger_mode", &T::trigger_mode),
        json::field("min_savings", &T::min_savings),
        json::field("min_findings", &T::min_findings),
    };
};

// The four service-principal values map one to one onto JSON keys of the same names.
template <>
struct json::Record<AzureCreds> {
    using T = AzureCreds;
    static constexpr std::string_view name = "struct AzureCreds";
    static constexpr auto fields = std::tuple{
        json::field("subscription_id", &T::subscription_id),
        json::field("tenant_id", &T::tenant_id),
        json::field("client_id", &T::client_id),
        json::field("client_secret", &T::client_secret),
    };
};

// Compiled once, in finding_json.cpp.
OVT_JSON_DECLARE_READ(models::WastedResource)
OVT_JSON_DECLARE_READ(models::ScanPolicy)
OVT_JSON_DECLARE_READ(models::NotificationChannel)
OVT_JSON_DECLARE_READ(AzureCreds)

}  // namespace ovt
