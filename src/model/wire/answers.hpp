#pragma once

// Answer records of accounts, proxies, scan history, handoff packages,
// lifecycle counts, enriched findings, notification tests, the log viewer and
// the capability list, with the functions that build them from stored rows.
// Written only: json::write_text (declaration order) or
// json::write_sorted_value (inside a value tree, members by name).
//
// The store's rows are not visible here (the store sits above this layer):
// the builders are templates over any row with the stored record's members,
// so db::ScanHistoryItem, db::HandoffPackageRecord, db::CloudProfile and
// db::ProxyProfile are passed as they are.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/record.hpp"
#include "model/finding_json.hpp"

namespace ovt {

// A stored cloud account as the API shows it; see to_api_cloud_account_record.
struct ApiCloudAccountRecord {
    std::string id;
    std::string provider;
    std::string name;
    std::optional<std::int64_t> timeout_seconds;
    std::optional<std::string> policy_custom;
    std::optional<std::string> proxy_profile_id;
    std::int64_t created_at = 0;
    nlohmann::json credentials_masked;

    bool operator==(const ApiCloudAccountRecord&) const = default;
};

// A stored proxy profile as the API shows it; the password never is.
struct ApiProxyRecord {
    std::string id;
    std::string name;
    std::string protocol;
    std::string host;
    std::int64_t port = 0;
    std::optional<std::string> auth_username;
    bool has_auth_password = false;
    std::int64_t created_at = 0;

    bool operator==(const ApiProxyRecord&) const = default;
};

struct ApiAccountSummary {
    std::string id;
    std::string provider;
    std::string name;

    bool operator==(const ApiAccountSummary&) const = default;
};

// One history entry without its findings; see map_scan_history_summary.
struct ApiScanHistorySummary {
    std::int64_t id = 0;
    std::int64_t scanned_at = 0;
    double total_waste = 0.0;
    std::int64_t resource_count = 0;
    std::string status;
    std::uint64_t results_count = 0;
    nlohmann::json scan_meta;

    bool operator==(const ApiScanHistorySummary&) const = default;
};

struct ApiScanHistoryDetail {
    std::int64_t id = 0;
    std::int64_t scanned_at = 0;
    double total_waste = 0.0;
    std::int64_t resource_count = 0;
    std::string status;
    nlohmann::json results;
    nlohmann::json scan_meta;

    bool operator==(const ApiScanHistoryDetail&) const = default;
};

// File names of a package's three parts.
struct ApiHandoffPackageArtifactPointers {
    std::string summary_txt;
    std::string findings_csv;
    std::string manifest_json;

    bool operator==(const ApiHandoffPackageArtifactPointers&) const = default;
};

struct ApiHandoffPackageSummary {
    std::string package_id;
    std::string scope_type;
    std::string audience;
    bool include_sensitive_fields = false;
    std::int64_t findings_count = 0;
    double identified_savings_monthly = 0.0;
    double estimated_co2e_kg_monthly = 0.0;
    std::int64_t created_at = 0;
    ApiHandoffPackageArtifactPointers artifacts;

    bool operator==(const ApiHandoffPackageSummary&) const = default;
};

// The summary's members, then the contents.
struct ApiHandoffPackageDetail {
    std::string package_id;
    std::string scope_type;
    std::string audience;
    bool include_sensitive_fields = false;
    std::int64_t findings_count = 0;
    double identified_savings_monthly = 0.0;
    double estimated_co2e_kg_monthly = 0.0;
    std::int64_t created_at = 0;
    ApiHandoffPackageArtifactPointers artifacts;
    std::string summary_text;
    std::string findings_csv;
    nlohmann::json manifest_json;

    bool operator==(const ApiHandoffPackageDetail&) const = default;
};

struct ApiFindingLifecycleSummary {
    std::int64_t detected = 0;
    std::int64_t triaged = 0;
    std::int64_t assigned = 0;
    std::int64_t in_progress = 0;
    std::int64_t verified = 0;
    std::int64_t closed = 0;
    std::int64_t total = 0;

