#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.hpp"
#include "model/finding.hpp"

namespace ovt::models {

// One test over a resource's utilisation sample.
struct PolicyCondition {
    std::string metric;  // "cpu", "network_in", "connections", "status"
    std::string op;      // JSON "operator": ">", "<", "=", ">=", "<="
    double value = 0.0;
    std::optional<std::string> unit;  // display only

    bool operator==(const PolicyCondition&) const = default;
};

// One custom policy: when a resource of its target type counts as idle.
struct Policy {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    std::string target_type;  // "all", "disk", "ec2", "rds", "eip" or a resource type
    std::vector<PolicyCondition> conditions;
    std::string logic;  // "OR" = any condition; anything else = all of them
    bool is_active = false;
    std::int32_t priority = 0;

    bool operator==(const Policy&) const = default;
};

}  // namespace ovt::models

namespace ovt::policy {

// True when the sample is caught by at least one active policy that targets
// its resource type.
bool evaluate(const models::ResourceMetric& metric, const std::vector<models::Policy>& policies);

}  // namespace ovt::policy

namespace ovt {

template <>
struct json::Record<models::PolicyCondition> {
    using T = models::PolicyCondition;
    static constexpr std::string_view name = "struct PolicyCondition";
    static constexpr auto fields = std::tuple{
        json::field("metric", &T::metric),
        json::field("operator", &T::op),
        json::field("value", &T::value),
        json::field("unit", &T::unit),
    };
};

template <>
struct json::Record<models::Policy> {
    using T = models::Policy;
    static constexpr std::string_view name = "struct Policy";
    static constexpr auto fields = std::tuple{
        json::field("id", &T::id),
        json::field("name", &T::name),
        json::field("description", &T::description),
        json::field("target_type", &T::target_type),
        json::field("conditions", &T::conditions),
        json::field("logic", &T::logic),
        json::field("is_active", &T::is_active),
        json::field("priority", &T::priority),
    };
};


// Compiled once, in policy.cpp.
OVT_JSON_DECLARE_READ(models::PolicyCondition)
OVT_JSON_DECLARE_READ(models::Policy)

}  // namespace ovt
