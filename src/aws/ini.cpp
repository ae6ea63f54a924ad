/*
 * Parses and edits INI text line by line so that untouched bytes survive. File keeps the raw text,
 * a vector of classified lines (body, line ending, kind, name, value) and the sections derived
 * from them. reparse splits and classifies the text. Each edit changes lines_ and then calls
 * rebuild, which joins bodies and endings back into text_ and reparses so that sections_ stays in
 * step. read_text_file loads a file, and write_file_atomic puts edited text in place through a
 * temporary file and a rename.
 */
#include "aws/ini.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ovt::aws::ini {

namespace fs = std::filesystem;

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
    // Strips blanks plus \r, \f and \v but not \n, since reparse has already split on it.
    while (!s.empty() && (is_blank(s.front()) || s.front() == '\r' || s.front() == '\f' || s.front() == '\v'))
        s.remove_prefix(1);
    while (!s.empty() && (is_blank(s.back()) || s.back() == '\r' || s.back() == '\f' || s.back() == '\v'))
        s.remove_suffix(1);
    return s;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Null unless a test installs a hook; write_file_atomic calls it at most once per write.
void (*g_write_interrupt)() = nullptr;

}  // namespace

std::optional<std::string> Section::get(std::string_view key) const {
    // reparse already stored keys lower-cased, so only the looked-up name needs lowering; the
    // first match wins, so a later duplicate "Region" in the same section is never returned.
    const std::string k = lower(key);
    for (const auto& [name, value] : keys)
        if (name == k) return value;
    return std::nullopt;
}

bool is_safe_value(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

Result<File> File::parse(std::string text, std::string_view label) {
    File f;
    f.text_ = std::move(text);
    if (auto st = f.reparse(label); !st) return fail(st.error());
    return f;
}

Status File::reparse(std::string_view label) {
    lines_.clear();
    sections_.clear();
    std::string_view rest = text_;
    while (!rest.empty()) {
        Line line;
        // Splits on \n only and moves a trailing \r into eol, so CRLF text round-trips. A final
        // line without a newline gets an empty eol, and text ending in \n adds no empty last line
        // because the loop stops once rest is empty.
        const auto nl = rest.find('\n');
        std::string_view body = rest.substr(0, nl);
        if (nl == std::string_view::npos) {
            rest = {};
        } else {
            rest.remove_prefix(nl + 1);
            line.eol = "\n";
            if (body.ends_with('\r')) {
                body.remove_suffix(1);
                line.eol = "\r\n";
            }
        }
        line.body = std::string(body);
        lines_.push_back(std::move(line));
    }

    bool have_section = false;
    bool have_key = false;  // a key line in the current section, for continuations
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        Line& line = lines_[i];
        const std::string_view t = trim(line.body);
        if (t.empty()) {
            line.kind = Kind::Blank;
            continue;
        }
        if (t.front() == '#' || t.front() == ';') {
            line.kind = Kind::Comment;
            continue;
        }
        // Comments are tested first, so an indented comment stays a comment. An indented line
        // continues a value only after a key in the current section; otherwise it is read as a
        // header or key of its own.
        if (is_blank(line.body.front()) && have_key) {
            line.kind = Kind::Continuation;
            continue;
        }
        if (t.front() == '[') {
            const auto close = t.rfind(']');
            // The last ] closes the name, so "[a]b]" names the section "a]b" and any text after it
            // is ignored; close == 1 is the empty "[]".
            if (close == std::string_view::npos || close == 1)
                return fail(fmt::format("{}: line {}: a section header needs a name between [ and ]", label, i + 1));
            line.kind = Kind::Header;
            line.name = std::string(t.substr(1, close - 1));
            sections_.push_back(Section{line.name, {}});
            have_section = true;
            have_key = false;
            continue;
        }
        // The first = or : splits the line, so "key = a:b" keeps "a:b" as the value, while "a:b =
        // c" has the key "a".
        const auto delim = t.find_first_of("=:");
        if (delim == std::string_view::npos)
            return fail(fmt::format("{}: line {}: expected a [section] header or a key = value line", label, i + 1));
        const std::string_view key = trim(t.substr(0, delim));
        if (key.empty()) return fail(fmt::format("{}: line {}: a key = value line needs a key", label, i + 1));
        line.name = lower(key);
        line.value = std::string(trim(t.substr(delim + 1)));
        // Keys before any header are kept as Loose lines so they round-trip, but they belong to no
        // section.
        if (!have_section) {
            line.kind = Kind::Loose;
            continue;
        }
        line.kind = Kind::Key;
        sections_.back().keys.emplace_back(line.name, line.value);
        have_key = true;
    }
    return {};
}

