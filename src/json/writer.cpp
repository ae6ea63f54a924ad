/*
 * Writes value trees as compact JSON text without nlohmann's dump(). append_tree dispatches on
 * each node's type and recurses into arrays and objects, passing strings to append_string and
 * numbers to append_int or append_float. append_string copies runs of printable ASCII, as marked
 * in kPlain, in a single append. It escapes each other byte or checks it as the start of a UTF-8
 * sequence. The public dump_compact and append_compact overloads feed both unordered and ordered
 * trees into the same template.
 */
#include "json/writer.hpp"
#include "util/text.hpp"

#include <array>
#include <cmath>

namespace ovt::json {

namespace {

// Bytes 0x20 through 0x7F are copied unchanged, except the quotation mark and the backslash.
// Control bytes and bytes of 0x80 and above take the slow path.
constexpr std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x80; ++c) t[c] = true;
    t['"'] = false;
    t['\\'] = false;
    return t;
}();


// Objects are written in the tree's own iteration order: sorted keys for nlohmann::json and
// insertion order for ordered_json.
template <class J>
void append_tree(std::string& out, const J& v) {
    using nlohmann::json;
    switch (v.type()) {
        case json::value_t::null:
        // Discarded and binary values have no JSON text and are written as null.
        case json::value_t::discarded: out += "null"; return;
        case json::value_t::boolean: out += v.template get<bool>() ? "true" : "false"; return;
        case json::value_t::number_integer: append_int(out, v.template get<std::int64_t>()); return;
        case json::value_t::number_unsigned: append_int(out, v.template get<std::uint64_t>()); return;
        case json::value_t::number_float: append_float(out, v.template get<double>()); return;
        case json::value_t::string: append_string(out, v.template get_ref<const std::string&>()); return;
        case json::value_t::binary: out += "null"; return;
        case json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& e : v) {
                if (!first) out += ',';
                first = false;
                append_tree(out, e);
            }
            out += ']';
            return;
        }
        case json::value_t::object: {
            out += '{';
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out += ',';
                first = false;
                append_string(out, it.key());
                out += ':';
                append_tree(out, it.value());
            }
            out += '}';
            return;
        }
    }
}

}  // namespace

void append_string(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    out += '"';
    std::size_t i = 0;
    while (i < n) {
        std::size_t run = i;
        while (run < n && kPlain[b[run]]) ++run;
        out.append(s.data() + i, run - i);
        i = run;
        if (i >= n) break;
        unsigned char c = b[i];
        if (c >= 0x80) {
            // A length of zero means the bytes here do not form a valid sequence. Only that one
            // byte is replaced by U+FFFD, and scanning resumes at the next byte.
            std::size_t len = text::utf8_sequence_length(b + i, n - i);
            if (len == 0) {
                out += "\xEF\xBF\xBD";
                ++i;
            } else {
                out.append(s.data() + i, len);
                i += len;
            }
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
        }
        ++i;
    }
    out += '"';
}

void append_float(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char buf[40];
    // to_chars without a format gives the shortest text that reads back to the same double, and 40
    // bytes fits any such form.
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string_view t(buf, static_cast<std::size_t>(r.ptr - buf));
    out += t;
    // Keeps whole floats from reading back as integers: 3.0 prints as "3" and gets ".0" appended,
    // while 1e+20 already contains 'e' and is left alone.
    if (t.find_first_of(".eE") == std::string_view::npos) out += ".0";
}

void append_compact(std::string& out, const nlohmann::json& v) { append_tree(out, v); }
void append_compact(std::string& out, const nlohmann::ordered_json& v) { append_tree(out, v); }

std::string dump_compact(const nlohmann::json& v) {
    std::string out;
    append_tree(out, v);
    return out;
}

std::string dump_compact(const nlohmann::ordered_json& v) {
    std::string out;
    append_tree(out, v);
    return out;
}

}  // namespace ovt::json
