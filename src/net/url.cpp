/*
 * Implements the URL helpers with byte-wise encoders: percent_encode keeps the unreserved set plus
 * chosen bytes, while the form encoder also keeps '*', escapes '~' and turns spaces into '+'.
 * build_query and encode_form join pairs with '&' in the given order, with_query splices a query
 * in before any fragment, and redact builds on strip_query to drop user information. The host-part
 * check walks the value once, and check_host_part turns its verdict into an error text.
 */
#include "net/url.hpp"

#include <fmt/format.h>

namespace ovt::net::url {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool is_alnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool is_unreserved(unsigned char c) { return is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// High nibble then low, upper-case: '/' (0x2F) becomes "%2F".
void append_escaped(std::string& out, unsigned char c) {
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0x0F]);
}

// Example: "a b~" becomes "a+b%7E"; bytes of 0x80 and above are always escaped.
std::string encode_form_value(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        if (is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_')
            out.push_back(static_cast<char>(c));
        else if (c == ' ')
            out.push_back('+');
        else
            append_escaped(out, c);
    }
    return out;
}

// Decides whether check_host_part may quote the value in its error.
bool is_printable_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

}  // namespace

std::string percent_encode(std::string_view s, std::string_view also_keep) {
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        if (is_unreserved(c) || also_keep.find(static_cast<char>(c)) != std::string_view::npos)
            out.push_back(static_cast<char>(c));
        else
            append_escaped(out, c);
    }
    return out;
}

std::string encode_path_segment(std::string_view segment) { return percent_encode(segment); }

std::string encode_query_value(std::string_view value) { return percent_encode(value); }

// Empty pairs give an empty string; duplicate keys are all kept.
std::string build_query(const QueryPairs& pairs) {
    std::string out;
    for (const auto& [key, value] : pairs) {
        if (!out.empty()) out.push_back('&');
        out += encode_query_value(key);
        out.push_back('=');
        out += encode_query_value(value);
    }
    return out;
}

std::string with_query(std::string_view url, const QueryPairs& pairs) {
    // Without pairs the URL comes back unchanged, fragment included.
    if (pairs.empty()) return std::string(url);
    std::string_view fragment;
    if (const auto hash = url.find('#'); hash != std::string_view::npos) {
        fragment = url.substr(hash);
        url = url.substr(0, hash);
    }
    std::string out(url);
    if (url.find('?') == std::string_view::npos)
        out.push_back('?');
    else if (!url.ends_with('?') && !url.ends_with('&'))
        out.push_back('&');
    out += build_query(pairs);
    out += fragment;
    return out;
}

std::string encode_form(const QueryPairs& pairs) {
    std::string out;
    for (const auto& [key, value] : pairs) {
        if (!out.empty()) out.push_back('&');
        out += encode_form_value(key);
        out.push_back('=');
        out += encode_form_value(value);
    }
    return out;
}

std::string strip_query(std::string_view url) {
    const auto cut = url.find_first_of("?#");
    return std::string(url.substr(0, cut));
}

std::string redact(std::string_view url) {
    std::string out = strip_query(url);
    const auto scheme_end = out.find("://");
    if (scheme_end == std::string::npos) return out;
    const auto authority_start = scheme_end + 3;
    const auto authority_end = out.find('/', authority_start);
    const auto at = out.rfind('@', authority_end == std::string::npos ? out.size() : authority_end);
    if (at != std::string::npos && at >= authority_start) out.erase(authority_start, at + 1 - authority_start);
    return out;
}

bool is_valid_host_part(std::string_view value) {
    if (value.empty() || value.size() > 253) return false;
    std::size_t label_len = 0;
    // prev starts as '.' and label_len at 0, so a leading dot, "a..b", "-a", "a-.b", "a." and "a-"
    // all fail.
    char prev = '.';
    for (char c : value) {
        if (c == '.') {
            if (label_len == 0 || prev == '-') return false;
            label_len = 0;
        } else if (is_alnum(static_cast<unsigned char>(c)) || c == '-') {
            if (c == '-' && label_len == 0) return false;
            if (++label_len > 63) return false;
        } else {
            return false;
        }
        prev = c;
    }
    return label_len > 0 && prev != '-';
}

Status check_host_part(std::string_view value, std::string_view what) {
    if (is_valid_host_part(value)) return {};
    if (value.empty()) return fail(fmt::format("invalid {}: the value is empty", what));
    if (is_printable_ascii(value))
        return fail(fmt::format("invalid {}: \"{}\" is not a host name part (letters, digits, hyphens and dots)", what,
                                value));
    // Bytes outside 0x20 to 0x7E keep the value itself out of the text.
    return fail(fmt::format("invalid {}: not a host name part (letters, digits, hyphens and dots)", what));
}

}  // namespace ovt::net::url
