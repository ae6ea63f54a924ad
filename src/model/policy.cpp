/*
 * Decides whether a resource's utilisation sample counts as idle under user-defined policies.
 * evaluate skips inactive policies and those whose target does not fit the resource type, then
 * hands each remaining one to is_met, which joins per-condition results with OR or AND. Each
 * condition reads one number from the sample through actual_value and tests it with compare. The
 * JSON readers of the condition and policy records are also defined here.
 */
#include "model/policy.hpp"

#include <array>
#include <cmath>

#include "util/text.hpp"

namespace ovt::policy {

namespace {

struct Alias {
    std::string_view name;
    std::array<std::string_view, 3> types;
};

constexpr std::array<Alias, 4> kAliases = {{
    {"disk", {"Disk", "EBS Volume", "Persistent Disk"}},
    {"ec2", {"EC2 Instance", "Virtual Machine", ""}},
    {"rds", {"RDS Instance", "SQL Database", ""}},
    {"eip", {"Public IP", "Elastic IP", ""}},
}};

// Unknown metric names and absent readings read as 0.0, so a condition such as cpu < 5 holds for a
// sample with no CPU reading. Status maps "unused" and "available" to 0 and every other status to
// 1.
double actual_value(const models::ResourceMetric& m, std::string_view metric) {
    if (metric == "cpu") return m.cpu_utilization.value_or(0.0);
    if (metric == "network_in") return m.network_in_mb.value_or(0.0);
    if (metric == "connections") return m.connections ? static_cast<double>(*m.connections) : 0.0;
    if (metric == "status") return (m.status == "unused" || m.status == "available") ? 0.0 : 1.0;
    return 0.0;
}

// Every comparison with a NaN operand is false, "=" included.
bool compare(double actual, std::string_view op, double value) {
    if (op == ">") return actual > value;
    if (op == "<") return actual < value;
    if (op == ">=") return actual >= value;
    if (op == "<=") return actual <= value;
    // Equality tolerates an absolute difference under 0.001, so 2.0005 = 2 holds.
    if (op == "=") return std::fabs(actual - value) < 0.001;
    return false;
}

bool holds(const models::ResourceMetric& m, const models::PolicyCondition& c) {
    return compare(actual_value(m, c.metric), c.op, c.value);
}

bool is_met(const models::ResourceMetric& m, const models::Policy& p) {
    // Logic must be exactly "OR"; "or" or an empty string falls to AND. With no conditions, OR
    // gives false and AND gives true.
    if (p.logic == "OR") {
        for (const auto& c : p.conditions)
            if (holds(m, c)) return true;
        return false;
    }
    for (const auto& c : p.conditions)
        if (!holds(m, c)) return false;
    return true;
}

// Whether a policy's target type fits a resource type, first deciding step wins.
bool target_matches(std::string_view target, std::string_view resource_type) {
    if (target == "all") return true;
    // Only the resource type is lower-cased, so this step matches only a target that is itself in
    // lower case.
    if (target == text::to_lower(resource_type)) return true;
    // An alias name decides alone: "disk" matches only its listed types, with exact case, and
    // never reaches the case-insensitive fallback below.
    for (const auto& alias : kAliases) {
        if (target != alias.name) continue;
        for (auto t : alias.types)
            if (!t.empty() && t == resource_type) return true;
        return false;
    }
    return text::iequals_ascii(target, resource_type);
}

}  // namespace

bool evaluate(const models::ResourceMetric& metric, const std::vector<models::Policy>& policies) {
    for (const auto& p : policies) {
        if (!p.is_active || !target_matches(p.target_type, metric.resource_type)) continue;
        // Policies are tried in list order and the first one met ends the search; priority plays
        // no part here.
        if (is_met(metric, p)) return true;
    }
    return false;
}

}  // namespace ovt::policy

namespace ovt {

OVT_JSON_DEFINE_READ(models::PolicyCondition)
OVT_JSON_DEFINE_READ(models::Policy)

}  // namespace ovt
