/*
 * Declares one plain struct per request body and pairs each with a json::Record specialization
 * that gives the type a name and maps each JSON key to a member pointer through json::field. The
 * fields tuple sets a body's shape. Whether a member may be left out depends on its C++ type and
 * on whether its entry carries .or_default(), not on any default initializer in the struct. Create
 * and upsert bodies mix required and optional members, while update and patch bodies make every
 * member optional. Nested objects, such as the policy globals, an inline channel and the scheduled
 * scan, are read through their own Record entries.
 */
#pragma once

// Bodies of the local API's routes, read with wire::read_json_body (see
// model/wire/body_reader.hpp). Keys are the member names; optional members
// are absent when left out or null; defaulted ones (.or_default()) take their
// empty value when left out and refuse null; the others are required.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/record.hpp"
#include "model/wire/scan_request.hpp"

namespace ovt {

// Credentials of an account to test against its provider.
struct ApiCloudAccountTestRequest {
    // provider and credentials have plain entries with no .or_default(), so a body missing either
    // one is refused, while region and proxy_profile_id may be omitted.
    std::string provider;
    std::string credentials;
    std::optional<std::string> region;
    std::optional<std::string> proxy_profile_id;

    bool operator==(const ApiCloudAccountTestRequest&) const = default;
};

// A new stored cloud account.
struct ApiCloudAccountCreateRequest {
    std::string provider;
    std::string name;
    // credentials is held as one string, not as a JSON object.
    std::string credentials;
    // timeout_seconds is signed, so the type itself admits negative values, and no bound is
    // applied to it here.
    std::optional<std::int64_t> timeout_seconds;
    std::optional<std::string> policy_custom;
    std::optional<std::string> proxy_profile_id;

    bool operator==(const ApiCloudAccountCreateRequest&) const = default;
};

// Every member is optional, so {} reads without error. Because null also reads as absent, this
// type cannot tell "clear this value" apart from "leave it alone". The same holds for the other
// update and patch bodies below.
struct ApiCloudAccountUpdateRequest {
    std::optional<std::string> provider;
    std::optional<std::string> name;
    std::optional<std::string> credentials;
    std::optional<std::int64_t> timeout_seconds;
    std::optional<std::string> policy_custom;
    std::optional<std::string> proxy_profile_id;

    bool operator==(const ApiCloudAccountUpdateRequest&) const = default;
};

// A stored proxy profile, or a mode and URL, to test.
struct ApiProxyTestRequest {
    // The type does not require either form to be given. {} reads with all three members absent,
    // and nothing here picks between a profile id and a mode with a URL when both are sent.
    std::optional<std::string> proxy_mode;
    std::optional<std::string> proxy_url;
    std::optional<std::string> proxy_profile_id;

    bool operator==(const ApiProxyTestRequest&) const = default;
};

// A new stored proxy profile.
struct ApiProxyCreateRequest {
    std::string name;
    std::string protocol;
    std::string host;
    // The = 0 only sets a value-initialized struct. The Record entry for port has no
    // .or_default(), so a body without port is still refused and never quietly reads as 0.
    std::int64_t port = 0;
    std::optional<std::string> auth_username;
    std::optional<std::string> auth_password;

    bool operator==(const ApiProxyCreateRequest&) const = default;
};

struct ApiProxyUpdateRequest {
    std::optional<std::string> name;
    std::optional<std::string> protocol;
    std::optional<std::string> host;
    // Unlike the create body, port here may be omitted.
    std::optional<std::int64_t> port;
    std::optional<std::string> auth_username;
    std::optional<std::string> auth_password;

    bool operator==(const ApiProxyUpdateRequest&) const = default;
};

struct ApiSettingsGeneralPatchRequest {
    std::optional<std::string> currency;
    // Unsigned, unlike the signed timeout_seconds of the cloud-account bodies.
    std::optional<std::uint64_t> api_timeout_seconds;
    std::optional<std::string> notification_trigger_mode;