    bool operator==(const ApiFindingLifecycleSummary&) const = default;
};

struct ApiOrgUnitLifecycleRow {
    std::string org_unit_id;
    std::string org_unit_name;
    std::int64_t detected = 0;
    std::int64_t triaged = 0;
    std::int64_t assigned = 0;
    std::int64_t in_progress = 0;
    std::int64_t verified = 0;
    std::int64_t closed = 0;
    std::int64_t total = 0;

    bool operator==(const ApiOrgUnitLifecycleRow&) const = default;
};

// A current finding with the context the UI shows beside it.
struct EnrichedScanResult {
    std::string id;
    std::string provider;
    std::string region;
    std::string resource_type;
    std::string details;
    double estimated_monthly_cost = 0.0;
    std::string action_type;
    std::optional<std::string> account_id;
    std::optional<std::string> account_name;
    std::string detection_reason;
    std::string evidence_summary;
    std::string action_caution;
    std::string estimation_rationale;
    std::string confidence_level;
    std::string review_priority;
    std::optional<std::string> lifecycle_status;
    bool owner_assigned = false;
    bool is_overdue = false;
    bool was_reopened = false;

    bool operator==(const EnrichedScanResult&) const = default;
};

struct ScanFindingAttribution {
    std::string account_id;
    std::string account_name;

    bool operator==(const ScanFindingAttribution&) const = default;
};

// The outcome of one channel test; `trace` entries read "{} ms | {}".
struct NotificationTestDiagnostics {
    bool ok = false;
    std::string channel_name;
    std::string channel_method;
    std::string app_version;
    std::string proxy_mode;
    std::optional<std::string> proxy_profile_id;
    std::optional<std::string> proxy_scheme;
    std::optional<std::string> proxy_url_masked;
    std::string stage;
    std::string reason_code;
    std::string message;
    std::optional<std::uint16_t> http_status;
    std::uint64_t duration_ms = 0;
    std::int64_t tested_at = 0;
    std::vector<std::string> trace;

    bool operator==(const NotificationTestDiagnostics&) const = default;
};

// The request to the report e-mail relay (sent as a value tree).
struct ScanReportEmailPayload {
    std::vector<std::string> to;
    std::string scan_id;
    std::string summary;
    std::uint64_t resources_found = 0;
    double total_savings = 0.0;
    std::vector<nlohmann::json> findings;

    bool operator==(const ScanReportEmailPayload&) const = default;
};

// One line of the log file as the log viewer shows it.
struct SystemLogRecord {
    std::uint64_t line_number = 0;
    std::optional<std::string> timestamp;
    std::string level;
    std::string area;
    std::string event;
    std::string message;
    std::string raw;

    bool operator==(const SystemLogRecord&) const = default;
};

struct SystemLogOverview {
    std::string path;
    bool exists = false;
    std::uint64_t size_bytes = 0;
    std::optional<std::int64_t> updated_at;
    std::uint64_t total_lines = 0;
    std::uint64_t error_lines = 0;

    bool operator==(const SystemLogOverview&) const = default;
};

// An account found on the machine; `credentials` is masked (see make_cloud_import_candidate).
struct CloudImportCandidate {
    std::string id;
    std::string provider;
    std::string name;
    std::string credentials;
    std::optional<std::string> region;
    std::string source;
    std::string import_kind;

    bool operator==(const CloudImportCandidate&) const = default;
};

struct ApiCapabilityGroup {
    std::string name;
    std::string status;
    std::vector<std::string> routes;

