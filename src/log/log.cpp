/*
 * Writes startup log lines that carry a UTC timestamp, the milliseconds since the start instant
 * and an escaped message. `record_start_instant` sets the shared start value once, and
 * `elapsed_ms` reads it. `log_startup_event` formats a line and appends it to every candidate path
 * from `resolve_log_paths`. It falls back to stderr when no append succeeds, and it never throws
 * to its caller.
 */
#include "log/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fmt/format.h>

#include "platform/env.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace fs = std::filesystem;

namespace ovt::log {

namespace {

using Clock = std::chrono::steady_clock;

// 0 means "not recorded"; otherwise steady-clock nanoseconds + 1.
std::atomic<std::int64_t> g_start_ns{0};

// The stored value is the tick count plus 1, so 1 is taken off first. For example, a start count
// of 5,000,000 is stored as 5,000,001; a count of 12,000,000 now gives a delta of 7,000,000 and so
// 7 ms.
std::uint64_t elapsed_ms() {
    const std::int64_t start = g_start_ns.load(std::memory_order_acquire);
    if (start == 0) return 0;
    const std::int64_t now = Clock::now().time_since_epoch().count();
    const std::int64_t delta = now - (start - 1);
    // Before `record_start_instant` runs, or when the delta is zero or negative, the result is 0.
    return delta > 0 ? static_cast<std::uint64_t>(delta / 1'000'000) : 0;
}

fs::path temp_folder() {
    // An empty TMPDIR counts as unset.
    if (auto t = platform::env::get_nonempty("TMPDIR")) return fs::path(*t);
    return fs::path("/tmp");
}

// Creates the missing folders of `dir` (0700); an existing folder is fine.
bool ensure_folder(const fs::path& dir) {
    // An empty folder, as in the parent of a bare file name, counts as present.
    if (dir.empty()) return true;
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return true;
    // Parents are created first by recursion; the `parent_path() != dir` check stops the recursion
    // at the root.
    if (dir.has_parent_path() && dir.parent_path() != dir && !ensure_folder(dir.parent_path())) return false;
    if (::mkdir(dir.c_str(), 0700) == 0) return true;
    // EEXIST is accepted only when the path turns out to be a folder, which covers another process
    // creating it at the same moment.
    return errno == EEXIST && fs::is_directory(dir, ec);
}

bool append_line(const fs::path& path, const std::string& line) {
    if (path.has_parent_path() && !ensure_folder(path.parent_path())) return false;
    // O_NOFOLLOW refuses a symlink as the final component; O_APPEND makes each write land at the
    // end; 0600 applies only to a file this call creates.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = true;
    std::size_t done = 0;
    // Short writes are resumed from where they stopped, and a write broken by EINTR is retried.
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return ok;
}

}  // namespace

void record_start_instant() {
    // The exchange succeeds only while the value is still 0, so only the first call records a
    // start; later calls change nothing.
    std::int64_t expected = 0;
    const std::int64_t now = Clock::now().time_since_epoch().count() + 1;
    g_start_ns.compare_exchange_strong(expected, now, std::memory_order_acq_rel);
}

std::string escape_log_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = bytes[i];
        const std::size_t n = text::utf8_sequence_length(bytes + i, text.size() - i);
        // A byte that does not begin a valid UTF-8 sequence, a C0 control or DEL is escaped as a
        // single byte. For example, 0x1B gives "\x1B" and a stray 0xFF gives "\xFF".
        if (n == 0 || c < 0x20 || c == 0x7F) {
            switch (c) {
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default: out += fmt::format("\\x{:02X}", c); break;
            }
            ++i;
            continue;
        }
        const std::string_view sequence = text.substr(i, n);
        // U+0080..U+009F, U+2028, U+2029
        if ((n == 2 && c == 0xC2 && bytes[i + 1] <= 0x9F) || sequence == "\u2028" || sequence == "\u2029") {
            out += fmt::format("\\u{:04X}", static_cast<std::uint32_t>(text::decode_utf8(sequence).front()));
        } else {
            out += sequence;
        }
        i += n;
    }
    return out;
}

std::string format_log_line(std::int64_t unix_seconds, std::uint64_t ms, std::string_view message) {
    return fmt::format("[{}] [+{}ms] {}", timefmt::format_utc(unix_seconds, "%Y-%m-%d %H:%M:%S"), ms,
                       escape_log_text(message));
}

std::vector<fs::path> resolve_log_paths() {
    std::vector<fs::path> paths;
    // Each path is normalized, and a path equal to one already listed is dropped, so the first
    // position wins.
    auto add = [&](fs::path p) {
        p = p.lexically_normal();
        for (const auto& q : paths)
            if (q == p) return;
        paths.push_back(std::move(p));
    };
    // OVT_LOG_PATH comes first, and only when it is valid UTF-8 and not blank after trimming.
    if (auto v = platform::env::get("OVT_LOG_PATH"); v && text::is_valid_utf8(*v)) {
        const std::string trimmed = text::trim(*v);
        if (!trimmed.empty()) add(fs::path(trimmed));
    }
    if (auto v = platform::env::get("XDG_DATA_HOME")) add(fs::path(*v) / "OrvantaHub" / "ovt.log");
    if (auto v = platform::env::get("HOME")) add(fs::path(*v) / ".local" / "share" / "OrvantaHub" / "ovt.log");
    add(temp_folder() / "ovt.log");
    return paths;
}

// The first candidate that exists is returned, and a dangling symlink counts because
// `symlink_status` does not follow it. Otherwise the first candidate is returned; the list is
// never empty because the temp path is always added.
fs::path active_log_path() {
    const auto paths = resolve_log_paths();
    for (const auto& p : paths) {
        std::error_code ec;
        if (fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec) return p;
    }
    return paths.front();
}

void log_startup_event(std::string_view message) {
    try {
        const auto now = std::chrono::system_clock::now();
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
        std::string line = format_log_line(secs, elapsed_ms(), message);
        line.push_back('\n');
        bool written = false;
        // The line goes to every candidate, not just one. `append_line` comes before `||`, so a
        // success on an earlier path does not skip the later ones.
        for (const auto& path : resolve_log_paths()) written = append_line(path, line) || written;
        // stderr gets the line only when no file took it.
        if (!written) std::fwrite(line.data(), 1, line.size(), stderr);
    } catch (...) {
        // The logger never fails toward its caller.
    }
}

}  // namespace ovt::log