    bool operator==(const ApiSettingsGeneralPatchRequest&) const = default;
};

struct ApiSettingsNetworkPatchRequest {
    std::optional<std::string> proxy_mode;
    std::optional<std::string> proxy_url;
    std::optional<std::string> api_bind_host;
    // A std::uint16_t can hold only 0 to 65535.
    std::optional<std::uint16_t> api_port;
    // The optional keeps an omitted flag apart from an explicit false. Only true or false can set
    // it, because null reads as absent.
    std::optional<bool> api_tls_enabled;

    bool operator==(const ApiSettingsNetworkPatchRequest&) const = default;
};

// The global thresholds of a scan-policy patch (only nested).
struct ApiSettingsGlobalPolicyPatchRequest {
    // The two thresholds are doubles and lookback_days is an integer. None of them is bounded
    // here.
    std::optional<double> cpu_percent;
    std::optional<double> network_mb;
    std::optional<std::int64_t> lookback_days;

    bool operator==(const ApiSettingsGlobalPolicyPatchRequest&) const = default;
};

struct ApiSettingsScanPolicyPatchRequest {
    // When present, global is read through its own Record, whose three members are all optional.
    // So {"global":{}} gives a present global with every threshold absent, which differs from
    // leaving global out.
    std::optional<ApiSettingsGlobalPolicyPatchRequest> global;
    // Kept as any raw JSON value and not parsed into a record. Since null reads as absent, this
    // member can never hold a JSON null.
    std::optional<nlohmann::json> provider_policies;

    bool operator==(const ApiSettingsScanPolicyPatchRequest&) const = default;
};

// A channel to create (also given inline to a channel test).
struct ApiNotificationChannelCreateRequest {
    // The id is optional, so a caller may choose a channel's id when creating it.
    std::optional<std::string> id;
    // name, method and config are required. config is a string and not a JSON object. These rules
    // also apply when this type is nested as the inline channel of a test request.
    std::string name;
    std::string method;
    std::string config;
    std::optional<bool> is_active;
    std::optional<std::string> proxy_profile_id;
    std::optional<std::string> trigger_mode;
    // min_savings is a double and min_findings an integer, and both may be omitted.
    std::optional<double> min_savings;
    std::optional<std::int64_t> min_findings;

    bool operator==(const ApiNotificationChannelCreateRequest&) const = default;
};

struct ApiNotificationChannelUpdateRequest {
    std::optional<std::string> name;
    std::optional<std::string> method;
    std::optional<std::string> config;
    std::optional<bool> is_active;
    std::optional<std::string> proxy_profile_id;
    std::optional<std::string> trigger_mode;
    std::optional<double> min_savings;
    std::optional<std::int64_t> min_findings;

    bool operator==(const ApiNotificationChannelUpdateRequest&) const = default;
};

// A test send to a stored channel or to one given inline.
struct ApiNotificationTestRequest {
    // Both members are optional, so {} reads with neither set.
    std::optional<std::string> channel_id;
    // When present, the channel object goes through ApiNotificationChannelCreateRequest's Record.
    // For example, {"channel":{"name":"x"}} is refused because method and config are missing.
    std::optional<ApiNotificationChannelCreateRequest> channel;

    bool operator==(const ApiNotificationTestRequest&) const = default;
};

struct ApiNotificationPolicyPatchRequest {
    std::optional<std::string> notification_trigger_mode;

    bool operator==(const ApiNotificationPolicyPatchRequest&) const = default;
};

struct ApiWebhookCreateRequest {
    std::optional<std::string> name;
    // url is a plain string, but its Record entry is defaulted. So {} reads with url "" instead of
    // being refused, while "url": null is refused.
    std::string url;
    // An absent events list stays distinct from an empty [].
    std::optional<std::vector<std::string>> events;
    std::optional<bool> is_active;
    std::optional<std::string> secret;

    bool operator==(const ApiWebhookCreateRequest&) const = default;
};

struct ApiFindingOwnerUpsertRequest {
    // Both strings are defaulted in the Record. Leaving out id or display_name gives "" rather
    // than an error, so the read alone does not ensure an id was sent.
    std::string id;
    std::string display_name;
    std::optional<std::string> email;
    std::optional<std::string> org_unit_id;
    std::optional<std::string> role;
    std::optional<bool> is_active;

