#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aws/client.hpp"
#include "aws/error.hpp"
#include "model/finding.hpp"
#include "net/url.hpp"
#include "util/result.hpp"

// S3-compatible object stores: one signed S3 client on an endpoint of the
// account's choice, and the scanner every store shares (each store's file
// names its id, texts and defaults).
namespace ovt::generic_s3 {

using Findings = std::vector<models::WastedResource>;

// ---- The client.

enum class Addressing {
    Path,         // https://host/<bucket>?...
    VirtualHost,  // https://<bucket>.host/?... (the bucket must be one DNS label)
};

struct ClientConfig {
    std::string access_key;
    std::string secret_key;
    std::string region;    // the region every request is signed for
    std::string endpoint;  // "http(s)://host[:port][/path]", no trailing "/"
    Addressing addressing = Addressing::Path;
    const std::atomic<bool>* cancel = nullptr;
};

struct BucketEntry {
    std::optional<std::string> name;
};

struct ObjectPage {
    std::optional<long long> key_count;
    std::size_t contents = 0;  // <Contents> entries
};

// Requests go out one at a time through an HTTP client built with the client
// (the account's proxy route as it then stands, 15 s to connect, 60 s a
// call), each attempt signed anew under the retry policy. Failures are
// aws::Error values: their display() is one of the five kind phrases.
class S3Client {
public:
    explicit S3Client(ClientConfig config);

    const ClientConfig& config() const { return config_; }

    // The address of a request on the bucket (empty: the service root); query
    // pairs with an empty value are sent bare ("?uploads"). A bad endpoint,
    // or a bucket that cannot be a host label, is a construction error.
    aws::AwsResult<std::string> url(std::string_view bucket, const net::url::QueryPairs& query) const;

    // One signed GET whose 2xx reply must be XML with the root element `root`;
    // any other reply is a service error (non-2xx) or a response error.
    aws::AwsResult<aws::XmlReply> get(std::string_view bucket, const net::url::QueryPairs& query,
                                      std::string_view root) const;

    // ListBuckets, one request (no continuation).
    aws::AwsResult<std::vector<BucketEntry>> list_buckets() const;
    aws::AwsResult<ObjectPage> list_objects_v2(std::string_view bucket, int max_keys) const;
    // GetBucketLifecycleConfiguration: the number of rules.
    aws::AwsResult<std::size_t> lifecycle_rule_count(std::string_view bucket) const;
    // ListMultipartUploads, first page: the number of uploads.
    aws::AwsResult<std::size_t> multipart_upload_count(std::string_view bucket, int max_uploads) const;
    // ListObjectVersions, first page: each version's LastModified in Unix
    // seconds (none when absent or unreadable); delete markers are left out.
    aws::AwsResult<std::vector<std::optional<std::int64_t>>> version_times(std::string_view bucket,
                                                                           int max_keys) const;

private:
    ClientConfig config_;
    std::shared_ptr<const aws::ClientContext> ctx_;
};

// ---- The stores.

struct StoreProfile {
    std::string_view id;              // the provider key as stored, the rule-id prefix and the endpoint entry
    std::string_view label;           // starts the scanner's messages; the findings' provider
    std::string_view default_region;
    bool endpoint_required = false;   // else the endpoint entry `id` ("{}" takes the region)
    std::string_view progress_label;  // "MinIO" in "MinIO {}: Checking empty buckets..."
    std::string_view test_label;      // "MinIO" in "MinIO Auth Failed: {}" and "MinIO Connection Successful!"
    std::string_view invalid_credentials;  // the connection test's answer to a text that is not JSON
};

// One account of a store; immutable. Every operation builds its own client.
class StoreScanner {
public:
    // Trims the four texts; a blank region is the store's default; a typed
    // endpoint gains "https://" unless it names http or https and loses its
    // trailing "/"; a blank one is the store's default address.
    StoreScanner(const StoreProfile& profile, std::string_view access_key, std::string_view secret_key,
                 std::string_view region, std::string_view endpoint, const std::atomic<bool>* cancel = nullptr);

    const StoreProfile& profile() const { return *profile_; }
    const std::string& access_key() const { return access_key_; }
    const std::string& secret_key() const { return secret_key_; }
    const std::string& region() const { return region_; }
    const std::string& endpoint() const { return endpoint_; }

    // "{label} access key and secret key are required", then, for a store
    // that needs one, "{label} endpoint is required".
    Result<S3Client> s3_client() const;
    // One ListBuckets: "{label} auth failed: {kind}".
    Status check_auth() const;

    Result<Findings> scan_empty_buckets() const;
    Result<Findings> scan_missing_lifecycle() const;
    Result<Findings> scan_orphan_multipart_uploads() const;
    Result<Findings> scan_old_versions() const;

private:
    const StoreProfile* profile_;
    std::string access_key_;
    std::string secret_key_;
    std::string region_;
    std::string endpoint_;
    const std::atomic<bool>* cancel_;
};

// The four credential members of an account ("access_key", "secret_key",
// "region", "endpoint"); a member that is not a JSON string is empty, the
// region then the default. None for a text that is not JSON.
struct StoreCredentials {
    std::string access_key;
    std::string secret_key;
    std::string region;
    std::string endpoint;
};
std::optional<StoreCredentials> read_credentials(std::string_view text, std::string_view default_region);

// The store's scan entry (its four checks), connection check and live metrics.
void register_store(const StoreProfile& profile);

// ---- Generic S3-Compatible: any store at an address of the account's choice.

class GenericS3Scanner : public StoreScanner {
public:
    GenericS3Scanner(std::string_view access_key, std::string_view secret_key, std::string_view region,
                     std::string_view endpoint, const std::atomic<bool>* cancel = nullptr);
};

void register_generic_s3();

}  // namespace ovt::generic_s3
