/*
 * Declares the support snapshot and how it turns into JSON. The two Record specializations name
 * each field and the member it reads, in the order the answer lists them. build_support_snapshot
 * fills the structs, and register_support_commands exposes them as a command. The settings struct
 * copies only non-secret keys, so the snapshot can be shown or shared as it is.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "json/record.hpp"
#include "shell/log_viewer.hpp"
#include "store/pool.hpp"
#include "util/result.hpp"

// The support screen's diagnostic summary of the installation.
namespace ovt::shell {

class Dispatcher;

// The five non-secret settings, in key order.
struct SupportSettings {
    std::string api_bind_host;
    std::string api_port;
    std::string api_tls_enabled;
    std::string notification_trigger_mode;
    std::string proxy_mode;
};

// Each field is filled by build_support_snapshot; generated_at is Unix seconds taken at build
// time.
struct SupportSnapshot {
    std::int64_t generated_at = 0;
    std::string app_version;
    SystemLogOverview system_log;
    std::vector<SystemLogRecord> recent_log_records;  // newest first, at most 20
    // The count is the size of one audit page, so it reads 100 whenever there are 100 or more
    // rows.
    std::uint64_t audit_rows = 0;                     // capped at 100
    std::uint64_t feedback_records = 0;
    SupportSettings settings;
};

inline constexpr std::size_t kSupportRecentLogRecords = 20;
inline constexpr std::int64_t kSupportAuditPage = 100;

// Gathers the snapshot from the store and the log file at `log_path`.
Result<SupportSnapshot> build_support_snapshot(const db::Pool& pool, const std::filesystem::path& log_path);

void register_support_commands(Dispatcher& dispatcher);

}  // namespace ovt::shell

namespace ovt::json {

// The field order here, not the member order of the struct, sets the order of the keys in the
// answer.
template <>
struct Record<shell::SupportSettings> {
    static constexpr std::string_view name = "struct SupportSettings";
    static constexpr auto fields = std::tuple{
        field("api_bind_host", &shell::SupportSettings::api_bind_host),
        field("api_port", &shell::SupportSettings::api_port),
        field("api_tls_enabled", &shell::SupportSettings::api_tls_enabled),
        field("notification_trigger_mode", &shell::SupportSettings::notification_trigger_mode),
        field("proxy_mode", &shell::SupportSettings::proxy_mode),
    };
};

// The nested members go through their own Record or JSON conversion when the answer is built.
template <>
struct Record<shell::SupportSnapshot> {
    static constexpr std::string_view name = "struct SupportSnapshot";
    static constexpr auto fields = std::tuple{
        field("generated_at", &shell::SupportSnapshot::generated_at),
        field("app_version", &shell::SupportSnapshot::app_version),
        field("system_log", &shell::SupportSnapshot::system_log),
        field("recent_log_records", &shell::SupportSnapshot::recent_log_records),
        field("audit_rows", &shell::SupportSnapshot::audit_rows),
        field("feedback_records", &shell::SupportSnapshot::feedback_records),
        field("settings", &shell::SupportSnapshot::settings),
    };
};

}  // namespace ovt::json
