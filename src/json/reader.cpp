/*
 * Reads JSON text strictly through TextReader, which walks a string_view with a byte offset pos_
 * and records every failure in error_ through fail(). fail() turns a byte offset into a 1-based
 * line and column. The recursive value<Build> either builds an nlohmann tree or only checks the
 * syntax. The pull-style begin_object/next_key and begin_array/next_element serve typed readers,
 * and both styles share the nesting budget_: each opening bracket takes one through enter() and
 * each closing bracket gives it back. The error helpers at the end place Data errors at mark_ (set
 * by peek), key_start_ or the closing brace.
 */
#include "json/reader.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <fmt/format.h>

#include "json/writer.hpp"
#include "util/decimal_text.hpp"
#include "util/numbers.hpp"
#include "util/text.hpp"

namespace ovt::json {

namespace {

// Bytes that end the plain run of a string: quote, backslash, control
// characters and the lead bytes of multi-byte UTF-8.
constexpr std::array<bool, 256> kStringStop = [] {
    // Marks every byte that the plain-run loop in string_token must stop on: controls below 0x20,
    // all bytes from 0x80 up (checked as UTF-8 sequences there), the quote and the backslash.
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = true;
    for (int c = 0x80; c < 0x100; ++c) t[c] = true;
    t['"'] = true;
    t['\\'] = true;
    return t;
}();


// Encodes a code point as 1 to 4 UTF-8 bytes by its range. For example, 0xE9 is below 0x800, so it
// gives 0xC0|(0xE9>>6) = 0xC3 and then 0x80|(0xE9&0x3F) = 0xA9. Surrogates never reach here,
// because string_token rejects lone ones and combines pairs first.
void append_code_point(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Names a tree value in the same words that describe_number and describe_string use for text.
// Errors read the same whether the input was a tree or a text.
template <class J>
std::string describe_tree(const J& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return v.template get<bool>() ? "boolean `true`" : "boolean `false`";
        case nlohmann::json::value_t::number_integer: return fmt::format("integer `{}`", v.template get<std::int64_t>());
        case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", v.template get<std::uint64_t>());
        case nlohmann::json::value_t::number_float: return fmt::format("floating point `{}`", num::format_float(v.template get<double>()));
        case nlohmann::json::value_t::string: return describe_string(v.template get_ref<const std::string&>());
        case nlohmann::json::value_t::array: return "sequence";
        case nlohmann::json::value_t::object: return "map";
        default: return "value";
    }
}

}  // namespace

// A line of 0 means the value came from a tree, so there is no position to add.
std::string ReadError::text() const {
    if (line == 0) return message;
    return fmt::format("{} at line {} column {}", message, line, column);
}

std::string ReadError::text_with_path() const {
    if (path.empty()) return text();
    return fmt::format("{}: {}", path, text());
}

std::string describe_string(std::string_view s) {
    std::string out = "string ";
    append_string(out, s);
    return out;
}

std::string describe_number(const Number& n) {
    switch (n.type) {
        case Number::Type::Uint: return fmt::format("integer `{}`", n.u);
        case Number::Type::Int: return fmt::format("integer `{}`", n.i);
        case Number::Type::Float: return fmt::format("floating point `{}`", num::format_float(n.d));
        case Number::Type::BigInt: break;
    }
    return fmt::format("number `{}`", n.token);
}

std::string describe_value(const nlohmann::json& v) { return describe_tree(v); }
std::string describe_value(const nlohmann::ordered_json& v) { return describe_tree(v); }

bool TextReader::fail(ErrorKind kind, std::string message, std::size_t at) {
    error_.kind = kind;
    error_.message = std::move(message);
    error_.path.clear();
    if (at > text_.size()) at = text_.size();
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < at; ++i) {
        if (text_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    error_.line = line;
    error_.column = at - line_start + 1;
    return false;
}

// Tells an early end of text apart from a byte that cannot start a value.
bool TextReader::value_syntax_error() {
    if (pos_ >= text_.size()) return syntax("EOF while parsing a value", pos_);
    return syntax("expected value", pos_);
}

// Decrements first, so with a budget of 128 the 128th open bracket reaches 0 and fails. Callers
// add one back when they consume the matching closing bracket.
bool TextReader::enter(std::size_t at) {
    if (--budget_ <= 0) return syntax("recursion limit exceeded", at);
    return true;
}

// Compares the whole word at pos_ and advances only on a match.
bool TextReader::literal(std::string_view word) {
    if (text_.compare(pos_, word.size(), word) != 0) {
        // Point at the first byte that differs (or the end).
        std::size_t i = 0;
        while (pos_ + i < text_.size() && i < word.size() && text_[pos_ + i] == word[i]) ++i;
        // A prefix that runs into the end of text, such as "tru", is reported as EOF at the end.
        // "trux" is instead an invalid literal at the 'x'.
        if (pos_ + i >= text_.size()) return syntax("EOF while parsing a value", text_.size());
        return syntax("invalid literal", pos_ + i);
    }
    pos_ += word.size();
    return true;
}

// Accumulates four hex digits most significant first, so "00e9" gives 0xE9. An early end or a
// non-hex digit fails at that byte.
bool TextReader::hex4(std::size_t at, unsigned& out) {
    out = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        if (at + i >= text_.size()) return syntax("EOF while parsing a string", text_.size());
        char c = text_[at + i];
        unsigned d;
        if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
        else return syntax("invalid escape", at + i);
        out = out * 16 + d;
    }
    return true;
}

// Expects pos_ on the opening quote. Without escapes, `view` points straight into text_ and
// nothing is copied. After the first backslash everything is decoded into `buf` and `view` points
// at buf, so it stays valid only until buf is next reused. On success pos_ ends just past the
// closing quote.
bool TextReader::string_token(std::string_view& view, std::string& buf) {
    const std::size_t n = text_.size();
    const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
    std::size_t i = pos_ + 1;  // after the opening quote
    const std::size_t begin = i;
    bool escaped = false;
    for (;;) {
        std::size_t run = i;
        while (i < n && !kStringStop[bytes[i]]) ++i;
        // In escaped mode each plain run is copied as well, because buf must hold the whole
        // decoded string.
        if (escaped) buf.append(text_.data() + run, i - run);
        if (i >= n) return syntax("EOF while parsing a string", n);
        unsigned char c = bytes[i];
        if (c == '"') {
            if (!escaped) {
                view = text_.substr(begin, i - begin);
            } else {
                view = buf;
            }
            pos_ = i + 1;
            return true;
        }
        if (c >= 0x80) {
            // Multi-byte sequences are validated as one unit; a length of 0 marks invalid UTF-8 at
            // their first byte.
            std::size_t len = text::utf8_sequence_length(bytes + i, n - i);
            if (len == 0) return syntax("invalid UTF-8 in string", i);
            if (escaped) buf.append(text_.data() + i, len);
            i += len;
            continue;
        }
        if (c < 0x20) return syntax("control character (\\u0000-\\u001F) found while parsing a string", i);
        // A backslash: from here on the text is decoded into buf.
        if (!escaped) {
            escaped = true;
            // The bytes before the first backslash hold no escapes, so they are copied verbatim to
            // seed buf.
            buf.assign(text_.data() + begin, i - begin);
        }
        if (i + 1 >= n) return syntax("EOF while parsing a string", n);
        char e = text_[i + 1];
        switch (e) {
            case '"': buf += '"'; break;
            case '\\': buf += '\\'; break;
            case '/': buf += '/'; break;
            case 'b': buf += '\b'; break;
            case 'f': buf += '\f'; break;
            case 'n': buf += '\n'; break;
            case 'r': buf += '\r'; break;
            case 't': buf += '\t'; break;
            case 'u': {
                unsigned cp;
                if (!hex4(i + 2, cp)) return false;
                std::size_t next = i + 6;
                // A trailing surrogate with no leading one before it is refused, and the error
                // points at its backslash.
                if (cp >= 0xDC00 && cp <= 0xDFFF) return syntax("lone trailing surrogate in hex escape", i);
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (next + 1 >= n || text_[next] != '\\' || text_[next + 1] != 'u') {
                        if (next >= n) return syntax("EOF while parsing a string", n);
                        return syntax("lone leading surrogate in hex escape", i);
                    }
                    unsigned lo;
                    if (!hex4(next + 2, lo)) return false;
                    if (lo < 0xDC00 || lo > 0xDFFF) return syntax("lone leading surrogate in hex escape", i);
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    next += 6;
                }
                append_code_point(buf, cp);
                // Jumps past the 6 or 12 escape bytes; the continue skips the common i += 2 below.
                i = next;
                continue;
            }
            default: return syntax("invalid escape", i + 1);
        }
        i += 2;
    }
}

