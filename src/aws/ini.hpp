#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.hpp"

// The INI layout of the AWS shared config and credentials files, read as the
// AWS tools read it (values raw, key names without ASCII case, "=" or ":"
// between key and value, "#" and ";" comment lines, indented lines continue
// the key above) and edited line by line, so that every line an edit does not
// touch stays byte for byte.
namespace ovt::aws::ini {

struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys;  // key lower-cased, value trimmed, in file order

    // The first value of the key (compared without ASCII case).
    std::optional<std::string> get(std::string_view key) const;
    bool has(std::string_view key) const { return get(key).has_value(); }
};

class File {
public:
    File() = default;
    // Fails with "<label>: line <n>: ..." for a line that is none of the forms above.
    static Result<File> parse(std::string text, std::string_view label);

    // Sections in file order; keys before the first header are left out.
    const std::vector<Section>& sections() const { return sections_; }
    // The first section with exactly that name.
    const Section* find(std::string_view name) const;

    // Sets the key in the first section of that name (appending the key, or the
    // section at the end of the file, when missing) as one line "key=value".
    void set(std::string_view section, std::string_view key, std::string_view value);
    // Removes every section of that name with its key lines.
    void remove_sections(std::string_view name);
    // Appends an empty section when none of that name exists.
    void ensure_section(std::string_view name);

    const std::string& text() const { return text_; }

private:
    enum class Kind { Blank, Comment, Header, Key, Continuation, Loose };
    struct Line {
        std::string body;  // without its line ending
        std::string eol;   // "\n", "\r\n" or "" for a last line without one
        Kind kind = Kind::Blank;
        std::string name;  // header: section name; key: key lower-cased
        std::string value;
    };

    Status reparse(std::string_view label);
    void rebuild();
    // Index range [header, end) of the lines of the first section with that name.
    std::optional<std::pair<std::size_t, std::size_t>> range_of(std::string_view name, std::size_t from = 0) const;
    std::string default_eol() const;

    std::string text_;
    std::vector<Line> lines_;
    std::vector<Section> sections_;
};

// True when the text holds no control character (line breaks included).
bool is_safe_value(std::string_view text);

// The file's text, or nothing when no file is there.
Result<std::optional<std::string>> read_text_file(const std::filesystem::path& path);

// Writes the text to a temporary file beside the target (following a symlink
// to its target), with the given mode, flushes it and renames it over the
// target; on any failure the old file is left as it was.
Status write_file_atomic(const std::filesystem::path& path, std::string_view text, std::filesystem::perms mode);

namespace detail {
// Called once half of the temporary file is written (tests simulate a crash there).
void set_write_interrupt_for_tests(void (*hook)());
}  // namespace detail

}  // namespace ovt::aws::ini
