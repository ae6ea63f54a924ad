/*
 * Defines the records the local API answers with for scan jobs, acceptance, live progress,
 * schedules and webhooks. Each record is paired with a json::Record whose fields tuple fixes its
 * keys and their order. ApiSchedule embeds the ApiScanRequest from scan_request.hpp, so a stored
 * schedule carries the same scan options a caller posts. ApiWebhookConfig keeps its secret beside
 * the public fields, and public_webhook turns a stored config into the answered form.
 */
#pragma once

// Scan jobs, their progress, schedules and outbound webhooks of the local API,
// with their JSON forms: json::write_text in declaration order, and
// json::write_sorted_value where a record goes into a value tree.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.hpp"
#include "model/wire/scan_request.hpp"

namespace ovt {

struct ApiScanJob {
    std::string id;
    std::string status;  // "queued", "running", "completed", "failed", "canceled"
    std::optional<std::string> trigger_source;
    // created_at is required on read, while started_at and finished_at may be absent or null.
    std::int64_t created_at = 0;
    std::optional<std::int64_t> started_at;
    std::optional<std::int64_t> finished_at;
    std::optional<std::uint64_t> resources_found;
    std::optional<double> estimated_monthly_savings;
    // An absent selected_accounts list stays distinct from an empty one.
    std::optional<std::vector<std::string>> selected_accounts;
    std::optional<std::string> error;
    std::optional<std::string> report_email_status;

    bool operator==(const ApiScanJob&) const = default;
};

struct ApiScanAccepted {
    std::string scan_id;
    std::string status;
    std::string message;

    bool operator==(const ApiScanAccepted&) const = default;
};

struct ApiScanProgressSnapshot {
    std::string scan_id;
    std::string status;
    std::string phase;
    // progress_percent is a plain double, and this type applies no bound to it.
    double progress_percent = 0.0;
    bool indeterminate = false;
    std::string message;
    std::optional<std::int64_t> started_at;
    std::optional<std::int64_t> finished_at;

    bool operator==(const ApiScanProgressSnapshot&) const = default;
};

// One step of a running scan, the payload of the "scan-progress" event.
struct ScanProgress {
    // current and total are unsigned counters. Nothing here keeps current at or below total, and
    // total may be 0, so any code that divides current by total must guard against zero.
    std::uint64_t current = 0;
    std::uint64_t total = 0;
    std::string message;

    bool operator==(const ScanProgress&) const = default;
};

struct ApiSchedule {
    std::string id;
    std::string name;
    bool enabled = false;
    // run_at is required here but optional in ApiScheduleRequest, so code that builds an
    // ApiSchedule from a request must supply it.
    std::int64_t run_at = 0;
    std::optional<std::int64_t> interval_minutes;
    std::optional<std::string> timezone;
    std::optional<std::int64_t> next_run_at;
    std::optional<std::int64_t> last_run_at;
    std::optional<std::string> last_scan_id;
    std::optional<std::string> last_error;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    // scan has a plain Record entry with no .or_default(), so a stored schedule without a scan key
    // is refused on read. ApiScheduleRequest defaults it instead.
    ApiScanRequest scan;

    bool operator==(const ApiSchedule&) const = default;
};

struct ApiWebhookConfig {
    std::string id;
    std::string name;
    std::string url;
    std::vector<std::string> events;  // empty: every event
    bool is_active = false;
    std::int64_t created_at = 0;
    // has_secret is derived rather than entered: public_webhook sets it from secret. Its Record
    // entry is defaulted, so a record without the key reads as false.
    bool has_secret = false;
    // Sealed in the stored list; never part of an answer (see public_webhook).
    std::optional<std::string> secret;

