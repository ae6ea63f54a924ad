/*
 * Plain value types for the rows of the store's tables, plus two carriers: a metrics sample with
 * its origin and a rule catalogue entry. The types hold only data. Members default to zero, empty
 * or false (true for is_active), and std::optional members hold values that may be absent. Every
 * row type except the last two compares member by member through a defaulted operator==, so two
 * records are equal only when all members, optional ones included, match.
 */
#pragma once

// The stored records, one per table, read by column name.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/finding.hpp"

namespace ovt::db {

struct AuditLog {
    std::int64_t id = 0;
    std::string action;
    std::string target;
    std::optional<std::string> details;
    std::int64_t created_at = 0;

    bool operator==(const AuditLog&) const = default;
};

struct ScanHistoryItem {
    std::int64_t id = 0;
    std::int64_t scanned_at = 0;
    // Compared exactly by the defaulted operator==, like every double here, so two amounts that
    // differ in the last bit make the records unequal.
    double total_waste = 0.0;
    std::int64_t resource_count = 0;
    std::string status;
    std::string results_json;
    std::optional<std::string> scan_meta;

    bool operator==(const ScanHistoryItem&) const = default;
};

struct DashboardStats {
    double total_savings = 0.0;
    std::int64_t wasted_resource_count = 0;
    std::int64_t cleanup_count = 0;
    // (cleaned_at, running total of saved amounts), oldest first.
    std::vector<std::pair<std::int64_t, double>> history;

    // Equality also compares the whole history series; two cleanups saving 10 and then 5 appear as
    // (t1, 10) and (t2, 15), so two stats are equal only when each running total matches.
    bool operator==(const DashboardStats&) const = default;
};

struct CloudProfile {
    std::string id;
    std::string provider;
    std::string name;
    std::string credentials;  // JSON object text, opened
    std::int64_t created_at = 0;
    std::optional<std::int64_t> timeout_seconds;
    std::optional<std::string> policy_custom;
    std::optional<std::string> proxy_profile_id;
    // Why the sealed credentials cannot be opened (credentials are then empty).
    std::optional<std::string> secret_error;

    bool operator==(const CloudProfile&) const = default;
};

struct ProxyProfile {
    std::string id;
    std::string name;
    std::string protocol;
    std::string host;
    std::int64_t port = 0;
    // Both proxy credentials are optional and independent of each other.
    std::optional<std::string> auth_username;
    std::optional<std::string> auth_password;  // opened
    std::int64_t created_at = 0;
    // Why the sealed password cannot be opened (auth_password is then empty).
    std::optional<std::string> secret_error;

    bool operator==(const ProxyProfile&) const = default;
};

struct OrgUnitRecord {
    std::string id;
    std::string name;
    std::optional<std::string> parent_id;
    // Starts true, so a default-constructed unit or owner counts as active unless a value is set.
    bool is_active = true;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;

    bool operator==(const OrgUnitRecord&) const = default;
};

struct FindingOwnerRecord {
    std::string id;
    std::string display_name;
    std::optional<std::string> email;
    std::optional<std::string> org_unit_id;
    std::string role;
    bool is_active = true;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;

    bool operator==(const FindingOwnerRecord&) const = default;
};

struct FindingLifecycleRecord {
    std::string resource_id;
    std::string provider;
    std::string status;
    std::optional<std::string> owner_id;
    // Each stage time is optional, unlike created_at and updated_at, which always hold a value
    // (zero when unset).
    std::optional<std::int64_t> due_at;
    std::optional<std::int64_t> assigned_at;
    std::optional<std::int64_t> in_progress_at;
    std::optional<std::int64_t> verified_at;
    std::optional<std::int64_t> closed_at;
    std::optional<std::string> reopen_reason;
    std::optional<std::string> evidence_note;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;

    bool operator==(const FindingLifecycleRecord&) const = default;
};

struct HandoffPackageRecord {
    std::string id;
    std::string scope_type;
    std::string audience;
    bool include_sensitive_fields = false;
    std::int64_t findings_count = 0;
    double identified_savings_monthly = 0.0;
    double estimated_co2e_kg_monthly = 0.0;
    std::string summary_filename;
    std::string findings_filename;
    std::string manifest_filename;
    // The three generated texts are held whole, beside the file names they go with.
    std::string summary_text;
    std::string findings_csv;
    std::string manifest_json;
    std::int64_t created_at = 0;

    bool operator==(const HandoffPackageRecord&) const = default;
};

struct MonitorMetric {
    std::string id;
    std::string provider;
    std::string region;
    std::string resource_type;
    std::optional<std::string> name;
    std::string status;
    // The readings are optional, so a resource with no reading holds no value rather than zero.
    std::optional<double> cpu_utilization;
    std::optional<double> network_in_mb;
    std::optional<std::int64_t> connections;
    std::int64_t updated_at = 0;
    std::optional<std::string> source;
    std::optional<std::string> account_id;

    bool operator==(const MonitorMetric&) const = default;
};

struct MonitorSnapshot {
    std::int64_t collected_at = 0;
    std::int64_t total_resources = 0;
    std::int64_t idle_resources = 0;
    std::int64_t high_load_resources = 0;

    bool operator==(const MonitorSnapshot&) const = default;
};

// One sample of a metrics collection as stored: the sample with where it came
// from and the account it belongs to.
struct MetricSample {
    // Unlike the row types above, this carrier and the rule entry have no operator==.
    models::ResourceMetric metric;
    std::optional<std::string> source;
    std::optional<std::string> account_id;
};

// One entry of the built-in scan rule catalogue.
struct RuleTemplate {
    std::string id;
    std::string provider;
    std::string name;
    std::string description;
    std::string default_params;  // JSON object text
};

}  // namespace ovt::db
