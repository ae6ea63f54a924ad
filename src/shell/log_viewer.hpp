#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.hpp"
#include "model/wire/answers.hpp"
#include "util/result.hpp"

// The system log viewer: the log file read back as structured records.
namespace ovt::shell {

class Dispatcher;

// The records of one line and of the file are the wire records
// (model/wire/answers.hpp): level "error", "warn", "debug" or "info"; area
// "startup", "proxy", "update", "scan", "local_api" or "general"; event at most
// kMaxLogEventBytes bytes.
using ovt::SystemLogOverview;
using ovt::SystemLogRecord;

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
struct Record<shell::SystemLogResponse> {
    static constexpr std::string_view name = "struct SystemLogResponse";
    static constexpr auto fields = std::tuple{
        field("overview", &shell::SystemLogResponse::overview),
        field("records", &shell::SystemLogResponse::records),
    };
};

}  // namespace ovt::json