    bool operator==(const ApiWebhookConfig&) const = default;
};

// The webhook as the local API answers with it: `secret` null, `has_secret`
// telling whether a non-blank secret is set.
ApiWebhookConfig public_webhook(ApiWebhookConfig webhook);

template <>
struct json::Record<ApiScanJob> {
    using T = ApiScanJob;
    static constexpr std::string_view name = "struct ApiScanJob";
    static constexpr auto fields = std::tuple{
        json::field("id", &T::id),
        json::field("status", &T::status),
        json::field("trigger_source", &T::trigger_source),
        json::field("created_at", &T::created_at),
        json::field("started_at", &T::started_at),
        json::field("finished_at", &T::finished_at),
        json::field("resources_found", &T::resources_found),
        json::field("estimated_monthly_savings", &T::estimated_monthly_savings),
        json::field("selected_accounts", &T::selected_accounts),
        json::field("error", &T::error),
        json::field("report_email_status", &T::report_email_status),
    };
};

template <>
struct json::Record<ApiScanAccepted> {
    using T = ApiScanAccepted;
    static constexpr std::string_view name = "struct ApiScanAccepted";
    static constexpr auto fields = std::tuple{
        json::field("scan_id", &T::scan_id),
        json::field("status", &T::status),
        json::field("message", &T::message),
    };
};

template <>
struct json::Record<ApiScanProgressSnapshot> {
    using T = ApiScanProgressSnapshot;
    static constexpr std::string_view name = "struct ApiScanProgressSnapshot";
    static constexpr auto fields = std::tuple{
        json::field("scan_id", &T::scan_id),
        json::field("status", &T::status),
        json::field("phase", &T::phase),
        json::field("progress_percent", &T::progress_percent),
        json::field("indeterminate", &T::indeterminate),
        json::field("message", &T::message),
        json::field("started_at", &T::started_at),
        json::field("finished_at", &T::finished_at),
    };
};

template <>
struct json::Record<ScanProgress> {
    using T = ScanProgress;
    static constexpr std::string_view name = "struct ScanProgress";
    static constexpr auto fields = std::tuple{
        json::field("current", &T::current),
        json::field("total", &T::total),
        json::field("message", &T::message),
    };
};

template <>
struct json::Record<ApiSchedule> {
    using T = ApiSchedule;
    static constexpr std::string_view name = "struct ApiSchedule";
    static constexpr auto fields = std::tuple{
        json::field("id", &T::id),
        json::field("name", &T::name),
        json::field("enabled", &T::enabled),
        json::field("run_at", &T::run_at),
        json::field("interval_minutes", &T::interval_minutes),
        json::field("timezone", &T::timezone),
        json::field("next_run_at", &T::next_run_at),
        json::field("last_run_at", &T::last_run_at),
        json::field("last_scan_id", &T::last_scan_id),
        json::field("last_error", &T::last_error),
        json::field("created_at", &T::created_at),
        json::field("updated_at", &T::updated_at),
        json::field("scan", &T::scan),
    };
};

template <>
struct json::Record<ApiWebhookConfig> {
    using T = ApiWebhookConfig;
    static constexpr std::string_view name = "struct ApiWebhookConfig";
    // This Record maps secret like any other optional member, so leaving the secret out of a
    // written config depends on calling public_webhook first.
    static constexpr auto fields = std::tuple{
        json::field("id", &T::id),
        json::field("name", &T::name),
        json::field("url", &T::url),
        json::field("events", &T::events),
        json::field("is_active", &T::is_active),
        json::field("created_at", &T::created_at),
        json::field("has_secret", &T::has_secret).or_default(),
        json::field("secret", &T::secret),
    };
};


// Compiled once, in scan_records.cpp.
OVT_JSON_DECLARE_READ(ApiScanJob)
OVT_JSON_DECLARE_READ(ApiScanAccepted)
OVT_JSON_DECLARE_READ(ApiScanProgressSnapshot)
OVT_JSON_DECLARE_READ(ScanProgress)
OVT_JSON_DECLARE_READ(ApiSchedule)
OVT_JSON_DECLARE_READ(ApiWebhookConfig)

}  // namespace ovt
