#pragma once

// Reading a local API request body into its record, before the route's
// handler runs. A refusal is answered in plain text with its status.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/error.hpp"
#include "json/record.hpp"

namespace ovt::wire {

// The local API's body limit in bytes.
inline constexpr std::size_t kBodyLimit = 65536;

// What the server collected of one request body.
struct RequestBody {
    std::string_view bytes;
    bool too_long = false;                       // collecting stopped past kBodyLimit
    std::optional<std::string> transport_error;  // collecting failed otherwise
};

// The status and plain-text answer of a body that cannot be read.
struct BodyRefusal {
    int status = 400;
    std::string text;

    bool operator==(const BodyRefusal&) const = default;
};

// application/json or application/<anything>+json, parameters allowed; a
// missing or malformed header is not JSON.
bool is_json_content_type(std::optional<std::string_view> content_type);

namespace detail {
// Content type (415) and collection (413, 400) checks; nothing when they pass.
std::optional<BodyRefusal> check_body(std::optional<std::string_view> content_type, const RequestBody& body);
// 400 for malformed JSON, 422 for JSON that does not fit the record.
BodyRefusal parse_refusal(const json::ReadError& error);
}  // namespace detail

// A required body: the record, or the refusal the route answers with.
template <class R>
std::expected<R, BodyRefusal> read_json_body(std::optional<std::string_view> content_type, const RequestBody& body) {
    if (auto refused = detail::check_body(content_type, body)) return std::unexpected(std::move(*refused));
    auto record = json::read_text_detailed<R>(body.bytes);
    if (!record) return std::unexpected(detail::parse_refusal(record.error()));
    return std::move(*record);
}

// An optional body (the scan routes): a missing or empty body, or one not
// declared as JSON, gives the record with every member absent; a JSON body
// that cannot be read is refused as a required one is.
template <class R>
std::expected<R, BodyRefusal> read_optional_json_body(std::optional<std::string_view> content_type,
                                                      const RequestBody& body) {
    const bool empty = body.bytes.empty() && !body.too_long && !body.transport_error;
    if (empty || !is_json_content_type(content_type)) return R{};
    return read_json_body<R>(content_type, body);
}

}  // namespace ovt::wire
