#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http_client.hpp"
#include "providers/live_ops.hpp"
#include "providers/registration.hpp"
#include "providers/registry.hpp"
#include "providers/rest_common.hpp"

// What the Alibaba Cloud, Tencent Cloud and Huawei Cloud scanners share:
// service addresses built from endpoint templates, signed calls under the
// retry policy, untyped JSON lookups, the labelled check sequence, and the
// bucket-list records and probes of their object stores.
namespace ovt::providers::asia {

// ---- Addresses.

// The endpoint's base ("https://{service}.{region}.example.com") with each
// placeholder replaced by its value, every value checked to be a plain host
// name part first. A base without placeholders (a test's loopback fake) is
// used as it stands.
Result<std::string> service_base(std::string_view endpoint_name,
                                 std::initializer_list<std::pair<std::string_view, std::string_view>> values);
// "host[:port]" of a base address.
std::string authority(std::string_view base);
// The base with `label` put in front of its host ("https://b.oss-x.com");
// the label must be a plain host name part.
Result<std::string> labelled_base(std::string_view label, std::string_view base);
// Credentials and signatures go only to https addresses; plain http only to
// loopback hosts, "*.localhost" included.
Status require_secure(std::string_view url, std::string_view label);

// ---- Calls.

// Sends a request built anew (signed over a fresh time) for each attempt,
// under the retry policy; `also_retry` may mark a reply retryable beyond the
// usual statuses (a provider's throttling code).
Result<net::Response> send_signed(const std::function<net::Request()>& build, const std::atomic<bool>* cancel,
                                  const std::function<bool(const net::Response&)>& also_retry = {});

// A status and body text of an object-store GET.
struct TextReply {
    int status = 0;
    std::string body;
    bool ok() const { return status >= 200 && status <= 299; }
};

// ---- Untyped JSON.

// The value at a path of object members; null when a step is missing or not an object.
const Json* at(const Json& value, std::initializer_list<std::string_view> path);
// The member's text when it is a JSON string, else the fallback.
std::string text_or(const Json& value, std::string_view key, std::string_view fallback = "");
// The elements at the path when it is an array, else none.
const Json& array_at(const Json& value, std::initializer_list<std::string_view> path);
std::size_t array_size_at(const Json& value, std::initializer_list<std::string_view> path);
// A JSON integer that fits a signed 64-bit value (no fraction, no exponent), else 0.
std::int64_t int_or_zero(const Json* value);
// A non-negative JSON integer.
std::optional<std::uint64_t> count_value(const Json* value);

// ---- Findings and the check sequence.

models::WastedResource make_finding(std::string id, std::string_view provider, std::string region,
                                    std::string_view type, std::string details, double cost,
                                    std::string_view action = "DELETE");

struct LabelledStep {
    std::string_view rule_id;
    std::string_view progress_text;  // "{}" takes the account name
    std::string_view res_type;
    std::string_view api;
    std::function<Result<Findings>()> work;
};

// The account's checks in their order, each through the labelled check step.
void run_labelled_checks(scan::StoredAccountScan& account, const std::vector<LabelledStep>& steps);

// The live metric rows of a scanner built by `make(credentials, cancel)`,
// which gives none for credentials that are not JSON: `first` then `second`,
// a failed operation dropped.
template <class Scanner, class Make>
LiveMetrics json_live(Make make, Result<Findings> (Scanner::*first)() const, Result<Findings> (Scanner::*second)() const) {
    return [make, first, second](const LiveInput& input) {
        const std::optional<Scanner> scanner = make(input.credentials, input.cancel);
        if (!scanner) return Findings{};
        return live_operations<Scanner>([&](std::string_view, bool, const std::atomic<bool>*) { return *scanner; },
                                        first, second)(input);
    };
}

// One of a scanner's labelled checks.
template <class Scanner>
struct ScannerCheck {
    std::string_view rule_id;
    std::string_view progress_text;
    std::string_view res_type;
    std::string_view api;
    Result<Findings> (Scanner::*work)() const;
};

struct CloudTexts {
    std::string_view label;         // "Tencent Cloud" in "{label} Auth Failed: {}"
    std::string_view invalid_text;  // credentials that are not JSON
    std::string_view success_text;
};

// Registers the scan (the checks in order; credentials that are not JSON end
// the account silently), the connection check (`probe` must list without
// error) and the live metrics (`first` then `second`) of an access-key cloud
// whose scanner `make(credentials, cancel)` builds.
template <class Scanner, class Make>
void register_cloud(std::string id, Make make, std::vector<ScannerCheck<Scanner>> checks, CloudTexts texts,
                    Result<Findings> (Scanner::*probe)() const, Result<Findings> (Scanner::*first)() const,
                    Result<Findings> (Scanner::*second)() const) {
    register_live_metrics(id, json_live<Scanner>(make, first, second));
    register_provider({
        std::move(id),
        [make, checks](scan::StoredAccountScan& account) {
            const std::optional<Scanner> scanner = make(account.account().credentials, nullptr);
            if (!scanner) return;
            std::vector<LabelledStep> steps;
            for (const auto& c : checks)
                steps.push_back({c.rule_id, c.progress_text, c.res_type, c.api,
                                 [&scanner, work = c.work] { return (*scanner.*work)(); }});
            run_labelled_checks(account, steps);
        },
        [make, texts, probe](const ConnectionCheckInput& input) {
            const std::optional<Scanner> scanner = make(input.credentials, input.cancel);
            if (!scanner) return ConnectionCheckOutcome::failure(std::string(texts.invalid_text));
            auto listed = (*scanner.*probe)();
            return auth_outcome(texts.label, listed ? Status{} : Status(fail(listed.error())),
                                std::string(texts.success_text));
        },
    });
}

// ---- Object storage.

struct ListedBucket {
    std::string name;
    std::string location;
};

enum class BucketListForm {
    Oss,            // Buckets/Bucket with Name and Location both required
    WithOwner,      // an optional Owner with a required ID; Location may be absent
    WithoutOwner,   // Location may be absent
};

// The bucket list of a reply; none when it has no Buckets or no Bucket list.
// Children that are not fields are skipped; a field given twice (or a list
// interrupted by another element) and a missing required field fail it.
Result<std::optional<std::vector<ListedBucket>>> read_bucket_list(std::string_view xml, BucketListForm form);

struct OssBucketStat {
    std::uint64_t object_count = 0;
    std::uint64_t storage_size = 0;  // bytes
};
Result<OssBucketStat> read_oss_bucket_stat(std::string_view xml);

// Whether a list-objects reply shows an empty bucket: its KeyCount, else the
// "<Contents>" and "<ListBucketResult" markers; none when it cannot tell.
std::optional<bool> listing_is_empty(std::string_view body);
// 404, or an error text naming a missing lifecycle configuration.
bool lifecycle_missing(int status, std::string_view body);

// The region a bucket is reported in: its Location when not blank, else the scanner's.
std::string bucket_region(const ListedBucket& bucket, const std::string& fallback);

// The first `head` characters of an error reply, for failure texts.
std::string failure_text(std::string_view what, int status, std::string_view body);

}  // namespace ovt::providers::asia
