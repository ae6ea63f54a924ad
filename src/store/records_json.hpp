/*
 * Maps stored records to JSON: a Codec for the (time, amount) pairs of the dashboard series, and
 * one Record specialization per sent type that names its JSON type and pairs each key with a
 * member. The keys equal the member names, so the JSON form follows the struct. A member added to
 * a struct has to be listed here too to appear. Reading is declared here and compiled in
 * records_json.cpp.
 */
#pragma once

// JSON forms of the stored records that are sent as they are: members in
// declaration order, every optional member present (null when absent).

#include <cstdint>
#include <tuple>
#include <utility>

#include "json/record.hpp"
#include "store/records.hpp"

namespace ovt::json {

// A (time, amount) pair of the dashboard series: [cleaned_at, running total].
template <>
struct Codec<std::pair<std::int64_t, double>> {
    using T = std::pair<std::int64_t, double>;
    // Reads a JSON array of exactly two elements and checks before each one that it is there: [3,
    // 12.5] gives (3, 12.5), [5] fails with invalid length 1, [] with length 0, and [1, 2, 3] with
    // trailing elements.
    template <class Src>
    static bool read(Src& s, T& out) {
        // Any other kind, such as an object or a number, fails as a type error before the array is
        // entered.
        if (s.peek() != ValueKind::Array) return s.type_error("a tuple of size 2");
        if (!s.begin_array()) return false;
        bool more = false;
        // A false return from the source is passed up as is; more tells whether another element
        // follows.
        if (!s.next_element(more)) return false;
        if (!more) return s.data_error("invalid length 0, expected a tuple of size 2");
        if (!Codec<std::int64_t>::read(s, out.first)) return false;
        if (!s.next_element(more)) return false;
        if (!more) return s.data_error("invalid length 1, expected a tuple of size 2");
        if (!Codec<double>::read(s, out.second)) return false;
        // This last probe is what finds a third element.
        if (!s.next_element(more)) return false;
        if (more) return s.data_error("trailing elements, expected a tuple of size 2");
        return true;
    }
    // Appends the compact form [first,second] to o, with no spaces, each number in its own codec's
    // format.
    static void write(std::string& o, const T& v) {
        o += '[';
        Codec<std::int64_t>::write(o, v.first);
        o += ',';
        Codec<double>::write(o, v.second);
        o += ']';
    }
    template <class J>
    static J to_value(const T& v) {
        J arr = J::array();
        arr.push_back(Codec<std::int64_t>::template to_value<J>(v.first));
        arr.push_back(Codec<double>::template to_value<J>(v.second));
        return arr;
    }
};

// Five keys, one per member; details is the only optional one.
template <>
struct Record<db::AuditLog> {
    using T = db::AuditLog;
    static constexpr std::string_view name = "struct AuditLog";
    static constexpr auto fields = std::tuple{
        field("id", &T::id),         field("action", &T::action),         field("target", &T::target),
        field("details", &T::details), field("created_at", &T::created_at),
    };
};

// results_json stays a string in this form, so the stored JSON text is sent as text rather than
// nested.
template <>
struct Record<db::ScanHistoryItem> {
    using T = db::ScanHistoryItem;
    static constexpr std::string_view name = "struct ScanHistoryItem";
    static constexpr auto fields = std::tuple{
        field("id", &T::id),
        field("scanned_at", &T::scanned_at),
        field("total_waste", &T::total_waste),
        field("resource_count", &T::resource_count),
        field("status", &T::status),
        field("results_json", &T::results_json),
        field("scan_meta", &T::scan_meta),
    };
};

// history is written through the pair codec above, giving an array of [cleaned_at, total] arrays.
template <>
struct Record<db::DashboardStats> {
    using T = db::DashboardStats;
    static constexpr std::string_view name = "struct DashboardStats";
    static constexpr auto fields = std::tuple{
        field("total_savings", &T::total_savings),
        field("wasted_resource_count", &T::wasted_resource_count),
        field("cleanup_count", &T::cleanup_count),
        field("history", &T::history),
    };
};

template <>
struct Record<db::OrgUnitRecord> {
    using T = db::OrgUnitRecord;
    static constexpr std::string_view name = "struct OrgUnitRecord";
    static constexpr auto fields = std::tuple{
        field("id", &T::id),
        field("name", &T::name),
        field("parent_id", &T::parent_id),
        field("is_active", &T::is_active),
        field("created_at", &T::created_at),
        field("updated_at", &T::updated_at),
    };
};

template <>
struct Record<db::FindingOwnerRecord> {
    using T = db::FindingOwnerRecord;
    static constexpr std::string_view name = "struct FindingOwnerRecord";
    static constexpr auto fields = std::tuple{
        field("id", &T::id),
        field("display_name", &T::display_name),
        field("email", &T::email),
        field("org_unit_id", &T::org_unit_id),
        field("role", &T::role),
        field("is_active", &T::is_active),
        field("created_at", &T::created_at),
        field("updated_at", &T::updated_at),
    };
};

// Thirteen keys, eight of them optional: owner_id, the five times from due_at to closed_at, and
// the two notes.
template <>
struct Record<db::FindingLifecycleRecord> {
    using T = db::FindingLifecycleRecord;
    static constexpr std::string_view name = "struct FindingLifecycleRecord";
    static constexpr auto fields = std::tuple{
        field("resource_id", &T::resource_id),
        field("provider", &T::provider),
        field("status", &T::status),
        field("owner_id", &T::owner_id),
        field("due_at", &T::due_at),
        field("assigned_at", &T::assigned_at),
        field("in_progress_at", &T::in_progress_at),
        field("verified_at", &T::verified_at),
        field("closed_at", &T::closed_at),
        field("reopen_reason", &T::reopen_reason),
        field("evidence_note", &T::evidence_note),
        field("created_at", &T::created_at),
        field("updated_at", &T::updated_at),
    };
};

// The three metric readings, name, source and account_id may each be null, so a consumer must
// allow for them.
template <>
struct Record<db::MonitorMetric> {
    using T = db::MonitorMetric;
    static constexpr std::string_view name = "struct MonitorMetric";
    static constexpr auto fields = std::tuple{
        field("id", &T::id),
        field("provider", &T::provider),
        field("region", &T::region),
        field("resource_type", &T::resource_type),
        field("name", &T::name),
        field("status", &T::status),
        field("cpu_utilization", &T::cpu_utilization),
        field("network_in_mb", &T::network_in_mb),
        field("connections", &T::connections),
        field("updated_at", &T::updated_at),
        field("source", &T::source),
        field("account_id", &T::account_id),
    };
};

// All four members are plain integers, so no key of a snapshot is null.
template <>
struct Record<db::MonitorSnapshot> {
    using T = db::MonitorSnapshot;
    static constexpr std::string_view name = "struct MonitorSnapshot";
    static constexpr auto fields = std::tuple{
        field("collected_at", &T::collected_at),
        field("total_resources", &T::total_resources),
        field("idle_resources", &T::idle_resources),
        field("high_load_resources", &T::high_load_resources),
    };
};

}  // namespace ovt::json

namespace ovt {

// Compiled once, in records_json.cpp.
OVT_JSON_DECLARE_READ(db::AuditLog)
OVT_JSON_DECLARE_READ(db::ScanHistoryItem)
OVT_JSON_DECLARE_READ(db::DashboardStats)
OVT_JSON_DECLARE_READ(db::OrgUnitRecord)
OVT_JSON_DECLARE_READ(db::FindingOwnerRecord)
OVT_JSON_DECLARE_READ(db::FindingLifecycleRecord)
OVT_JSON_DECLARE_READ(db::MonitorMetric)
OVT_JSON_DECLARE_READ(db::MonitorSnapshot)

}  // namespace ovt
