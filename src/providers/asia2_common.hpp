#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http_client.hpp"
#include "providers/live_ops.hpp"
#include "providers/rest_common.hpp"

// What the Baidu, Volcengine and Tianyi scanners share: regional addresses
// from endpoint templates, signed sends, typed reads of reply members, and
// the plan and probes of their object-storage bucket checks.
namespace ovt::asia2 {

using providers::Findings;
using providers::Json;

// ---- Addresses.

// A value that becomes one label of a host name: letters, digits and
// hyphens only. The error names `what` ("region", "bucket name").
Status check_label(std::string_view value, std::string_view what);

// The endpoint entry `name` with each "{placeholder}" of `fills` replaced by
// its value, each checked to be one host label first.
Result<std::string> endpoint_address(std::string_view name,
                                     const std::vector<std::pair<std::string_view, std::string_view>>& fills);

// "https://b.bj.bcebos.com" for ("https://bj.bcebos.com", "b"); the label is checked.
Result<std::string> with_host_label(std::string_view base, std::string_view label);

// The host (and port) of an address: "bj.bcebos.com" of "https://bj.bcebos.com/x".
std::string url_authority(std::string_view url);

// Keys go only to https addresses; plain http to loopback names (127.x,
// localhost and *.localhost) only, for tests.
Status require_secure(std::string_view url, std::string_view label);

// ---- Sending.

// Builds and sends a request under the retry policy, signed anew each attempt.
Result<net::Response> send_signed(const std::function<net::Request()>& build, const std::atomic<bool>* cancel);

// "{label} API {what} failed ({status}): {head of body}"
std::string status_error(std::string_view label, std::string_view what, const net::Response& reply);

// A 2xx reply's body as JSON, else the status or JSON reader's error.
Result<Json> json_reply(std::string_view label, std::string_view what, const Result<net::Response>& reply);

// ---- Reply members.

// The member as a JSON string, else "".
std::string text_of(const Json& item, std::string_view key);
// The member as a JSON integer that fits 64 bits, else none.
std::optional<std::int64_t> count_of(const Json& item, std::string_view key);
// The first key whose member is a JSON string equal to `expected` without ASCII case.
bool status_is(const Json& item, std::initializer_list<std::string_view> keys, std::string_view expected);
// The array under `key` of `reply`'s member `outer` (or of the reply itself
// when `outer` is empty); none when either is missing or not of that kind.
const Json* list_at(const Json& reply, std::string_view outer, std::string_view key);

models::WastedResource finding(std::string id, std::string_view provider, std::string region,
                               std::string_view resource_type, std::string details, double cost,
                               std::string_view action = "DELETE");

// ---- Object storage.

struct TextReply {
    int status = 0;
    std::string body;
    bool ok() const { return status >= 200 && status <= 299; }
};

struct Bucket {
    std::string name;
    std::string location;
};

// The bucket list of a ListAllMyBucketsResult document (any root name):
// Owner (optional, with a required ID), Buckets (optional) holding one run of
// Bucket elements, each with a required Name and an optional Location. The
// JSON form {"owner": {...}, "buckets": [{"name", "location"}]} reads too.
// An error for a document that breaks these rules.
Result<std::vector<Bucket>> read_bucket_list(std::string_view body);

// The trimmed text between the first "<tag>" and the first "</tag>" after
// it; none when either is missing or the text is blank.
std::optional<std::string> extract_xml_tag(std::string_view xml, std::string_view tag);

// A list-objects reply: true when it lists no object, false when it lists
// some, none when it cannot tell (KeyCount first, then the "<Contents>" and
// "<ListBucketResult" markers, then a JSON "contents" array).
std::optional<bool> is_empty_listing(std::string_view body);

// A lifecycle reply saying the bucket has none: 404, or an error naming it.
bool lifecycle_missing(int status, std::string_view body);

inline constexpr std::string_view kEmptyBucketText = "Empty bucket (0 objects).";
inline constexpr std::string_view kNoLifecycleText = "No lifecycle policy configured. Suggest archiving cold data.";

struct BucketPlan {
    std::string_view provider;       // "Baidu"
    std::string_view resource_type;  // "BOS Bucket"
    std::string scanner_region;
    bool region_from_location = false;  // the bucket's non-blank Location, else the scanner's region
    // Empty, not empty, or none when the bucket's listings could not tell.
    std::function<std::optional<bool>(const Bucket&)> emptiness;
    // The lifecycle reply, or none when it could not be had.
    std::function<std::optional<TextReply>(const Bucket&)> lifecycle;
};

// One finding at most per bucket, in list order: an empty bucket is to be
// deleted; one not known to be empty whose lifecycle reply says it has none
// is to be archived. Blank names are skipped.
Findings bucket_findings(const std::vector<Bucket>& buckets, const BucketPlan& plan);

// ---- Credentials.

struct KeyCredentials {
    std::string access_key;
    std::string secret_key;
    std::string region;
};

// "access_key", "secret_key" and "region" (the default when missing or not
// a string) of a JSON credential text; none when the text is not JSON.
std::optional<KeyCredentials> read_key_credentials(std::string_view text, std::string_view default_region);

// Registers the live step of `provider`: a scanner built from the key
// credentials runs `first` then `second`; credentials that are not JSON give
// no rows.
template <class Scanner>
void register_key_live_metrics(std::string provider, std::string_view default_region,
                               Result<Findings> (Scanner::*first)() const, Result<Findings> (Scanner::*second)() const) {
    providers::register_live_metrics(std::move(provider), [default_region, first, second](const providers::LiveInput& input) {
        const auto keys = read_key_credentials(input.credentials, default_region);
        if (!keys) return Findings{};
        auto make = [&keys](std::string_view, bool, const std::atomic<bool>* cancel) {
            return Scanner(keys->access_key, keys->secret_key, keys->region, cancel);
        };
        return providers::live_operations<Scanner>(make, first, second)(input);
    });
}

}  // namespace ovt::asia2