void File::rebuild() {
    std::string out;
    for (const auto& l : lines_) {
        out += l.body;
        out += l.eol;
    }
    text_ = std::move(out);
    (void)reparse("");  // edits only ever produce lines of known forms
}

const Section* File::find(std::string_view name) const {
    for (const auto& s : sections_)
        if (s.name == name) return &s;
    return nullptr;
}

std::optional<std::pair<std::size_t, std::size_t>> File::range_of(std::string_view name, std::size_t from) const {
    for (std::size_t i = from; i < lines_.size(); ++i) {
        if (lines_[i].kind != Kind::Header || lines_[i].name != name) continue;
        std::size_t end = i + 1;
        while (end < lines_.size() && lines_[end].kind != Kind::Header) ++end;
        return std::pair{i, end};
    }
    return std::nullopt;
}

std::string File::default_eol() const {
    // The first line ending found sets the style for new lines, so a CRLF file gets CRLF lines;
    // text with no ending at all uses \n.
    for (const auto& l : lines_)
        if (!l.eol.empty()) return l.eol;
    return "\n";
}

void File::set(std::string_view section, std::string_view key, std::string_view value) {
    const std::string eol = default_eol();
    const std::string k = lower(key);
    Line entry;
    entry.body = fmt::format("{}={}", key, value);
    entry.eol = eol;

    const auto range = range_of(section);
    if (!range) {
        // An unterminated last line first gets an ending, or the new header would be glued onto
        // it; a non-blank last line is also followed by one blank line.
        if (!lines_.empty() && lines_.back().eol.empty()) lines_.back().eol = eol;
        if (!lines_.empty() && !trim(lines_.back().body).empty()) lines_.push_back(Line{"", eol});
        lines_.push_back(Line{fmt::format("[{}]", section), eol});
        lines_.push_back(std::move(entry));
        rebuild();
        return;
    }
    auto [begin, end] = *range;
    std::size_t last_key = begin;
    for (std::size_t i = begin + 1; i < end; ++i) {
        if (lines_[i].kind == Kind::Key && lines_[i].name == k) {
            // The replaced line keeps its own ending, so replacing an unterminated final line
            // leaves it unterminated.
            entry.eol = lines_[i].eol.empty() ? "" : lines_[i].eol;
            lines_[i] = std::move(entry);
            // The old value's continuation lines go with it.
            std::size_t j = i + 1;
            while (j < end && lines_[j].kind == Kind::Continuation) ++j;
            lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i + 1), lines_.begin() + static_cast<std::ptrdiff_t>(j));
            rebuild();
            return;
        }
        // last_key follows the last key or continuation, so a new key lands after the existing
        // keys and before trailing blank or comment lines. In a section with no keys it goes right
        // after the header.
        if (lines_[i].kind == Kind::Key || lines_[i].kind == Kind::Continuation) last_key = i;
    }
    if (lines_[last_key].eol.empty()) lines_[last_key].eol = eol;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(last_key + 1), std::move(entry));
    rebuild();
}

void File::ensure_section(std::string_view name) {
    if (range_of(name)) return;
    const std::string eol = default_eol();
    if (!lines_.empty() && lines_.back().eol.empty()) lines_.back().eol = eol;
    lines_.push_back(Line{fmt::format("[{}]", name), eol});
    rebuild();
}

