/*
 * Implements the request and response helpers: case-insensitive header lookup over ordered header
 * lists, splitting a target into path and query, and builders that set status, body and
 * Content-Type.
 */
#include "api/http.hpp"

#include "json/writer.hpp"
#include "util/text.hpp"

namespace ovt::api {

namespace {

// Returns the first match, so later headers with the same name are never seen by callers.
std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name) {
    for (const auto& [key, value] : headers)
        if (text::iequals_ascii(key, name)) return std::string_view(value);
    return std::nullopt;
}

}  // namespace

std::optional<std::string_view> ApiRequest::header(std::string_view name) const { return find_header(headers, name); }

// Path and query both split at the first '?'. For example, "/v1/scans?limit=5&x=?" gives path
// "/v1/scans" and query "limit=5&x=?". Without a '?', the path is the whole target.
std::string_view ApiRequest::path() const {
    std::string_view t = target;
    return t.substr(0, t.find('?'));
}

std::string_view ApiRequest::query() const {
    std::string_view t = target;
    const auto q = t.find('?');
    return q == std::string_view::npos ? std::string_view() : t.substr(q + 1);
}

std::optional<std::string_view> ApiResponse::header(std::string_view name) const {
    return find_header(headers, name);
}

// Replaces the value of the first case-insensitive match and keeps its position and original name
// spelling. A new pair is appended only when no header matches.
void ApiResponse::set_header(std::string name, std::string value) {
    for (auto& [key, v] : headers) {
        if (text::iequals_ascii(key, name)) {
            v = std::move(value);
            return;
        }
    }
    headers.emplace_back(std::move(name), std::move(value));
}

std::string_view trim_ows(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    // Empty or all-blank input yields empty. Otherwise a last non-blank character exists at or
    // after first, so the length cannot underflow.
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

ApiResponse json_response(const nlohmann::json& value, int status) {
    ApiResponse r;
    r.status = status;
    r.body = json::dump_compact(value);
    r.set_header("Content-Type", std::string(kJsonContentType));
    return r;
}

ApiResponse json_response(const nlohmann::ordered_json& value, int status) {
    ApiResponse r;
    r.status = status;
    r.body = json::dump_compact(value);
    r.set_header("Content-Type", std::string(kJsonContentType));
    return r;
}

ApiResponse plain_text_response(int status, std::string text) {
    ApiResponse r;
    r.status = status;
    r.body = std::move(text);
    r.set_header("Content-Type", std::string(kPlainTextContentType));
    return r;
}

// Leaves the headers and the body empty, so not even a Content-Type is set.
ApiResponse empty_response(int status) {
    ApiResponse r;
    r.status = status;
    return r;
}

}  // namespace ovt::api
