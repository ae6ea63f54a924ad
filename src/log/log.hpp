#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The one logger: every part of the program appends its diagnostic lines
// "[YYYY-mm-dd HH:MM:SS] [+<ms>ms] <message>" to each candidate "ovt.log".
namespace ovt::log {

// Records the process start instant (monotonic) once; later calls do nothing.
void record_start_instant();

// Appends one line to every candidate file that takes it; standard error when
// none does. Never fails toward the caller; callable from any thread.
void log_startup_event(std::string_view message);

// Candidate files, in order of preference, without duplicates.
std::vector<std::filesystem::path> resolve_log_paths();

// The file readers use: the first candidate that exists, else the first one.
std::filesystem::path active_log_path();

// The line as written (without the line feed), for a given elapsed time; the
// message is escaped by escape_log_text, so one call is always one line.
std::string format_log_line(std::int64_t unix_seconds, std::uint64_t elapsed_ms, std::string_view message);

// Text from anywhere made safe for one log line: line feed, carriage return
// and tab become "\n", "\r" and "\t", other control bytes (NUL, ESC, DEL)
// and bytes that are not UTF-8 "\xHH", the C1 controls and the line and
// paragraph separators "\u0085", "\u2028" and the like. Everything else,
// backslashes included, stays as it is, so escaping twice changes nothing.
std::string escape_log_text(std::string_view text);

}  // namespace ovt::log
