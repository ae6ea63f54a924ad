#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "aws/config.hpp"
#include "aws/error.hpp"
#include "aws/sigv4.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"

// Clients of the AWS services the program calls: the query protocol with XML
// replies (EC2, RDS, Elastic Load Balancing v2, CloudWatch, STS) and the S3
// REST calls of the bucket checks.
namespace ovt::aws {

struct ClientContext {
    AwsResult<Credentials> credentials;
    std::shared_ptr<const net::HttpClient> http;
    // Set by a caller that stopped waiting: every call then ends promptly. It
    // must outlive the calls made through this context.
    const std::atomic<bool>* cancel = nullptr;
};

// One parsed XML reply.
struct XmlReply {
    std::shared_ptr<pugi::xml_document> doc;
    pugi::xml_node root() const { return doc->document_element(); }
    // <ActionResult> under the root for the query services; the root itself for EC2.
    pugi::xml_node result() const;
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Signs and sends one request under the retry policy: throttling and
// transient errors, 5xx and retryable transport failures are tried again,
// each attempt signed anew. Answers the last reply as it stands.
Result<net::Response> send_signed_attempts(const ClientContext& ctx, const Credentials& creds,
                                           const ServiceInfo& service, std::string_view region, net::Method method,
                                           const std::string& url, const std::string& body,
                                           std::string_view content_type, const HeaderList& signed_headers = {});

// send_signed_attempts; a reply outside 200..299 is a service error read from
// its body.
AwsResult<net::Response> send_signed(const ClientContext& ctx, const ServiceInfo& service, std::string_view region,
                                     net::Method method, const std::string& url, const std::string& body,
                                     std::string_view content_type, const HeaderList& signed_headers = {});

// The query-protocol parameters; list members as "Filter.1.Name", "Filter.1.Value.1".
using Params = net::url::QueryPairs;

class QueryClient {
public:
    QueryClient(std::shared_ptr<const ClientContext> ctx, const ServiceInfo& service, std::string region);

    const std::string& region() const { return region_; }
    const ServiceInfo& service() const { return *service_; }
    QueryClient for_region(std::string region) const { return QueryClient(ctx_, *service_, std::move(region)); }

    // One call: POST Action=<action>&Version=<api>&<params>.
    AwsResult<XmlReply> call(std::string_view action, const Params& params = {}) const;

    // Calls page after page: the token named `token_element` in the result is
    // sent back as `token_param` until a reply has none (or repeats one).
    // The callback sees every page's result node.
    AwsStatus call_paged(std::string_view action, const Params& params, std::string_view token_param,
                         std::string_view token_element, const std::function<void(const pugi::xml_node&)>& page) const;

private:
    std::shared_ptr<const ClientContext> ctx_;
    const ServiceInfo* service_;
    std::string region_;
};

// The JSON 1.1 protocol (CloudWatch Logs): POST / with X-Amz-Target
// "<target_prefix>.<operation>" and a JSON body.
class JsonClient {
public:
    JsonClient(std::shared_ptr<const ClientContext> ctx, const ServiceInfo& service, std::string target_prefix,
               std::string region);

    const std::string& region() const { return region_; }
    JsonClient for_region(std::string region) const {
        return JsonClient(ctx_, *service_, target_prefix_, std::move(region));
    }

    AwsResult<nlohmann::json> call(std::string_view operation, const nlohmann::json& body) const;

private:
    std::shared_ptr<const ClientContext> ctx_;
    const ServiceInfo* service_;
    std::string target_prefix_;
    std::string region_;
};

struct S3Bucket {
    std::optional<std::string> name;
    std::optional<std::string> region;  // BucketRegion of the listing, when sent
};

struct S3ObjectPage {
    long long key_count = 0;
    std::size_t contents = 0;  // number of <Contents> entries
};

class S3Client {
public:
    S3Client(std::shared_ptr<const ClientContext> ctx, std::string region);

    const std::string& region() const { return region_; }
    S3Client for_region(std::string region) const { return S3Client(ctx_, std::move(region)); }

    // ListBuckets, following continuation tokens.
    AwsResult<std::vector<S3Bucket>> list_buckets() const;
    // ListObjectsV2 with max-keys.
    AwsResult<S3ObjectPage> list_objects_v2(std::string_view bucket, int max_keys) const;
    // GetBucketLifecycleConfiguration: the number of rules.
    AwsResult<std::size_t> get_bucket_lifecycle_rule_count(std::string_view bucket) const;
    // The x-amz-bucket-region header of HeadBucket (sent with redirects and denials too).
    AwsResult<std::string> bucket_region(std::string_view bucket) const;

private:
    AwsResult<std::string> bucket_url(std::string_view bucket, const Params& query) const;
    AwsResult<net::Response> get(const std::string& url, net::Method method = net::Method::Get) const;

    std::shared_ptr<const ClientContext> ctx_;
    std::string region_;
};

std::shared_ptr<const ClientContext> make_context(const SdkConfig& config, const std::atomic<bool>* cancel = nullptr);

}  // namespace ovt::aws