// Checks the number grammar: an optional minus, no leading zero before more digits, and at least
// one digit after '.' and after the exponent mark. The integer part is also accumulated into an
// unsigned 64-bit magnitude. The token stays a view into text_ and pos_ moves past it.
bool TextReader::number_token(Number& out) {
    const std::size_t n = text_.size();
    const std::size_t start = pos_;
    std::size_t i = pos_;
    bool neg = false;
    if (text_[i] == '-') {
        neg = true;
        ++i;
    }
    auto digit = [&](std::size_t k) { return k < n && text_[k] >= '0' && text_[k] <= '9'; };
    if (!digit(i)) {
        if (i >= n) return syntax("EOF while parsing a value", n);
        return syntax("invalid number", i);
    }
    std::uint64_t mag = 0;
    bool overflow = false;
    if (text_[i] == '0') {
        ++i;
        if (digit(i)) return syntax("invalid number", i);
    } else {
        while (digit(i)) {
            auto d = static_cast<std::uint64_t>(text_[i] - '0');
            // Flags the digit that would push mag past UINT64_MAX. With mag 1844674407370955161,
            // the digit 5 still fits and gives UINT64_MAX, but 6 overflows. After an overflow, mag
            // stops changing while the digits are still scanned.
            if (mag > (UINT64_MAX - d) / 10) overflow = true;
            else mag = mag * 10 + d;
            ++i;
        }
    }
    bool is_float = false;
    if (i < n && text_[i] == '.') {
        is_float = true;
        ++i;
        if (!digit(i)) {
            if (i >= n) return syntax("EOF while parsing a value", n);
            return syntax("invalid number", i);
        }
        while (digit(i)) ++i;
    }
    if (i < n && (text_[i] == 'e' || text_[i] == 'E')) {
        is_float = true;
        ++i;
        if (i < n && (text_[i] == '+' || text_[i] == '-')) ++i;
        if (!digit(i)) {
            if (i >= n) return syntax("EOF while parsing a value", n);
            return syntax("invalid number", i);
        }
        while (digit(i)) ++i;
    }
    out.token = text_.substr(start, i - start);
    pos_ = i;
    if (!is_float) {
        if (overflow) {
            out.type = Number::Type::BigInt;
        } else if (!neg) {
            out.type = Number::Type::Uint;
            out.u = mag;
            // d is filled for integers too, so the f64 reader can take any integer form.
            out.d = static_cast<double>(mag);
        } else if (mag <= static_cast<std::uint64_t>(INT64_MAX) + 1) {  // -0 included
            out.type = Number::Type::Int;
            // Negating 2^63 as int64 would overflow, so INT64_MIN is assigned directly.
            out.i = mag == static_cast<std::uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<std::int64_t>(mag);
            out.d = static_cast<double>(out.i);
        } else {
            out.type = Number::Type::BigInt;
        }
        return true;
    }
    out.type = Number::Type::Float;
    // Only tokens with a fraction or exponent reach from_chars; it must consume the whole token.
    auto [ptr, ec] = std::from_chars(out.token.data(), out.token.data() + out.token.size(), out.d);
    // For a result out of range the fallback parse decides the outcome. Infinity becomes BigInt,
    // which value<true> and the codecs refuse. A failed fallback parse gives 0.0.
    if (ec == std::errc::result_out_of_range) {
        // Tiny magnitudes round to zero; huge ones are refused.
        const double v = num::parse_decimal(out.token).value_or(0.0);
        if (std::isinf(v)) {
            out.type = Number::Type::BigInt;
            return true;
        }
        out.d = v;
    } else if (ec != std::errc() || ptr != out.token.data() + out.token.size()) {
        return syntax("invalid number", start);
    }
    return true;
}

