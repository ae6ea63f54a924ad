/*
 * Reads the active log file back as structured records, for dispatcher commands.
 * build_system_log_response reads the whole file, splits it into lines and hands each to
 * parse_system_log_line. That function pulls out an optional bracketed timestamp, picks level and
 * area from keyword tables, and cuts a short event name. The overview counts lines and error lines
 * in the same pass and adds size and modification time. Both read commands parse the whole file on
 * every call; the other two commands open the file or its folder.
 */
#include "shell/log_viewer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "log/log.hpp"
#include "platform/paths.hpp"
#include "shell/dispatcher.hpp"
#include "shell/exports.hpp"
#include "util/text.hpp"

namespace fs = std::filesystem;

namespace ovt::shell {

namespace {

// Keyword tables: the first keyword contained wins.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kLevels{{
    {"panic", "error"},
    {"error", "error"},
    {"failed", "error"},
    {"warn", "warn"},
    {"debug", "debug"},
}};
// Table order decides ties: "failed to update proxy" gets area "proxy" because proxy comes before
// update, and level "error" from "failed". Keywords match as substrings of the lowercased text.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kAreas{{
    {"setup", "startup"},
    {"startup", "startup"},
    {"proxy", "proxy"},
    {"update", "update"},
    {"scan", "scan"},
    {"api", "local_api"},
}};

// Returns the value of the first entry, in table order, whose keyword occurs anywhere in `lower`;
// its position in the text plays no part. No match gives `fallback`.
template <std::size_t N>
std::string_view classify(const std::string& lower, const std::array<std::pair<std::string_view, std::string_view>, N>& table,
                          std::string_view fallback) {
    for (const auto& [keyword, value] : table)
        if (lower.find(keyword) != std::string::npos) return value;
    return fallback;
}

// The first `max` bytes, shortened further so no character is split.
std::string cut_bytes(std::string s, std::size_t max) {
    if (s.size() <= max) return s;
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    s.resize(end);
    return s;
}

Result<std::string> read_whole_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(std::strerror(errno));
    std::string content;
    // A 64 KiB buffer on the stack; content grows by each chunk read until read returns 0.
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return fail(std::strerror(err));
        }
        if (n == 0) break;
        content.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Checked over the whole content, so one bad byte anywhere fails the read with this text.
    if (!text::is_valid_utf8(content)) return fail("stream did not contain valid UTF-8");
    return content;
}

}  // namespace

SystemLogRecord parse_system_log_line(std::uint64_t line_number, std::string_view line) {
    SystemLogRecord record;
    record.line_number = line_number;
    record.raw = std::string(line);

    // Control characters show escaped as the logger writes them, whatever wrote the line.
    const std::string shown = log::escape_log_text(text::trim_view(line));
    // Everything below works on the escaped, trimmed text; only `raw` keeps the line as it was
    // read.
    const std::string_view trimmed = shown;
    std::string_view rest = trimmed;
    // "[ts] rest" gives timestamp "ts" and the trimmed text after ']'. Without a closing bracket
    // the whole line stays in `rest` and no timestamp is set.
    if (trimmed.starts_with('[')) {
        if (const auto close = trimmed.find(']', 1); close != std::string_view::npos) {
            record.timestamp = std::string(trimmed.substr(1, close - 1));
            rest = text::trim_view(trimmed.substr(close + 1));
        }
    }

    const std::string lower = text::ascii_lower(rest);
    record.level = classify(lower, kLevels, "info");
    record.area = classify(lower, kAreas, "general");

    // Takes the text before the first ':', or all of rest when there is none. An empty result, as
    // for a blank line or one starting with ':', becomes "log event".
    std::string event = text::trim(rest.substr(0, rest.find(':')));
    record.event = event.empty() ? std::string("log event") : cut_bytes(std::move(event), kMaxLogEventBytes);
    record.message = std::string(rest);
    return record;
}

Result<SystemLogResponse> build_system_log_response(const fs::path& path) {
    SystemLogResponse response;
    response.overview.path = text::lossy_utf8(path.string());

    std::string content;
    struct stat st {};
    // A failed stat treats the file as missing: exists stays false and there are no records.
    if (::stat(path.c_str(), &st) == 0) {
        auto read = read_whole_file(path);
        if (!read) return std::unexpected(read.error());
        content = std::move(*read);
        response.overview.exists = true;
        // Size and time come from a second stat taken after the read.
        if (::stat(path.c_str(), &st) == 0) {
            response.overview.size_bytes = static_cast<std::uint64_t>(st.st_size);
            // Negative modification seconds leave updated_at unset.
            if (st.st_mtim.tv_sec >= 0) response.overview.updated_at = st.st_mtim.tv_sec;
        }
    }

    std::string_view rest = content;
    std::uint64_t number = 0;
    while (!rest.empty()) {
        const auto lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        // The last line needs no '\n': "a\nb\n" and "a\nb" both give two records, with no empty
        // record after a final newline.
        rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
        // A '\r' is stripped only before a '\n', so CRLF lines end clean while a final
        // unterminated line keeps its '\r'.
        if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        SystemLogRecord record = parse_system_log_line(++number, line);
        if (record.level == "error") ++response.overview.error_lines;
        response.records.push_back(std::move(record));
    }
    response.overview.total_lines = response.records.size();
    return response;
}

void register_log_viewer_commands(Dispatcher& dispatcher) {
    dispatcher.register_command("read_system_logs", [](const CommandCall&) -> Answer {
        auto response = build_system_log_response(log::active_log_path());
        if (!response) return std::unexpected(response.error());
        return answer_record(*response);
    });
    dispatcher.register_command("get_system_log_overview", [](const CommandCall&) -> Answer {
        auto response = build_system_log_response(log::active_log_path());
        if (!response) return std::unexpected(response.error());
        // Same full parse as read_system_logs; only the overview is answered.
        return answer_record(response->overview);
    });
    dispatcher.register_command("open_system_log_file", [](const CommandCall& call) -> Answer {
        const fs::path path = log::active_log_path();
        std::error_code ec;
        if (!fs::exists(path, ec)) return fail("System log file does not exist yet.");
        if (auto r = open_path_with_default_app(call.app, path); !r) return std::unexpected(r.error());
        return answer_null();
    });
    dispatcher.register_command("open_system_log_location", [](const CommandCall& call) -> Answer {
        const fs::path folder = log::active_log_path().parent_path();
        // parent_path is empty when the log path is a bare file name.
        if (folder.empty()) return fail("System log directory is not available.");
        std::error_code ec;
        if (!fs::exists(folder, ec)) {
            // A missing folder is created with ensure_private_dir before it is opened.
            if (auto r = platform::ensure_private_dir(folder); !r) return std::unexpected(r.error());
        }
        if (auto r = open_path_with_default_app(call.app, folder); !r) return std::unexpected(r.error());
        return answer_null();
    });
}

}  // namespace ovt::shell
