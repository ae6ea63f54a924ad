#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ovt::json {

// A JSON string: quotation mark, backslash and control characters escaped
// (\n, \t ... or \u00XX), other text kept as UTF-8. Bytes that are not
// well-formed UTF-8 are written as U+FFFD so the output stays valid JSON.
void append_string(std::string& out, std::string_view s);

// Shortest round-trip form, whole numbers with ".0"; non-finite as null.
void append_float(std::string& out, double v);

template <class I>
void append_int(std::string& out, I v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// A text, or null when there is none.
inline nlohmann::ordered_json text_or_null(const std::optional<std::string>& value) {
    if (!value) return nullptr;
    return *value;
}

// A number, or null when it is not finite.
inline nlohmann::ordered_json finite_or_null(double v) {
    if (!std::isfinite(v)) return nullptr;
    return v;
}

// Compact text of a value tree, floats written as append_float does. Every
// writer of the program uses these in place of nlohmann's dump().
std::string dump_compact(const nlohmann::json& v);
std::string dump_compact(const nlohmann::ordered_json& v);
void append_compact(std::string& out, const nlohmann::json& v);
void append_compact(std::string& out, const nlohmann::ordered_json& v);

}  // namespace ovt::json