    bool operator==(const ApiCapabilityGroup&) const = default;
};

template <>
struct json::Record<ApiCloudAccountRecord> {
    using T = ApiCloudAccountRecord;
    static constexpr std::string_view name = "struct ApiCloudAccountRecord";
    static constexpr auto fields = std::tuple{
        json::field("id", &T::id),
        json::field("provider", &T::provider),
        json::field("name", &T::name),
        json::field("timeout_seconds", &T::timeout_seconds),
        json::field("policy_custom", &T::policy_custom),
        json::field("proxy_profile_id", &T::proxy_profile_id),
        json::field("created_at", &T::created_at),
        json::field("credentials_masked", &T::credentials_masked),
    };
};

template <>
struct json::Record<ApiProxyRecord> {
    using T = ApiProxyRecord;
    static constexpr std::string_view name = "struct ApiProxyRecord";
    static constexpr auto fields = std::tuple{
        json::field("id", &T::id),
        json::field("name", &T::name),
        json::field("protocol", &T::protocol),
        json::field("host", &T::host),
        json::field("port", &T::port),
        json::field("auth_username", &T::auth_username),
        json::field("has_auth_password", &T::has_auth_password),
        json::field("created_at", &T::created_at),
    };
};

template <>
struct json::Record<ApiAccountSummary> {
    using T = ApiAccountSummary;
    static constexpr std::string_view name = "struct ApiAccountSummary";
    static constexpr auto fields = std::tuple{
        json::field("id", &T::id),
        json::field("provider", &T::provider),
        json::field("name", &T::name),
    };
};

template <>
struct json::Record<ApiScanHistorySummary> {
    using T = ApiScanHistorySummary;
    static constexpr std::string_view name = "struct ApiScanHistorySummary";
    static constexpr auto fields = std::tuple{
        json::field("id", &T::id),
        json::field("scanned_at", &T::scanned_at),
        json::field("total_waste", &T::total_waste),
        json::field("resource_count", &T::resource_count),
        json::field("status", &T::status),
        json::field("results_count", &T::results_count),
        json::field("scan_meta", &T::scan_meta),
    };
};

template <>
struct json::Record<ApiScanHistoryDetail> {
    using T = ApiScanHistoryDetail;
    static constexpr std::string_view name = "struct ApiScanHistoryDetail";
    static constexpr auto fields = std::tuple{
        json::field("id", &T::id),
        json::field("scanned_at", &T::scanned_at),
        json::field("total_waste", &T::total_waste),
        json::field("resource_count", &T::resource_count),
        json::field("status", &T::status),
        json::field("results", &T::results),
        json::field("scan_meta", &T::scan_meta),
    };
};

template <>
struct json::Record<ApiHandoffPackageArtifactPointers> {
    using T = ApiHandoffPackageArtifactPointers;
    static constexpr std::string_view name = "struct ApiHandoffPackageArtifactPointers";
    static constexpr auto fields = std::tuple{
        json::field("summary_txt", &T::summary_txt),
        json::field("findings_csv", &T::findings_csv),
        json::field("manifest_json", &T::manifest_json),
    };
};

template <>
struct json::Record<ApiHandoffPackageSummary> {
    using T = ApiHandoffPackageSummary;
    static constexpr std::string_view name = "struct ApiHandoffPackageSummary";
    static constexpr auto fields = std::tuple{
        json::field("package_id", &T::package_id),
        json::field("scope_type", &T::scope_type),
        json::field("audience", &T::audience),
        json::field("include_sensitive_fields", &T::include_sensitive_fields),
        json::field("findings_count", &T::findings_count),
        json::field("identified_savings_monthly", &T::identified_savings_monthly).write_with(&models::finite_cost),
        json::field("estimated_co2e_kg_monthly", &T::estimated_co2e_kg_monthly).write_with(&models::finite_cost),
        json::field("created_at", &T::created_at),
        json::field("artifacts", &T::artifacts),
    };
};

template <>
struct json::Record<ApiHandoffPackageDetail> {
    using T = ApiHandoffPackageDetail;
    static constexpr std::string_view name = "struct ApiHandoffPackageDetail";
    static constexpr auto fields = std::tuple{
        json::field("package_id", &T::package_id),
        json::field("scope_type", &T::scope_type),
        json::field("audience", &T::audience),
        json::field("include_sensitive_fields", &T::include_sensitive_fields),
        json::field("findings_count", &T::findings_count),
        json::field("identified_savings_monthly", &T::identified_savings_monthly).write_with(&models::finite_cost),
        json::field("estimated_co2e_kg_monthly", &T::estimated_co2e_kg_monthly).write_with(&models::finite_cost),
        json::field("created_at", &T::created_at),
        json::field("artifacts", &T::artifacts),
        json::field("summary_text", &T::summary_text),
        json::field("findings_csv", &T::findings_csv),
        json::field("manifest_json", &T::manifest_json),
    };
};

template <>
struct json::Record<ApiFindingLifecycleSummary> {
    using T = ApiFindingLifecycleSummary;
    static constexpr std::string_view name = "struct ApiFindingLifecycleSummary";
    static constexpr auto fields = std::tuple{
        json::field("detected", &T::detected),
        json::field("triaged", &T::triaged),
        json::field("assigned", &T::assigned),
        json::field("in_progress", &T::in_progress),
        json::field("verified", &T::verified),
        json::field("closed", &T::closed),
        json::field("total", &T::total),
    };
};

template <>
struct json::Record<ApiOrgUnitLifecycleRow> {
    using T = ApiOrgUnitLifecycleRow;
    static constexpr std::string_view name = "struct ApiOrgUnitLifecycleRow";
    static constexpr auto fields = std::tuple{
        json::field("org_unit_id", &T::org_unit_id),
        json::field("org_unit_name", &T::org_unit_name),
        json::field("detected", &T::detected),
        json::field("triaged", &T::triaged),
        json::field("assigned", &T::assigned),
        json::field("in_progress", &T::in_progress),
        json::field("verified", &T::verified),
        json::field("closed", &T::closed),
        json::field("total", &T::total),
    };
};

template <>
struct json::Record<EnrichedScanResult> {
    using T = EnrichedScanResult;
    static constexpr std::string_view name = "struct EnrichedScanResult";
    static constexpr auto fields = std::tuple{
        json::field("id", &T::id),
        json::field("provider", &T::provider),
        json::field("region", &T::region),
        json::field("resource_type", &T::resource_type),
        json::field("details", &T::details),
        json::field("estimated_monthly_cost", &T::estimated_monthly_cost),
        json::field("action_type", &T::action_type),
        json::field("account_id", &T::account_id),
        json::field("account_name", &T::account_name),
        json::field("detection_reason", &T::detection_reason),
        json::field("evidence_summary", &T::evidence_summary),
        json::field("action_caution", &T::action_caution),
        json::field("estimation_rationale", &T::estimation_rationale),
        json::field("confidence_level", &T::confidence_level),
        json::field("review_priority", &T::review_priority),
        json::field("lifecycle_status", &T::lifecycle_status),
        json::field("owner_assigned", &T::owner_assigned),
        json::field("is_overdue", &T::is_overdue),
        json::field("was_reopened", &T::was_reopened),
    };
};

template <>
struct json::Record<ScanFindingAttribution> {
    using T = ScanFindingAttribution;
    static constexpr std::string_view name = "struct ScanFindingAttribution";
    static constexpr auto fields = std::tuple{
        json::field("account_id", &T::account_id),
        json::field("account_name", &T::account_name),
    };
};

template <>
struct json::Record<NotificationTestDiagnostics> {
    using T = NotificationTestDiagnostics;
    static constexpr std::string_view name = "struct NotificationTestDiagnostics";
    static constexpr auto fields = std::tuple{
        json::field("ok", &T::ok),
        json::field("channel_name", &T::channel_name),
        json::field("channel_method", &T::channel_method),
        json::field("app_version", &T::app_version),
        json::field("proxy_mode", &T::proxy_mode),
        json::field("proxy_profile_id", &T::proxy_profile_id),
        json::field("proxy_scheme", &T::proxy_scheme),
        json::field("proxy_url_masked", &T::proxy_url_masked),
        json::field("stage", &T::stage),
        json::field("reason_code", &T::reason_code),
        json::field("message", &T::message),
        json::field("http_status", &T::http_status),
        json::field("duration_ms", &T::duration_ms),
        json::field("tested_at", &T::tested_at),
        json::field("trace", &T::trace),
    };
};

template <>
struct json::Record<ScanReportEmailPayload> {
    using T = ScanReportEmailPayload;
    static constexpr std::string_view name = "struct ScanReportEmailPayload";
    static constexpr auto fields = std::tuple{
        json::field("to", &T::to),
        json::field("scan_id", &T::scan_id),
        json::field("summary", &T::summary),
        json::field("resources_found", &T::resources_found),
        json::field("total_savings", &T::total_savings),
        json::field("findings", &T::findings),
    };
};

template <>
struct json::Record<SystemLogRecord> {
    using T = SystemLogRecord;
    static constexpr std::string_view name = "struct SystemLogRecord";
    static constexpr auto fields = std::tuple{
        json::field("line_number", &T::line_number),
        json::field("timestamp", &T::timestamp),
        json::field("level", &T::level),
        json::field("area", &T::area),
        json::field("event", &T::event),
        json::field("message", &T::message),
        json::field("raw", &T::raw),
    };
};

template <>
struct json::Record<SystemLogOverview> {
    using T = SystemLogOverview;
    static constexpr std::string_view name = "struct SystemLogOverview";
    static constexpr auto fields = std::tuple{
        json::field("path", &T::path),
        json::field("exists", &T::exists),
        json::field("size_bytes", &T::size_bytes),
        json::field("updated_at", &T::updated_at),
        json::field("total_lines", &T::total_lines),
        json::field("error_lines", &T::error_lines),
    };
};

template <>
struct json::Record<CloudImportCandidate> {
    using T = CloudImportCandidate;
    static constexpr std::string_view name = "struct CloudImportCandidate";
    static constexpr auto fields = std::tuple{
        json::field("id", &T::id),
        json::field("provider", &T::provider),
        json::field("name", &T::name),
        json::field("credentials", &T::credentials),
        json::field("region", &T::region),
        json::field("source", &T::source),
        json::field("import_kind", &T::import_kind),
    };
};

template <>
struct json::Record<ApiCapabilityGroup> {
    using T = ApiCapabilityGroup;
    static constexpr std::string_view name = "struct ApiCapabilityGroup";
    static constexpr auto fields = std::tuple{
        json::field("name", &T::name),
        json::field("status", &T::status),
        json::field("routes", &T::routes),
    };
};

// ---- helpers over stored texts ----

// The text parsed as one JSON value (white space around it allowed), or null
// when it is absent or not JSON.
nlohmann::json parse_json_or_null(const std::optional<std::string>& text);
// The length of a JSON array text; 0 for anything else.
std::uint64_t json_array_length(std::string_view text);

// Credentials as the API shows them: a JSON text masked value by value with
// mask_account_credentials_value, any other text as {"raw": <the text masked whole>}.
nlohmann::json masked_credentials_value(std::string_view credentials);
// Credentials as the UI lists show them: a JSON object or array masked and
// written back as compact JSON, any other text (a JSON string or number too)
// masked whole.
std::string mask_credentials_text(std::string_view credentials);
// A channel config as the local API answers it: at every depth a text under
// "url" or under a credential key masked (any other value under a credential
// key "***"), written back as compact JSON; a config that is not JSON "***".
std::string mask_channel_config_text(std::string_view config);
// A stored password for the UI list: null when none (or blank), else masked.
std::optional<std::string> mask_stored_password(const std::optional<std::string>& password);
// A secret that is set and not blank.
bool has_secret_text(const std::optional<std::string>& secret);

// A secret sent back from the UI: when it is the masked form of the stored
// secret, the stored secret; otherwise what was sent.
std::optional<std::string> restore_masked_secret(std::optional<std::string> sent,
                                                 const std::optional<std::string>& stored);
// Credentials sent back from the UI: every value that equals the masked form
// of the stored value at the same place becomes the stored value, so a masked
// text is never saved over the secret.
std::string restore_masked_credentials(std::string_view sent, std::string_view stored);

// The candidate as the UI may see it: its credentials masked. The caller keeps
// the full credentials in the back end, keyed by the candidate's id.
CloudImportCandidate masked_import_candidate(CloudImportCandidate candidate);

// ---- builders from stored rows ----

template <class Row>
ApiScanHistorySummary map_scan_history_summary(Row row) {
    return {row.id,
            row.scanned_at,
            row.total_waste,
            row.resource_count,
            std::move(row.status),
            json_array_length(row.results_json),
            parse_json_or_null(row.scan_meta)};
}

template <class Row>
ApiScanHistoryDetail map_scan_history_detail(Row row) {
    return {row.id,
            row.scanned_at,
            row.total_waste,
            row.resource_count,
            std::move(row.status),
            parse_json_or_null(std::optional<std::string>(std::move(row.results_json))),
            parse_json_or_null(row.scan_meta)};
}

// The manifest text parsed, or an empty object when it does not parse.
nlohmann::json parse_manifest_or_empty(std::string_view manifest_json);

template <class Row>
ApiHandoffPackageSummary map_handoff_package_summary(Row row) {
    return {std::move(row.id),
            std::move(row.scope_type),
            std::move(row.audience),
            row.include_sensitive_fields,
            row.findings_count,
            row.identified_savings_monthly,
            row.estimated_co2e_kg_monthly,
            row.created_at,
            {std::move(row.summary_filename), std::move(row.findings_filename), std::move(row.manifest_filename)}};
}

template <class Row>
ApiHandoffPackageDetail map_handoff_package_detail(Row row) {
    nlohmann::json manifest = parse_manifest_or_empty(row.manifest_json);
    std::string summary_text = std::move(row.summary_text);
    std::string findings_csv = std::move(row.findings_csv);
    ApiHandoffPackageSummary s = map_handoff_package_summary(std::move(row));
    return {std::move(s.package_id),
            std::move(s.scope_type),
            std::move(s.audience),
            s.include_sensitive_fields,
            s.findings_count,
            s.identified_savings_monthly,
            s.estimated_co2e_kg_monthly,
            s.created_at,
            std::move(s.artifacts),
            std::move(summary_text),
            std::move(findings_csv),
            std::move(manifest)};
}

template <class Profile>
ApiCloudAccountRecord to_api_cloud_account_record(const Profile& p) {
    return {p.id,
            p.provider,
            p.name,
            p.timeout_seconds,
            p.policy_custom,
            p.proxy_profile_id,
            p.created_at,
            masked_credentials_value(p.credentials)};
}

template <class Profile>
ApiAccountSummary to_api_account_summary(const Profile& p) {
    return {p.id, p.provider, p.name};
}

template <class Proxy>
ApiProxyRecord to_api_proxy_record(const Proxy& p) {
    return {p.id, p.name, p.protocol, p.host, p.port, p.auth_username, has_secret_text(p.auth_password), p.created_at};
}

// An element of the UI account list: the stored profile, credentials masked.
template <class Profile>
Profile masked_cloud_profile(Profile p) {
    p.credentials = mask_credentials_text(p.credentials);
    return p;
}

// An element of the UI proxy list: the stored profile, password masked.
template <class Proxy>
Proxy masked_proxy_profile(Proxy p) {
    p.auth_password = mask_stored_password(p.auth_password);
    return p;
}


// Compiled once, in answers.cpp.
OVT_JSON_DECLARE_READ(ApiCloudAccountRecord)
OVT_JSON_DECLARE_READ(ApiProxyRecord)
OVT_JSON_DECLARE_READ(ApiAccountSummary)
OVT_JSON_DECLARE_READ(ApiScanHistorySummary)
OVT_JSON_DECLARE_READ(ApiScanHistoryDetail)
OVT_JSON_DECLARE_READ(ApiHandoffPackageArtifactPointers)
OVT_JSON_DECLARE_READ(ApiHandoffPackageSummary)
OVT_JSON_DECLARE_READ(ApiHandoffPackageDetail)
OVT_JSON_DECLARE_READ(ApiFindingLifecycleSummary)
OVT_JSON_DECLARE_READ(ApiOrgUnitLifecycleRow)
OVT_JSON_DECLARE_READ(EnrichedScanResult)
OVT_JSON_DECLARE_READ(ScanFindingAttribution)
OVT_JSON_DECLARE_READ(NotificationTestDiagnostics)
OVT_JSON_DECLARE_READ(ScanReportEmailPayload)
OVT_JSON_DECLARE_READ(SystemLogRecord)
OVT_JSON_DECLARE_READ(SystemLogOverview)
OVT_JSON_DECLARE_READ(CloudImportCandidate)
OVT_JSON_DECLARE_READ(ApiCapabilityGroup)

}  // namespace ovt