bool TextReader::read_null() { return literal("null"); }

// Chooses the literal by its first byte, which peek() has already classed as 't' or 'f'.
bool TextReader::read_bool(bool& out) {
    if (text_[pos_] == 't') {
        out = true;
        return literal("true");
    }
    out = false;
    return literal("false");
}

// Copies the view out, because it may point into scratch_, which the next string read overwrites.
bool TextReader::read_string(std::string& out) {
    std::string_view v;
    if (!string_token(v, scratch_)) return false;
    out.assign(v);
    return true;
}

bool TextReader::read_number(Number& out) { return number_token(out); }

// Expects pos_ on the '{' that peek() found; the budget is taken before the brace is consumed.
bool TextReader::begin_object() {
    if (!enter(pos_)) return false;
    ++pos_;
    return true;
}

// Lets next_key and next_element see whether they stand just after the opening bracket. A value
// always ends in a quote, a digit, a letter or a closing bracket, so an opening bracket can only
// come directly from begin_*. Returns 0 at the start of text.
char TextReader::last_significant() const {
    std::size_t b = pos_;
    while (b > 0) {
        char c = text_[b - 1];
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return c;
        --b;
    }
    return 0;
}

// The key's start is kept in key_start_ so that duplicate_field can point at it. The key view is
// valid only until the next call, which may reuse key_buf_.
bool TextReader::next_key(std::string_view& key, bool& more) {
    skip_ws();
    if (pos_ >= text_.size()) return syntax("EOF while parsing an object", pos_);
    char c = text_[pos_];
    // After '{' the first member needs no comma; after a value one is due.
    bool first = last_significant() == '{';
    if (c == '}') {
        ++pos_;
        ++budget_;
        more = false;
        return true;
    }
    if (!first) {
        if (c != ',') return syntax("expected `,` or `}`", pos_);
        ++pos_;
        skip_ws();
        if (pos_ >= text_.size()) return syntax("EOF while parsing an object", pos_);
        c = text_[pos_];
        // A comma directly followed by '}' is refused rather than taken as an empty member.
        if (c == '}') return syntax("trailing comma", pos_);
    }
    if (c != '"') return syntax("key must be a string", pos_);
    key_start_ = pos_;
    if (!string_token(key, key_buf_)) return false;
    skip_ws();
    if (pos_ >= text_.size()) return syntax("EOF while parsing an object", pos_);
    if (text_[pos_] != ':') return syntax("expected `:`", pos_);
    ++pos_;
    more = true;
    return true;
}

