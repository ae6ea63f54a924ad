/*
 * Decides whether a Content-Type header names JSON, and turns body-collection and JSON-read
 * failures into a status with a plain-text answer. A small cursor walks the header: it reads a
 * token, then "/", then a token, then ";"-separated name=value parameters whose values are tokens
 * or quoted strings. Any other shape rejects the header. check_body tests the header before the
 * body, so a non-JSON header gets 415 even when the body is also oversized or broken.
 */
#include "model/wire/body_reader.hpp"

#include <fmt/format.h>

#include "util/text.hpp"

namespace ovt::wire {

namespace {

// HTTP token characters. Separators such as "/", ";", "=", '"' and whitespace are excluded, so
// token() stops at each of them.
bool is_tchar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
        case '-': case '.': case '^': case '_': case '`': case '|': case '~': return true;
        default: return false;
    }
}

bool is_ows(char c) { return c == ' ' || c == '\t'; }

// i only moves past what a method accepts, so a failed eat or an empty token leaves the position
// where it was.
struct Cursor {
    std::string_view s;
    std::size_t i = 0;

    bool done() const { return i >= s.size(); }
    void skip_ows() {
        while (!done() && is_ows(s[i])) ++i;
    }
    // Returns an empty view when the current character is not a tchar; callers treat that as
    // malformed.
    std::string_view token() {
        const std::size_t start = i;
        while (!done() && is_tchar(s[i])) ++i;
        return s.substr(start, i - start);
    }
    bool eat(char c) {
        if (done() || s[i] != c) return false;
        ++i;
        return true;
    }
    // A quoted-string with backslash escapes.
    bool quoted() {
        if (!eat('"')) return false;
        while (!done()) {
            // On success i sits just past the closing quote. A backslash skips the next byte
            // whatever it is, so \" does not end the string; a missing closing quote fails.
            const char c = s[i++];
            if (c == '"') return true;
            if (c == '\\') {
                if (done()) return false;
                ++i;
            } else if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
                return false;
            }
        }
        return false;
    }
};

}  // namespace

bool is_json_content_type(std::optional<std::string_view> content_type) {
    if (!content_type) return false;
    Cursor c{*content_type};
    c.skip_ows();
    // Lowercased so "Application/JSON" matches too.
    const std::string type = text::ascii_lower(c.token());
    if (type.empty() || !c.eat('/')) return false;
    const std::string subtype = text::ascii_lower(c.token());
    if (subtype.empty()) return false;
    c.skip_ows();
    // For "application/json; charset=utf-8": eat ";", skip blanks, token "charset", "=", token
    // "utf-8", and the cursor is done.
    while (!c.done()) {
        if (!c.eat(';')) return false;
        c.skip_ows();
        if (c.done()) break;  // a trailing ";"
        if (c.token().empty() || !c.eat('=')) return false;
        // "charset=" with nothing after it is malformed.
        if (c.done()) return false;
        if (c.s[c.i] == '"') {
            if (!c.quoted()) return false;
        } else if (c.token().empty()) {
            return false;
        }
        c.skip_ows();
    }
    // Type and subtype are compared only after the whole header parsed, so bad parameters reject
    // even "application/json".
    if (type != "application") return false;
    // size > 5 rejects a bare "+json" subtype; "vnd.api+json" passes.
    return subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json"));
}

namespace detail {

std::optional<BodyRefusal> check_body(std::optional<std::string_view> content_type, const RequestBody& body) {
    if (!is_json_content_type(content_type))
        return BodyRefusal{415, "Expected request with `Content-Type: application/json`"};
    // The size test also refuses a body longer than kBodyLimit whose too_long flag was left unset.
    if (body.too_long || body.bytes.size() > kBodyLimit)
        return BodyRefusal{413, "Failed to buffer the request body: length limit exceeded"};
    if (body.transport_error)
        return BodyRefusal{400, fmt::format("Failed to buffer the request body: {}", *body.transport_error)};
    return std::nullopt;
}

BodyRefusal parse_refusal(const json::ReadError& error) {
    // Syntax errors map to 400 and every other read-error kind to 422.
    if (error.kind == json::ErrorKind::Syntax)
        return {400, fmt::format("Failed to parse the request body as JSON: {}", error.text_with_path())};
    return {422, fmt::format("Failed to deserialize the JSON body into the target type: {}", error.text_with_path())};
}

}  // namespace detail

}  // namespace ovt::wire