void File::remove_sections(std::string_view name) {
    std::size_t from = 0;
    bool changed = false;
    while (auto range = range_of(name, from)) {
        auto [begin, end] = *range;
        // Blank and comment lines at the end of the section stay: they most
        // likely belong to the section that follows.
        std::size_t stop = begin + 1;
        for (std::size_t i = begin + 1; i < end; ++i)
            if (lines_[i].kind == Kind::Key || lines_[i].kind == Kind::Continuation || lines_[i].kind == Kind::Loose)
                stop = i + 1;
        // In the file's last section everything up to the end goes, trailing comments included,
        // since no section follows to claim them.
        if (end == lines_.size()) stop = end;
        // One blank line that separated the section from the one before goes with it.
        if (begin > 0 && lines_[begin - 1].kind == Kind::Blank && (stop == lines_.size() || lines_[stop].kind == Kind::Blank))
            --begin;
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(begin), lines_.begin() + static_cast<std::ptrdiff_t>(stop));
        // The next search starts at begin because the erase shifted the later lines down. Their
        // kinds stay valid, so rebuild can wait until every match is gone.
        from = begin;
        changed = true;
    }
    if (changed) rebuild();
}

Result<std::optional<std::string>> read_text_file(const fs::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        // A missing file gives an empty optional; any other open failure is an error.
        if (errno == ENOENT) return std::optional<std::string>{};
        return fail(fmt::format("{}: {}", path.string(), std::strerror(errno)));
    }
    std::string text;
    char buf[8192];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    const bool bad = std::ferror(f);
    // errno is saved before fclose can overwrite it.
    const int err = errno;
    std::fclose(f);
    if (bad) return fail(fmt::format("{}: {}", path.string(), std::strerror(err)));
    return std::optional<std::string>{std::move(text)};
}

Status write_file_atomic(const fs::path& path, std::string_view text, fs::perms mode) {
    fs::path target = path;
    std::error_code ec;
    // Resolving the link makes rename replace the file it points to rather than the link itself;
    // if resolving fails, the link path is used.
    if (fs::is_symlink(target, ec)) {
        const fs::path resolved = fs::weakly_canonical(target, ec);
        if (!ec) target = resolved;
    }
    // The temporary file is created in the target's folder, so rename stays on one file system;
    // mkstemp fills in the XXXXXX with a unique name.
    std::string tmpl = (target.parent_path() / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return fail(fmt::format("{}: {}", target.string(), std::strerror(errno)));
    auto give_up = [&](int err) -> Status {
        ::close(fd);
        ::unlink(tmpl.c_str());
        return fail(fmt::format("{}: {}", target.string(), std::strerror(err)));
    };
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return give_up(errno);
    std::size_t done = 0;
    const std::size_t half = text.size() / 2;
    bool interrupted = false;
    while (done < text.size()) {
        std::size_t chunk = text.size() - done;
        // Until the hook has had its chance, writes stop at the halfway point: 10 bytes go out as
        // 5 then 5. Short writes simply loop for the remainder.
        if (!interrupted && done < half) chunk = half - done;
        if (chunk == 0) chunk = text.size() - done;
        const ssize_t n = ::write(fd, text.data() + done, chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return give_up(errno);
        }
        done += static_cast<std::size_t>(n);
        // The hook fires once, after at least half the text is written. Without a hook,
        // interrupted stays false, and the halfway cap costs one extra write at most.
        if (!interrupted && done >= half && g_write_interrupt) {
            interrupted = true;
            g_write_interrupt();
        }
    }
    // fsync runs before the rename so that the renamed file already holds the full text. Every
    // failure before the rename removes the temporary file and leaves the target as it was.
    if (::fsync(fd) != 0) return give_up(errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmpl.c_str());
        return fail(fmt::format("{}: {}", target.string(), std::strerror(err)));
    }
    if (::rename(tmpl.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmpl.c_str());
        return fail(fmt::format("{}: {}", target.string(), std::strerror(err)));
    }
    return {};
}

namespace detail {
// The hook is a single global shared by every write in the process; passing nullptr removes it.
void set_write_interrupt_for_tests(void (*hook)()) { g_write_interrupt = hook; }
}  // namespace detail

}  // namespace ovt::aws::ini
