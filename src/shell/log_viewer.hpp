#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.hpp"
#include "util/result.hpp"

// The system log viewer: the log file read back as structured records.
namespace ovt::shell {

class Dispatcher;

struct SystemLogRecord {
    std::uint64_t line_number = 0;
    std::optional<std::string> timestamp;
    std::string level;  // "error", "warn", "debug", "info"
    std::string area;   // "startup", "proxy", "update", "scan", "local_api", "general"
    std::string event;  // at most 72 bytes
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
};

struct SystemLogResponse {
    SystemLogOverview overview;
    std::vector<SystemLogRecord> records;
};

inline constexpr std::size_t kMaxLogEventBytes = 72;

// One line of the log file as a record. Pure.
SystemLogRecord parse_system_log_line(std::uint64_t line_number, std::string_view line);

// The whole file parsed. A missing file gives `exists` false and no records;
// a file that cannot be read or is not UTF-8 gives the read error's text.
Result<SystemLogResponse> build_system_log_response(const std::filesystem::path& path);

void register_log_viewer_commands(Dispatcher& dispatcher);

}  // namespace ovt::shell

namespace ovt::json {

template <>
struct Record<shell::SystemLogRecord> {
    static constexpr std::string_view name = "struct SystemLogRecord";
    static constexpr auto fields = std::tuple{
        field("line_number", &shell::SystemLogRecord::line_number),
        field("timestamp", &shell::SystemLogRecord::timestamp),
        field("level", &shell::SystemLogRecord::level),
        field("area", &shell::SystemLogRecord::area),
        field("event", &shell::SystemLogRecord::event),
        field("message", &shell::SystemLogRecord::message),
        field("raw", &shell::SystemLogRecord::raw),
    };
};

template <>
struct Record<shell::SystemLogOverview> {
    static constexpr std::string_view name = "struct SystemLogOverview";
    static constexpr auto fields = std::tuple{
        field("path", &shell::SystemLogOverview::path),
        field("exists", &shell::SystemLogOverview::exists),
        field("size_bytes", &shell::SystemLogOverview::size_bytes),
        field("updated_at", &shell::SystemLogOverview::updated_at),
        field("total_lines", &shell::SystemLogOverview::total_lines),
        field("error_lines", &shell::SystemLogOverview::error_lines),
    };
};

template <>
struct Record<shell::SystemLogResponse> {
    static constexpr std::string_view name = "struct SystemLogResponse";
    static constexpr auto fields = std::tuple{
        field("overview", &shell::SystemLogResponse::overview),
        field("records", &shell::SystemLogResponse::records),
    };
};

}  // namespace ovt::json
