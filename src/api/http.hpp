#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

// One request and one answer of the local API, independent of the server
// library, so the layers and routes can be exercised without a socket.
namespace ovt::api {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// What the server collected of a request body when a route asked for it.
struct BodyBytes {
    std::string bytes;
    bool too_long = false;                       // more than the limit was sent
    std::optional<std::string> transport_error;  // collecting failed otherwise
};

struct ApiRequest {
    std::string method;   // as sent, upper case ("GET", "HEAD", ...)
    std::string target;   // path and query as sent, not decoded
    HeaderList headers;   // in the order sent
    std::string peer_ip;  // the connecting peer's address, standard text form
    // Collects the body, keeping at most `limit` bytes; absent: no body.
    std::function<BodyBytes(std::size_t limit)> read_body;

    // The first header of that name (case-insensitive), if any.
    std::optional<std::string_view> header(std::string_view name) const;
    // The target up to the first "?".
    std::string_view path() const;
    // The target after the first "?" (empty when there is none).
    std::string_view query() const;
};

struct ApiResponse {
    int status = 200;
    HeaderList headers;
    std::string body;

    std::optional<std::string_view> header(std::string_view name) const;
    void set_header(std::string name, std::string value);
};

// The text without the spaces and tabs around it (HTTP's optional white space).
std::string_view trim_ows(std::string_view s);

inline constexpr std::string_view kJsonContentType = "application/json";
inline constexpr std::string_view kPlainTextContentType = "text/plain; charset=utf-8";

// 200 (or `status`) with the value written compactly as application/json.
ApiResponse json_response(const nlohmann::json& value, int status = 200);
ApiResponse json_response(const nlohmann::ordered_json& value, int status = 200);
// A plain-text answer of the request readers.
ApiResponse plain_text_response(int status, std::string text);
// An answer without a body.
ApiResponse empty_response(int status);

}  // namespace ovt::api