bool TextReader::begin_array() {
    if (!enter(pos_)) return false;
    ++pos_;
    return true;
}

// Leaves the element itself unread; the caller reads exactly one value before calling again.
bool TextReader::next_element(bool& more) {
    skip_ws();
    if (pos_ >= text_.size()) return syntax("EOF while parsing a list", pos_);
    char c = text_[pos_];
    bool first = last_significant() == '[';
    if (c == ']') {
        ++pos_;
        ++budget_;
        more = false;
        return true;
    }
    if (!first) {
        if (c != ',') return syntax("expected `,` or `]`", pos_);
        ++pos_;
        skip_ws();
        if (pos_ >= text_.size()) return syntax("EOF while parsing a list", pos_);
        if (text_[pos_] == ']') return syntax("trailing comma", pos_);
    }
    more = true;
    return true;
}

// With Build the value goes into *out; without it only the syntax is checked. So repeated keys and
// out-of-range integers fail only when building.
template <bool Build>
bool TextReader::value(nlohmann::json* out) {
    switch (peek()) {
        case ValueKind::Null:
            if (!literal("null")) return false;
            if constexpr (Build) *out = nullptr;
            return true;
        case ValueKind::Bool: {
            bool b;
            if (!read_bool(b)) return false;
            if constexpr (Build) *out = b;
            return true;
        }
        case ValueKind::String: {
            std::string_view v;
            if (!string_token(v, scratch_)) return false;
            if constexpr (Build) *out = std::string(v);
            return true;
        }
        case ValueKind::Number: {
            Number num;
            std::size_t at = pos_;
            if (!number_token(num)) return false;
            if constexpr (Build) {
                switch (num.type) {
                    case Number::Type::Uint: *out = num.u; break;
                    case Number::Type::Int: *out = num.i; break;
                    case Number::Type::Float: *out = num.d; break;
                    // The error is a Data error placed at the number's first byte, because the
                    // text itself is well formed.
                    case Number::Type::BigInt: return fail(ErrorKind::Data, "number out of range", at);
                }
            }
            return true;
        }
        case ValueKind::Array: {
            if (!enter(pos_)) return false;
            ++pos_;
            nlohmann::json::array_t* arr = nullptr;
            if constexpr (Build) {
                *out = nlohmann::json::array();
                // arr points at the array held in *out. Each element is appended before it is
                // read, so the recursive call writes into it in place.
                arr = out->get_ptr<nlohmann::json::array_t*>();
            }
            skip_ws();
            if (pos_ < text_.size() && text_[pos_] == ']') {
                ++pos_;
                ++budget_;
                return true;
            }
            for (;;) {
                if constexpr (Build) {
                    arr->emplace_back();
                    if (!value<true>(&arr->back())) return false;
                } else {
                    if (!value<false>(nullptr)) return false;
                }
                skip_ws();
                if (pos_ >= text_.size()) return syntax("EOF while parsing a list", pos_);
                char c = text_[pos_];
                if (c == ']') {
                    ++pos_;
                    ++budget_;
                    return true;
                }
                if (c != ',') return syntax("expected `,` or `]`", pos_);
                ++pos_;
                skip_ws();
                if (pos_ < text_.size() && text_[pos_] == ']') return syntax("trailing comma", pos_);
            }
        }
        case ValueKind::Object: {
            if (!enter(pos_)) return false;
            ++pos_;
            nlohmann::json::object_t* obj = nullptr;
            if constexpr (Build) {
                *out = nlohmann::json::object();
                obj = out->get_ptr<nlohmann::json::object_t*>();
            }
            skip_ws();
            if (pos_ < text_.size() && text_[pos_] == '}') {
                ++pos_;
                ++budget_;
                return true;
            }
            for (;;) {
                // The first key's white space was skipped before the empty-object check; later
                // ones after the comma.
                if (pos_ >= text_.size()) return syntax("EOF while parsing an object", pos_);
                if (text_[pos_] != '"') return syntax("key must be a string", pos_);
                std::size_t key_at = pos_;
                std::string_view key;
                if (!string_token(key, key_buf_)) return false;
                skip_ws();
                if (pos_ >= text_.size()) return syntax("EOF while parsing an object", pos_);
                if (text_[pos_] != ':') return syntax("expected `:`", pos_);
                ++pos_;
                if constexpr (Build) {
                    // Inserting the key before its value is read makes a repeat fail at the key's
                    // position, before its value is parsed.
                    auto [it, inserted] = obj->try_emplace(std::string(key));
                    if (!inserted) return fail(ErrorKind::Data, fmt::format("duplicate field `{}`", key), key_at);
                    if (!value<true>(&it->second)) return false;
                } else {
                    if (!value<false>(nullptr)) return false;
                }
                skip_ws();
                if (pos_ >= text_.size()) return syntax("EOF while parsing an object", pos_);
                char c = text_[pos_];
                if (c == '}') {
                    ++pos_;
                    ++budget_;
                    return true;
                }
                if (c != ',') return syntax("expected `,` or `}`", pos_);
                ++pos_;
                skip_ws();
                if (pos_ < text_.size() && text_[pos_] == '}') return syntax("trailing comma", pos_);
            }
        }
        case ValueKind::End:
        case ValueKind::Invalid: break;
    }
    // Reached for End and Invalid, and for no other kind.
    return value_syntax_error();
}