    bool operator==(const ApiFindingOwnerUpsertRequest&) const = default;
};

struct ApiOrgUnitUpsertRequest {
    // As in the owner upsert, id and name are defaulted: {} reads with both as "".
    std::string id;
    std::string name;
    std::optional<std::string> parent_id;
    std::optional<bool> is_active;

    bool operator==(const ApiOrgUnitUpsertRequest&) const = default;
};

struct ApiDeactivateOwnerRequest {
    // The only member is optional, so an empty body is valid.
    std::optional<std::string> transfer_to_owner_id;

    bool operator==(const ApiDeactivateOwnerRequest&) const = default;
};

struct ApiFindingLifecycleUpdateRequest {
    std::optional<std::string> provider;
    // status is defaulted, so a body without it reads as "". Sending null for status is refused.
    std::string status;
    std::optional<std::string> owner_id;
    // due_at is an optional integer. Its unit is not fixed by this type.
    std::optional<std::int64_t> due_at;
    std::optional<std::string> reopen_reason;
    std::optional<std::string> evidence_note;

    bool operator==(const ApiFindingLifecycleUpdateRequest&) const = default;
};

struct ApiMarkHandledRequest {
    std::optional<std::string> provider;
    std::optional<std::string> note;

    bool operator==(const ApiMarkHandledRequest&) const = default;
};

// A handoff package to store; also the payload of the UI command.
struct ApiHandoffPackageCreateRequest {
    // Only package_id is optional. The twelve members after it have plain entries, so each must be
    // sent even though some of them have initializers here.
    std::optional<std::string> package_id;
    std::string scope_type;
    std::string audience;
    // The initializers on these four members do not make them optional on read. For example, a
    // body without findings_count is refused and is not read as 0.
    bool include_sensitive_fields = false;
    std::int64_t findings_count = 0;
    double identified_savings_monthly = 0.0;
    double estimated_co2e_kg_monthly = 0.0;
    std::string summary_filename;
    std::string findings_filename;
    std::string manifest_filename;
    std::string summary_text;
    // findings_csv and manifest_json are carried as text in strings. Unlike provider_policies,
    // manifest_json is not parsed as JSON.
    std::string findings_csv;
    std::string manifest_json;

    bool operator==(const ApiHandoffPackageCreateRequest&) const = default;
};

struct ApiGenerateReportRequest {
    // All three members are optional, so {} reads as a request with nothing chosen.
    std::optional<std::string> format;
    std::optional<std::int64_t> scan_history_id;
    std::optional<bool> include_esg;

    bool operator==(const ApiGenerateReportRequest&) const = default;
};

// A new scheduled scan; `scan` absent means a request with every member absent.
struct ApiScheduleRequest {
    std::optional<std::string> name;
    std::optional<bool> enabled;
    // run_at and interval_minutes are optional integers here, although a stored ApiSchedule
    // requires run_at.
    std::optional<std::int64_t> run_at;
    std::optional<std::int64_t> interval_minutes;
    std::optional<std::string> timezone;
    // scan is not optional, but its entry is defaulted, so {"scan":null} is still refused.
    ApiScanRequest scan;

