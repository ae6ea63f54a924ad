#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Unicode-aware text helpers. Texts are UTF-8; "characters" are Unicode scalar
// values. Invalid UTF-8 bytes decode as U+FFFD, one per byte.
namespace ovt::text {

bool is_whitespace(char32_t c);          // Unicode White_Space property
bool is_upper(char32_t c);               // Unicode Uppercase property

std::u32string decode_utf8(std::string_view s);
std::string encode_utf8(std::u32string_view s);
void append_utf8(std::string& out, char32_t c);
bool is_valid_utf8(std::string_view s);
// The text with each invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(const std::string& s);
// Length of the well-formed UTF-8 sequence at s[0] (1 to 4), or 0 when it is not one.
std::size_t utf8_sequence_length(const unsigned char* s, std::size_t avail);

std::size_t char_count(std::string_view s);
// The first n characters (never cuts a multi-byte character).
std::string take_chars(std::string_view s, std::size_t n);
// The last n characters.
std::string last_chars(std::string_view s, std::size_t n);

// Trims Unicode white space at both ends.
std::string trim(std::string_view s);
std::string_view trim_view(std::string_view s);
bool contains_whitespace(std::string_view s);
// Splits at runs of Unicode white space, dropping empty pieces.
std::vector<std::string> split_whitespace(std::string_view s);

// Folds only A-Z / a-z; every other byte is unchanged.
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);
// Full Unicode case mapping (may change the length).
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);

bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);
bool contains(std::string_view s, std::string_view needle);
std::vector<std::string> split(std::string_view s, char sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
std::string replace_all(std::string s, std::string_view from, std::string_view to);
// %XX escapes decoded (a malformed escape stays as written); "+" becomes a
// blank when asked (form and query encoding). The result may not be UTF-8.
std::string percent_decode(std::string_view s, bool plus_as_space = false);

}  // namespace ovt::text