bool TextReader::skip_value() { return value<false>(nullptr); }

bool TextReader::parse_value(nlohmann::json& out) { return value<true>(&out); }

bool TextReader::finish() {
    skip_ws();
    if (pos_ < text_.size()) return syntax("trailing characters", pos_);
    return true;
}

// Each branch restores pos_, so naming the value does not consume it and the caller's position
// stays unchanged. An empty result means the value is malformed and the token reader has already
// set error_.
std::string TextReader::describe_next() {
    // Reads the value at mark_ without keeping it, to name it in an error.
    switch (peek()) {
        case ValueKind::Null:
        case ValueKind::Bool: {
            // A misspelt literal is a syntax error, not a value of the wrong type.
            const std::size_t save = pos_;
            const bool is_null = text_[pos_] == 'n';
            bool value = false;
            const bool ok = is_null ? read_null() : read_bool(value);
            pos_ = save;
            if (!ok) return {};
            if (is_null) return "null";
            return value ? "boolean `true`" : "boolean `false`";
        }
        case ValueKind::Array: return "sequence";
        case ValueKind::Object: return "map";
        case ValueKind::String: {
            std::size_t save = pos_;
            std::string_view v;
            std::string buf;
            bool ok = string_token(v, buf);
            pos_ = save;
            if (!ok) return {};
            return describe_string(v);
        }
        case ValueKind::Number: {
            std::size_t save = pos_;
            Number num;
            bool ok = number_token(num);
            pos_ = save;
            if (!ok) return {};
            return describe_number(num);
        }
        case ValueKind::End:
        case ValueKind::Invalid: break;
    }
    return {};
}