    bool operator==(const ApiScheduleRequest&) const = default;
};

// Each key string stands apart from its member pointer. Renaming a member leaves the JSON key
// unchanged, while editing a key changes what clients must send.
template <>
struct json::Record<ApiCloudAccountTestRequest> {
    using T = ApiCloudAccountTestRequest;
    static constexpr std::string_view name = "struct ApiCloudAccountTestRequest";
    // Entries follow the struct's declaration order. A member with no entry here is not mapped to
    // any key.
    static constexpr auto fields = std::tuple{
        json::field("provider", &T::provider),
        json::field("credentials", &T::credentials),
        json::field("region", &T::region),
        json::field("proxy_profile_id", &T::proxy_profile_id),
    };
};

template <>
struct json::Record<ApiCloudAccountCreateRequest> {
    using T = ApiCloudAccountCreateRequest;
    static constexpr std::string_view name = "struct ApiCloudAccountCreateRequest";
    static constexpr auto fields = std::tuple{
        json::field("provider", &T::provider),
        json::field("name", &T::name),
        json::field("credentials", &T::credentials),
        json::field("timeout_seconds", &T::timeout_seconds),
        json::field("policy_custom", &T::policy_custom),
        json::field("proxy_profile_id", &T::proxy_profile_id),
    };
};

template <>
struct json::Record<ApiCloudAccountUpdateRequest> {
    using T = ApiCloudAccountUpdateRequest;
    static constexpr std::string_view name = "struct ApiCloudAccountUpdateRequest";
    static constexpr auto fields = std::tuple{
        json::field("provider", &T::provider),
        json::field("name", &T::name),
        json::field("credentials", &T::credentials),
        json::field("timeout_seconds", &T::timeout_seconds),
        json::field("policy_custom", &T::policy_custom),
        json::field("proxy_profile_id", &T::proxy_profile_id),
    };
};

template <>
struct json::Record<ApiProxyTestRequest> {
    using T = ApiProxyTestRequest;
    static constexpr std::string_view name = "struct ApiProxyTestRequest";
    static constexpr auto fields = std::tuple{
        json::field("proxy_mode", &T::proxy_mode),
        json::field("proxy_url", &T::proxy_url),
        json::field("proxy_profile_id", &T::proxy_profile_id),
    };
};

template <>
struct json::Record<ApiProxyCreateRequest> {
    using T = ApiProxyCreateRequest;
    static constexpr std::string_view name = "struct ApiProxyCreateRequest";
    static constexpr auto fields = std::tuple{
        json::field("name", &T::name),
        json::field("protocol", &T::protocol),
        json::field("host", &T::host),
        json::field("port", &T::port),
        json::field("auth_username", &T::auth_username),
        json::field("auth_password", &T::auth_password),
    };
};

template <>
struct json::Record<ApiProxyUpdateRequest> {
    using T = ApiProxyUpdateRequest;
    static constexpr std::string_view name = "struct ApiProxyUpdateRequest";
    static constexpr auto fields = std::tuple{
        json::field("name", &T::name),
        json::field("protocol", &T::protocol),
        json::field("host", &T::host),
        json::field("port", &T::port),
        json::field("auth_username", &T::auth_username),
        json::field("auth_password", &T::auth_password),
    };
};

template <>
struct json::Record<ApiSettingsGeneralPatchRequest> {
    using T = ApiSettingsGeneralPatchRequest;
    static constexpr std::string_view name = "struct ApiSettingsGeneralPatchRequest";
    static constexpr auto fields = std::tuple{
        json::field("currency", &T::currency),
        json::field("api_timeout_seconds", &T::api_timeout_seconds),
        json::field("notification_trigger_mode", &T::notification_trigger_mode),
    };
};

template <>
struct json::Record<ApiSettingsNetworkPatchRequest> {
    using T = ApiSettingsNetworkPatchRequest;
    static constexpr std::string_view name = "struct ApiSettingsNetworkPatchRequest";
    static constexpr auto fields = std::tuple{
        json::field("proxy_mode", &T::proxy_mode),
        json::field("proxy_url", &T::proxy_url),
        json::field("api_bind_host", &T::api_bind_host),
        json::field("api_port", &T::api_port),
        json::field("api_tls_enabled", &T::api_tls_enabled),
    };
};

template <>
struct json::Record<ApiSettingsGlobalPolicyPatchRequest> {
    using T = ApiSettingsGlobalPolicyPatchRequest;
    static constexpr std::string_view name = "struct ApiSettingsGlobalPolicyPatchRequest";
    static constexpr auto fields = std::tuple{
        json::field("cpu_percent", &T::cpu_percent),
        json::field("network_mb", &T::network_mb),
        json::field("lookback_days", &T::lookback_days),
    };
};

template <>
struct json::Record<ApiSettingsScanPolicyPatchRequest> {
    using T = ApiSettingsScanPolicyPatchRequest;
    static constexpr std::string_view name = "struct ApiSettingsScanPolicyPatchRequest";
    static constexpr auto fields = std::tuple{
        json::field("global", &T::global),
        json::field("provider_policies", &T::provider_policies),
    };
};

template <>
struct json::Record<ApiNotificationChannelCreateRequest> {
    using T = ApiNotificationChannelCreateRequest;
    static constexpr std::string_view name = "struct ApiNotificationChannelCreateRequest";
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

template <>
struct json::Record<ApiNotificationChannelUpdateRequest> {
    using T = ApiNotificationChannelUpdateRequest;
    static constexpr std::string_view name = "struct ApiNotificationChannelUpdateRequest";
    static constexpr auto fields = std::tuple{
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

template <>
struct json::Record<ApiNotificationTestRequest> {
    using T = ApiNotificationTestRequest;
    static constexpr std::string_view name = "struct ApiNotificationTestRequest";
    // The channel entry reads its value with ApiNotificationChannelCreateRequest's Record,
    // including that record's required members.
    static constexpr auto fields = std::tuple{
        json::field("channel_id", &T::channel_id),
        json::field("channel", &T::channel),
    };
};

template <>
struct json::Record<ApiNotificationPolicyPatchRequest> {
    using T = ApiNotificationPolicyPatchRequest;
    static constexpr std::string_view name = "struct ApiNotificationPolicyPatchRequest";
    static constexpr auto fields = std::tuple{
        json::field("notification_trigger_mode", &T::notification_trigger_mode),
    };
};

template <>
struct json::Record<ApiWebhookCreateRequest> {
    using T = ApiWebhookCreateRequest;
    static constexpr std::string_view name = "struct ApiWebhookCreateRequest";
    // Only url is defaulted here. The other four entries are optional members.
    static constexpr auto fields = std::tuple{
        json::field("name", &T::name),
        json::field("url", &T::url).or_default(),
        json::field("events", &T::events),
        json::field("is_active", &T::is_active),
        json::field("secret", &T::secret),
    };
};

template <>
struct json::Record<ApiFindingOwnerUpsertRequest> {
    using T = ApiFindingOwnerUpsertRequest;
    static constexpr std::string_view name = "struct ApiFindingOwnerUpsertRequest";
    // The first two entries are defaulted, and the rest are optional members.
    static constexpr auto fields = std::tuple{
        json::field("id", &T::id).or_default(),
        json::field("display_name", &T::display_name).or_default(),
        json::field("email", &T::email),
        json::field("org_unit_id", &T::org_unit_id),
        json::field("role", &T::role),
        json::field("is_active", &T::is_active),
    };
};

template <>
struct json::Record<ApiOrgUnitUpsertRequest> {
    using T = ApiOrgUnitUpsertRequest;
    static constexpr std::string_view name = "struct ApiOrgUnitUpsertRequest";
    // As in the owner upsert, the id and name entries are defaulted.
    static constexpr auto fields = std::tuple{
        json::field("id", &T::id).or_default(),
        json::field("name", &T::name).or_default(),
        json::field("parent_id", &T::parent_id),
        json::field("is_active", &T::is_active),
    };
};

template <>
struct json::Record<ApiDeactivateOwnerRequest> {
    using T = ApiDeactivateOwnerRequest;
    static constexpr std::string_view name = "struct ApiDeactivateOwnerRequest";
    static constexpr auto fields = std::tuple{
        json::field("transfer_to_owner_id", &T::transfer_to_owner_id),
    };
};

template <>
struct json::Record<ApiFindingLifecycleUpdateRequest> {
    using T = ApiFindingLifecycleUpdateRequest;
    static constexpr std::string_view name = "struct ApiFindingLifecycleUpdateRequest";
    // status is the only defaulted entry in this record. Everything else is optional.
    static constexpr auto fields = std::tuple{
        json::field("provider", &T::provider),
        json::field("status", &T::status).or_default(),
        json::field("owner_id", &T::owner_id),
        json::field("due_at", &T::due_at),
        json::field("reopen_reason", &T::reopen_reason),
        json::field("evidence_note", &T::evidence_note),
    };
};

template <>
struct json::Record<ApiMarkHandledRequest> {
    using T = ApiMarkHandledRequest;
    static constexpr std::string_view name = "struct ApiMarkHandledRequest";
    static constexpr auto fields = std::tuple{
        json::field("provider", &T::provider),
        json::field("note", &T::note),
    };
};

template <>
struct json::Record<ApiHandoffPackageCreateRequest> {
    using T = ApiHandoffPackageCreateRequest;
    static constexpr std::string_view name = "struct ApiHandoffPackageCreateRequest";
    // None of these thirteen entries is defaulted, so the required members must all appear in the
    // body.
    static constexpr auto fields = std::tuple{
        json::field("package_id", &T::package_id),
        json::field("scope_type", &T::scope_type),
        json::field("audience", &T::audience),
        json::field("include_sensitive_fields", &T::include_sensitive_fields),
        json::field("findings_count", &T::findings_count),
        json::field("identified_savings_monthly", &T::identified_savings_monthly),
        json::field("estimated_co2e_kg_monthly", &T::estimated_co2e_kg_monthly),
        json::field("summary_filename", &T::summary_filename),
        json::field("findings_filename", &T::findings_filename),
        json::field("manifest_filename", &T::manifest_filename),
        json::field("summary_text", &T::summary_text),
        json::field("findings_csv", &T::findings_csv),
        json::field("manifest_json", &T::manifest_json),
    };
};

template <>
struct json::Record<ApiGenerateReportRequest> {
    using T = ApiGenerateReportRequest;
    static constexpr std::string_view name = "struct ApiGenerateReportRequest";
    static constexpr auto fields = std::tuple{
        json::field("format", &T::format),
        json::field("scan_history_id", &T::scan_history_id),
        json::field("include_esg", &T::include_esg),
    };
};

template <>
struct json::Record<ApiScheduleRequest> {
    using T = ApiScheduleRequest;
    static constexpr std::string_view name = "struct ApiScheduleRequest";
    // Only the scan entry is defaulted. Its inner ApiScanRequest entries are all optional, so a
    // scan object may be empty.
    static constexpr auto fields = std::tuple{
        json::field("name", &T::name),
        json::field("enabled", &T::enabled),
        json::field("run_at", &T::run_at),
        json::field("interval_minutes", &T::interval_minutes),
        json::field("timezone", &T::timezone),
        json::field("scan", &T::scan).or_default(),
    };
};


// Compiled once, in requests.cpp.
OVT_JSON_DECLARE_READ(ApiCloudAccountTestRequest)
OVT_JSON_DECLARE_READ(ApiCloudAccountCreateRequest)
OVT_JSON_DECLARE_READ(ApiCloudAccountUpdateRequest)
OVT_JSON_DECLARE_READ(ApiProxyTestRequest)
OVT_JSON_DECLARE_READ(ApiProxyCreateRequest)
OVT_JSON_DECLARE_READ(ApiProxyUpdateRequest)
OVT_JSON_DECLARE_READ(ApiSettingsGeneralPatchRequest)
OVT_JSON_DECLARE_READ(ApiSettingsNetworkPatchRequest)
OVT_JSON_DECLARE_READ(ApiSettingsGlobalPolicyPatchRequest)
OVT_JSON_DECLARE_READ(ApiSettingsScanPolicyPatchRequest)
OVT_JSON_DECLARE_READ(ApiNotificationChannelCreateRequest)
OVT_JSON_DECLARE_READ(ApiNotificationChannelUpdateRequest)
OVT_JSON_DECLARE_READ(ApiNotificationTestRequest)
OVT_JSON_DECLARE_READ(ApiNotificationPolicyPatchRequest)
OVT_JSON_DECLARE_READ(ApiWebhookCreateRequest)
OVT_JSON_DECLARE_READ(ApiFindingOwnerUpsertRequest)
OVT_JSON_DECLARE_READ(ApiOrgUnitUpsertRequest)
OVT_JSON_DECLARE_READ(ApiDeactivateOwnerRequest)
OVT_JSON_DECLARE_READ(ApiFindingLifecycleUpdateRequest)
OVT_JSON_DECLARE_READ(ApiMarkHandledRequest)
OVT_JSON_DECLARE_READ(ApiHandoffPackageCreateRequest)
OVT_JSON_DECLARE_READ(ApiGenerateReportRequest)
OVT_JSON_DECLARE_READ(ApiScheduleRequest)

}  // namespace ovt
