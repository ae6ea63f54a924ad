/*
 * Formats Unix seconds as UTC text and reads RFC 3339 and RFC 1123 timestamps with the date
 * library's stream parser. parse_with is the shared core: it parses in the classic locale and
 * fails unless the whole text was consumed. The public parsers normalise separators and choose
 * which patterns to try, converting the millisecond result to seconds where needed.
 */
#include "util/time.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <date/date.h>
#pragma GCC diagnostic pop

#include <locale>
#include <sstream>

#include "util/text.hpp"

namespace ovt::timefmt {

namespace {

using namespace std::chrono;

std::optional<std::int64_t> parse_with(std::string_view text, const char* pattern, bool with_offset) {
    // The classic locale keeps day and month names in English whatever the user's locale. The
    // millisecond time point lets %S read a fractional second.
    std::istringstream in{std::string(text)};
    in.imbue(std::locale::classic());
    date::sys_time<milliseconds> tp;
    if (with_offset) {
        minutes offset{0};
        in >> date::parse(pattern, tp, offset);
        if (in.fail()) return std::nullopt;  // date::parse already applied the offset
    } else {
        in >> date::parse(pattern, tp);
        if (in.fail()) return std::nullopt;
    }
    in.peek();
    // peek reaches end of file only when no characters remain, so any trailing text fails.
    if (!in.eof()) return std::nullopt;
    return tp.time_since_epoch().count();
}

}  // namespace

std::string format_utc(std::int64_t unix_seconds, std::string_view pattern) {
    const date::sys_seconds tp{seconds{unix_seconds}};
    return date::format(std::string(pattern).c_str(), tp);
}

std::string rfc3339(std::int64_t unix_seconds) { return format_utc(unix_seconds, "%Y-%m-%dT%H:%M:%SZ"); }

std::string rfc1123(std::int64_t unix_seconds) { return format_utc(unix_seconds, "%a, %d %b %Y %H:%M:%S GMT"); }

std::optional<std::int64_t> parse_rfc3339_millis(std::string_view raw) {
    const std::string t = text::trim(raw);
    // A ten-character text is taken as a bare date and read as midnight UTC.
    if (t.size() == 10) return parse_with(t, "%Y-%m-%d", false);
    if (t.ends_with('Z') || t.ends_with('z')) {
        std::string body = t.substr(0, t.size() - 1);
        // A lowercase t or a blank between date and time becomes T, so "2026-03-01 08:15:02z"
        // parses as UTC.
        for (char& c : body)
            if (c == 't' || c == ' ') c = 'T';
        return parse_with(body, "%Y-%m-%dT%H:%M:%S", false);
    }
    std::string body = t;
    // Only the first 11 characters are normalised, which covers the date and its separator and
    // leaves the rest of the text as written.
    for (std::size_t i = 0; i < body.size() && i < 11; ++i)
        if (body[i] == 't' || body[i] == ' ') body[i] = 'T';
    // A form with an offset such as +02:00 is tried first. Without an offset, the time is read as
    // UTC.
    if (auto v = parse_with(body, "%Y-%m-%dT%H:%M:%S%Ez", true)) return v;
    return parse_with(body, "%Y-%m-%dT%H:%M:%S", false);
}

std::optional<std::int64_t> parse_rfc3339(std::string_view text) {
    auto ms = parse_rfc3339_millis(text);
    if (!ms) return std::nullopt;
    std::int64_t v = *ms;
    // Rounds toward negative infinity for instants before 1970: -1500 ms gives -2 s, while 1500 ms
    // gives 1 s.
    return v >= 0 ? v / 1000 : -((-v + 999) / 1000);
}

std::optional<std::int64_t> parse_rfc1123(std::string_view raw) {
    auto ms = parse_with(text::trim(raw), "%a, %d %b %Y %H:%M:%S GMT", false);
    if (!ms) return std::nullopt;
    return *ms / 1000;
}

}  // namespace ovt::timefmt