// Reports a Data error naming what was found at mark_. An end of text or an invalid byte becomes a
// syntax error instead.
bool TextReader::type_error(std::string_view expected) {
    ValueKind k = peek();
    if (k == ValueKind::End || k == ValueKind::Invalid) return value_syntax_error();
    std::size_t at = mark_;
    std::string found = describe_next();
    if (found.empty()) return false;  // the value itself is malformed; error_ is set
    return fail(ErrorKind::Data, fmt::format("invalid type: {}, expected {}", found, expected), at);
}

bool TextReader::invalid_type(std::string_view found, std::string_view expected) {
    return fail(ErrorKind::Data, fmt::format("invalid type: {}, expected {}", found, expected), mark_);
}

bool TextReader::value_error(std::string_view unexpected, std::string_view expected) {
    return fail(ErrorKind::Data, fmt::format("invalid value: {}, expected {}", unexpected, expected), mark_);
}

bool TextReader::data_error(std::string message) { return fail(ErrorKind::Data, std::move(message), mark_); }

bool TextReader::duplicate_field(std::string_view name) {
    return fail(ErrorKind::Data, fmt::format("duplicate field `{}`", name), key_start_);
}

bool TextReader::missing_field(std::string_view name) {
    // next_key has just consumed the closing brace, so pos_ - 1 points at it; 0 guards the start
    // of text.
    return fail(ErrorKind::Data, fmt::format("missing field `{}`", name), pos_ > 0 ? pos_ - 1 : 0);
}

// finish() makes any non-white-space after the value a syntax error.
std::expected<nlohmann::json, ReadError> parse_strict_detailed(std::string_view text) {
    TextReader r(text);
    nlohmann::json out;
    if (!r.parse_value(out) || !r.finish()) return std::unexpected(std::move(r.error()));
    return out;
}

Result<nlohmann::json> parse_strict(std::string_view text) {
    auto r = parse_strict_detailed(text);
    // Flattens the detailed error into its message, with the line and column appended.
    if (!r) return fail(r.error().text());
    return std::move(*r);
}

}  // namespace ovt::json
