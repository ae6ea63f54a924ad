/*
 * Works on UTF-8 text one Unicode scalar value at a time through the private decoder next_char.
 * Counting, cutting, trimming, splitting and validity checks all share that decoder, so each bad
 * byte counts as one U+FFFD character everywhere. White-space and case properties and full case
 * mapping come from ICU, while the ascii_ helpers change only the bytes A-Z and a-z. The remaining
 * helpers split, join, replace and percent-decode plain byte strings.
 */
#include "util/text.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

namespace ovt::text {

bool is_whitespace(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

bool is_upper(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE); }

namespace {

// Decodes one character at s[i]; advances i. Returns U+FFFD for a bad byte.
char32_t next_char(std::string_view s, std::size_t& i) {
    // The caller must keep i < s.size(). The lead byte's high bits pick the length: 110xxxxx means
    // two bytes, 1110xxxx three, 11110xxx four. Its low bits start the code point.
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len = 0;
    char32_t cp = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        // A stray continuation byte or a byte F8-FF as lead is invalid. Only that one byte is
        // consumed, so decoding resumes at the next byte.
        ++i;
        return 0xFFFD;
    }
    if (i + len > s.size()) {
        // A sequence cut short by the end of text also consumes only its lead byte. The leftover
        // continuation bytes then each decode to their own U+FFFD.
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms decode below the minimum for their length and are refused; C0 80, for
    // example, gives 0 with len 2. Surrogates and values above U+10FFFF are refused too.
    const bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += len;
    return cp;
}

}  // namespace

std::size_t utf8_sequence_length(const unsigned char* s, std::size_t avail) {
    if (avail == 0) return 0;
    const unsigned char c = s[0];
    if (c < 0x80) return 1;
    auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        return i < avail && s[i] >= lo && s[i] <= hi;
    };
    // Works from byte ranges rather than decoding. The second byte's range narrows after E0
    // (A0-BF, no overlongs), ED (80-9F, no surrogates), F0 (90-BF) and F4 (80-8F, nothing above
    // U+10FFFF). C0, C1 and F5-FF fall through to 0.
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
    if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
    if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
    if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
    if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    return 0;
}

void append_utf8(std::string& out, char32_t c) {
    // Encodes by range without any check, so a surrogate or a value above U+10FFFF is written as
    // given.
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::u32string decode_utf8(std::string_view s) {
    std::u32string out;
    // Each byte yields at most one character, so s.size() is an upper bound on the output.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) out.push_back(next_char(s, i));
    return out;
}

std::string encode_utf8(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) append_utf8(out, c);
    return out;
}

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t start = i;
        const char32_t c = next_char(s, i);
        // next_char returns U+FFFD both for an error and for a real encoded U+FFFD. A real one has
        // consumed its three bytes EF BF BD, while an error always consumes exactly one byte.
        if (c == 0xFFFD && !(i - start == 3 && s.substr(start, 3) == "\xEF\xBF\xBD")) return false;
    }
    return true;
}

// Valid text comes back unchanged. Otherwise the decode-encode round trip writes one U+FFFD per
// bad byte.
std::string lossy_utf8(const std::string& s) { return is_valid_utf8(s) ? s : encode_utf8(decode_utf8(s)); }

std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) next_char(s, i);
    return n;
}

std::string take_chars(std::string_view s, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t k = 0; k < n && i < s.size(); ++k) next_char(s, i);
    return std::string(s.substr(0, i));
}

std::string last_chars(std::string_view s, std::size_t n) {
    const std::size_t total = char_count(s);
    // When n covers every character, the whole text is returned. Otherwise total - n characters
    // are skipped from the front, so the text is walked twice.
    if (n >= total) return std::string(s);
    std::size_t i = 0;
    for (std::size_t k = 0; k < total - n; ++k) next_char(s, i);
    return std::string(s.substr(i));
}

std::string_view trim_view(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t next = begin;
        // next is a scratch copy of begin, so begin moves only past characters that really are
        // white space.
        if (!is_whitespace(next_char(s, next))) break;
        begin = next;
    }
    std::size_t end = begin;
    for (std::size_t i = begin; i < s.size();) {
        // end records the byte just past the latest non-white character, so trailing white space
        // of any byte length is dropped. An all-white text leaves begin at the end and returns an
        // empty view.
        if (!is_whitespace(next_char(s, i))) end = i;
    }
    return s.substr(begin, end - begin);
}

std::string trim(std::string_view s) { return std::string(trim_view(s)); }

bool contains_whitespace(std::string_view s) {
    for (std::size_t i = 0; i < s.size();)
        if (is_whitespace(next_char(s, i))) return true;
    return false;
}

std::vector<std::string> split_whitespace(std::string_view s) {
    std::vector<std::string> parts;
    std::size_t piece = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t start = i;
        if (is_whitespace(next_char(s, i))) {
            // A piece runs from piece to the start of a white character. Adjacent white characters
            // make empty pieces, which start > piece skips, so "a  b" gives {"a", "b"}.
            if (start > piece) parts.emplace_back(s.substr(piece, start - piece));
            piece = i;
        }
    }
    // Adds the final piece when the text does not end in white space.
    if (s.size() > piece) parts.emplace_back(s.substr(piece));
    return parts;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

namespace {

std::string icu_case(std::string_view s, bool upper) {
    // The root locale keeps the result independent of the user's language settings. Full mapping
    // can change the length: the German sharp s uppercases to "SS".
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    if (upper)
        u.toUpper(icu::Locale::getRoot());
    else
        u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

}  // namespace

std::string to_lower(std::string_view s) { return icu_case(s, false); }
std::string to_upper(std::string_view s) { return icu_case(s, true); }

bool starts_with(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }
bool contains(std::string_view s, std::string_view needle) { return s.find(needle) != std::string_view::npos; }

std::vector<std::string> split(std::string_view s, char sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == sep) {
            // Empty pieces are kept: "a,,b" gives three parts, and an empty text gives one empty
            // part.
            parts.emplace_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out.append(sep);
        out.append(parts[i]);
    }
    return out;
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    // An empty needle would match at every position without end, so the text is returned
    // unchanged.
    if (from.empty()) return s;
    std::size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        // The search restarts after the inserted text, so a replacement that contains from is not
        // replaced again: "a" to "aa" on "aa" gives "aaaa".
        pos += to.size();
    }
    return s;
}

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string percent_decode(std::string_view s, bool plus_as_space) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        // i + 2 < s.size() ensures both hex digits exist. A "%" near the end or before a non-hex
        // digit is copied literally, so "%4" stays "%4".
        if (c == '%' && i + 2 < s.size()) {
            const int hi = hex_digit(s[i + 1]);
            const int lo = hex_digit(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // The decoded byte goes out raw, so "%C3%A9" yields two bytes.
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(plus_as_space && c == '+' ? ' ' : c);
    }
    return out;
}

}  // namespace ovt::text
