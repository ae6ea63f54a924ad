#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/error.hpp"
#include "util/result.hpp"

namespace ovt::json {

// Nesting of arrays and objects: 127 levels are allowed, the 128th is refused.
inline constexpr int kDepthBudget = 128;

// Strict reading of one RFC 8259 JSON text into a value tree: a member named
// twice, anything but white space after the value, nesting past the limit,
// and an integer without fraction or exponent that fits neither i64 nor u64
// fail. Integers stay integers (non-negative ones unsigned, as nlohmann does);
// 7.0 is a float. Errors end with " at line {} column {}".
Result<nlohmann::json> parse_strict(std::string_view text);
std::expected<nlohmann::json, ReadError> parse_strict_detailed(std::string_view text);

enum class ValueKind { Null, Bool, Number, String, Array, Object, End, Invalid };

struct Number {
    enum class Type { Int, Uint, Float, BigInt };
    Type type = Type::Int;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double d = 0.0;
    std::string_view token;  // the number as written
};

// Pull reader over a JSON text, used by the typed record readers. Each value
// is read as: peek() for its kind, then exactly one read_*, begin_*, skip_value
// or parse_value. All functions return false on failure; error() tells why.
class TextReader {
public:
    explicit TextReader(std::string_view text) : text_(text) {}

    static constexpr bool has_positions = true;

    ValueKind peek() {
        skip_ws();
        mark_ = pos_;
        if (pos_ >= text_.size()) return ValueKind::End;
        switch (text_[pos_]) {
            case 'n': return ValueKind::Null;
            case 't':
            case 'f': return ValueKind::Bool;
            case '"': return ValueKind::String;
            case '[': return ValueKind::Array;
            case '{': return ValueKind::Object;
            case '-':
            case '0': case '1': case '2': case '3': case '4':
            case '5': case '6': case '7': case '8': case '9': return ValueKind::Number;
            default: return ValueKind::Invalid;
        }
    }

    bool read_null();
    bool read_bool(bool& out);
    bool read_string(std::string& out);
    bool read_number(Number& out);

    bool begin_object();
    // Next member: its key in `key` (valid until the next call) and more=true,
    // or more=false after the closing brace.
    bool next_key(std::string_view& key, bool& more);
    bool begin_array();
    bool next_element(bool& more);

    // Skips one well-formed value of any kind (repeated keys allowed inside).
    bool skip_value();
    // Reads one value into a tree, strictly (repeated keys refused).
    bool parse_value(nlohmann::json& out);
    // Only white space may follow.
    bool finish();

    // Failures; each returns false. Positions: the value just peeked, the key
    // just read (duplicate) or the closing brace just read (missing).
    bool type_error(std::string_view expected);
    bool invalid_type(std::string_view found, std::string_view expected);
    bool value_error(std::string_view unexpected, std::string_view expected);
    bool data_error(std::string message);
    bool duplicate_field(std::string_view name);
    bool missing_field(std::string_view name);

    ReadError& error() { return error_; }

private:
    void skip_ws() {
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c != ' ' && c != '\n' && c != '\r' && c != '\t') break;
            ++pos_;
        }
    }
    bool fail(ErrorKind kind, std::string message, std::size_t at);
    bool syntax(const char* message, std::size_t at) { return fail(ErrorKind::Syntax, message, at); }
    bool value_syntax_error();  // at a position where a value must start
    bool enter(std::size_t at);
    char last_significant() const;  // the byte before pos_, white space skipped
    bool literal(std::string_view word);
    bool string_token(std::string_view& view, std::string& buf);
    bool number_token(Number& out);
    bool hex4(std::size_t at, unsigned& out);
    template <bool Build>
    bool value(nlohmann::json* out);
    std::string describe_next();

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t mark_ = 0;       // start of the value last peeked
    std::size_t key_start_ = 0;  // start of the key last read
    int budget_ = kDepthBudget;
    std::string key_buf_;
    std::string scratch_;
    ReadError error_;
};

// "string \"12\"", "integer `5`", "floating point `7.0`", "boolean `true`",
// "null", "sequence", "map": how an unexpected value is named in errors.
std::string describe_value(const nlohmann::json& v);
std::string describe_value(const nlohmann::ordered_json& v);
std::string describe_string(std::string_view s);
std::string describe_number(const Number& n);

}  // namespace ovt::json
