#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/finding.hpp"
#include "net/http_client.hpp"
#include "util/result.hpp"

// Helpers shared by the Azure and GCP scanners: token addresses, resource
// paths, tolerant member reading and the owner-like key test.
namespace ovt::providers::azgcp {

// A bearer token or a key-signed assertion goes only to an https address
// (plain http to loopback is allowed, for tests).
Status check_token_address(std::string_view url, std::string_view what);

// The endpoint's base address, refused unless it may carry a token.
Result<std::string> token_base(std::string_view endpoint);

// A resource path from a reply ("/subscriptions/..."), each segment
// percent-encoded and the slashes kept.
std::string encode_resource_path(std::string_view path);

// One request under the retry policy and the cancel flag.
Result<net::Response> send(net::Request request, const std::atomic<bool>* cancel);

// A GET with "Authorization: Bearer <token>" (sensitive).
Result<net::Response> bearer_get(const net::HttpClient& client, const std::string& url, std::string_view token,
                                 const std::atomic<bool>* cancel);

// A reply outside 200-299 as an error text.
std::string status_error(const net::Response& reply);

// The member of an object; null when missing or `value` is not an object.
const nlohmann::json& member(const nlohmann::json& value, std::string_view key);
// A string member, else `fallback`.
std::string text_member(const nlohmann::json& value, std::string_view key, std::string_view fallback = {});
// A JSON integer member that fits 64 bits signed, else none.
std::optional<std::int64_t> int_member(const nlohmann::json& value, std::string_view key);
// True only for the JSON value true.
bool flag_member(const nlohmann::json& value, std::string_view key);
// The member when it is an array with at least one element.
const nlohmann::json* non_empty_array(const nlohmann::json& value, std::string_view key);

// True when an object's key, ASCII lower-cased, is an owner-like tag or label
// name ("app", "team", "owner", "service", "cost-center", "cost_center",
// "application"); none, an empty object or any other value gives false.
bool has_owner_like_key(const nlohmann::json* object);

// The creation time as Unix milliseconds when it is an RFC 3339 date-time
// with its time of day and offset; a bare date or any other text gives none.
std::optional<std::int64_t> timestamp_millis(std::string_view text);

// Every occurrence of `part` removed.
std::string remove_all(std::string text, std::string_view part);

models::WastedResource finding(std::string id, std::string provider, std::string region, std::string type,
                               std::string details, double cost, std::string action);

}  // namespace ovt::providers::azgcp
