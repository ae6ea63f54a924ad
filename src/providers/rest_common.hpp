#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/finding.hpp"
#include "net/http_client.hpp"
#include "util/result.hpp"

// What the REST scanners share: tolerant reading of replies that come in
// several shapes, base-address completion, the credential fields of an
// account, and one GET that reads a JSON reply with the provider's messages.
namespace ovt::providers {

using Json = nlohmann::json;
using KeyList = std::vector<std::string_view>;
using Keys = const KeyList&;
using JsonList = std::vector<Json>;
using Findings = std::vector<models::WastedResource>;

// ---- Tolerant reading; none of these fails, a missing value is neutral.

// The whole text as a finite decimal number (sign, digits with an optional
// point, optional exponent); blanks, grouping, "nan" and "inf" do not read.
std::optional<double> read_number_text(std::string_view text);

// A date-time "YYYY-MM-DDTHH:MM:SS[.fff]" with "Z" or a numeric offset
// (+hh:mm or +hhmm), untrimmed, as Unix seconds; none for a blank text, a text
// without a zone, or one that does not read.
std::optional<std::int64_t> parse_time(std::string_view text);

// The items of a list reply: the reply itself, then its member under each
// outer key; of each, its elements when it is an array, then for each inner
// key the elements of an array or an object as one item. An array gives its
// elements once.
JsonList extract_items(const Json& reply, Keys outer, Keys inner);

// The first key whose member is a JSON string of at least one character; else "".
std::string str_field(const Json& item, Keys keys);
// The first key whose member is a JSON number or a number text.
std::optional<double> parse_f64(const Json& item, Keys keys);

// The value at a dotted path ("metro.code"); steps go through objects only.
const Json* value_by_path(const Json& value, std::string_view path);
// Dotted forms: a non-blank string, or an integer as its decimal text.
std::string str_path_field(const Json& item, Keys paths);
std::optional<double> parse_path_f64(const Json& item, Keys paths);

// The reply's "items" array (a bare array gives none).
JsonList items_member(const Json& reply);
// The reply when it is an array, else its "items" array.
JsonList array_or_items(Json reply);

bool is_nonempty_array(const Json* value);
// A JSON integer that fits a signed 64-bit value.
std::optional<std::int64_t> json_i64(const Json* value);
const Json* member(const Json& value, std::string_view key);

// ---- Finding texts.

// Shortest text that reads back as the number, no exponent for ordinary
// sizes and no fraction for whole numbers ("20", "12.5").
std::string size_text(double value);
// Created strictly more than 30 days before now.
bool older_than_30_days(std::int64_t created_unix);
// The first 300 characters of a reply body.
std::string body_head(std::string_view body);
models::WastedResource finding(std::string id, std::string_view provider, std::string region, std::string_view type,
                               std::string details, double cost);
std::string or_global(std::string region);

// ---- Base addresses.

// The built-in base of an endpoint name followed by `path`; a broken
// endpoints set-up is the error.
Result<std::string> default_base(std::string_view endpoint_name, std::string_view path);
// Trimmed; "https://" added unless it starts with "http://" or "https://";
// trailing "/" removed; `appended` added unless `marker` occurs.
std::string complete_endpoint(std::string_view typed, std::string_view marker, std::string_view appended);

// The address typed for an account, completed; the endpoint's built-in base
// followed by `default_path` when nothing was typed.
Result<std::string> account_endpoint(std::string_view typed, std::string_view endpoint_name,
                                     std::string_view default_path, std::string_view marker,
                                     std::string_view appended);

// Credentials go only to https addresses; plain http only to loopback hosts.
Status require_secure_url(std::string_view url, std::string_view label);

// ---- Credential fields of an account.

class CredentialFields {
public:
    // Parses the text as one JSON document; `parsed()` tells whether it did.
    explicit CredentialFields(std::string_view text);
    bool parsed() const { return parsed_; }
    // The member when the document is an object holding it as a string; else "".
    std::string text(std::string_view key) const;
    // The same, with `fallback` when the member is missing or not a string.
    std::string text_or(std::string_view key, std::string_view fallback) const;

private:
    bool parsed_ = false;
    Json doc_;
};

// ---- One JSON request.

// The provider's messages: "{label} API {path} failed ({status}): {body}" and
// "Invalid {json_name} JSON: {reason}".
struct ApiTexts {
    std::string_view label;      // "Civo"
    std::string_view json_name;  // "Civo" in "Invalid Civo JSON: {}"
};

// The client every scanner builds for itself: the account's proxy route (the
// environment copy as it stands) and bounded time-outs.
net::HttpClient scanner_client();

// Sends the request under the retry policy and reads a 2xx body as JSON.
// `path` names the request in the failure text. `empty_is_null`: a blank 2xx
// body is JSON null instead of a failure.
Result<Json> send_json(const net::Request& request, std::string_view path, const ApiTexts& texts,
                       const std::atomic<bool>* cancel, bool empty_is_null = false);

// Tries the paths in order; the first success wins, else the last failure
// ("{label} API request failed" for an empty list).
Result<Json> first_success(const std::vector<std::string>& paths, std::string_view label,
                           const std::function<Result<Json>(const std::string& path)>& request);

}  // namespace ovt::providers
