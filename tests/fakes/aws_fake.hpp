#pragma once

// A loopback fake of the AWS services the program calls, on FakeHttpServer.
//
//   ovt::fakes::FakeAws aws;
//   aws.set_pages("ec2", "DescribeVolumes", {FakeAws::volume_set({...}), FakeAws::volume_set({...})});
//   aws.set_metric("AWS/EC2", "CPUUtilization", "i-1", {1.5, 0.5});
//   ... AWS_ENDPOINT_URL = aws.base_url() in the environment copy ...
//
// Query calls (POST /) are routed by the service of the SigV4 credential scope
// and the form's Action; replies take the documented shapes: EC2's
// <ActionResponse> with the result members directly inside, the other query
// services' <ActionResponse><ActionResult>. Pages are chosen by the service's
// token parameter (EC2 NextToken/nextToken, RDS Marker/Marker, ELBv2
// Marker/NextMarker, CloudWatch NextToken/NextToken). Errors take EC2's
// <Response><Errors><Error> or the query <ErrorResponse><Error> shape, S3's <Error>.
// S3 is served path-style: GET / (ListBuckets), GET /<bucket>?list-type=2,
// GET /<bucket>?lifecycle, GET /<bucket>?uploads, GET /<bucket>?versions,
// HEAD /<bucket>; listings honour max-keys / max-uploads. CloudWatch Logs speaks JSON 1.1
// (POST / with X-Amz-Target "Logs_20140328.<Operation>").
//
// Every request must carry a valid SigV4 signature made with a key given to
// add_key: the fake recomputes it from the request as received (canonical
// request, string to sign, derived key) and answers the service's
// SignatureDoesNotMatch / InvalidClientTokenId error otherwise. EC2 filters
// (Filter.N.Name / Filter.N.Value.M, InstanceId.N) are applied to the
// scripted items; an unknown filter name is refused as AWS does. Metrics
// match on their whole dimension set.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

#include "fakes/http_server.hpp"

namespace ovt::fakes {

using FakeTag = std::pair<std::optional<std::string>, std::optional<std::string>>;

struct FakeInstance {
    std::optional<std::string> id;
    std::optional<std::string> type;
    std::optional<std::string> state = std::string("running");
    std::optional<std::string> image_id;
    std::optional<std::vector<FakeTag>> tags;  // absent: no tagSet element
};

struct FakeVolume {
    std::optional<std::string> id;
    std::optional<int> size;
    std::optional<std::string> type;
    std::vector<FakeTag> tags;
    std::string status = "available";
};

struct FakeLogGroup {
    std::string name;
    std::optional<long long> stored_bytes;
};

using FakeDimensions = std::vector<std::pair<std::string, std::string>>;

struct FakeBucket {
    std::string name;
    std::optional<std::string> region;           // BucketRegion in the listing
    std::string head_region;                    // x-amz-bucket-region of HeadBucket (empty: none)
    int objects = 0;
    std::optional<int> lifecycle_rules;          // absent: NoSuchLifecycleConfiguration
    bool listing_denied = false;                 // ListObjectsV2 answers AccessDenied
    bool lifecycle_denied = false;               // GetBucketLifecycleConfiguration answers AccessDenied
    int uploads = 0;                             // incomplete multipart uploads (ListMultipartUploads)
    // LastModified of each object version, Unix seconds; absent: a version without one.
    std::vector<std::optional<std::int64_t>> versions;
    int delete_markers = 0;
    bool uploads_denied = false;                 // ListMultipartUploads answers AccessDenied
    bool versions_denied = false;                // ListObjectVersions answers AccessDenied
};

struct FakeCall {
    std::string service;  // from the credential scope ("ec2", "s3", ...)
    std::string region;   // from the credential scope
    std::string action;   // query Action; for S3 "ListBuckets", "ListObjectsV2", "GetBucketLifecycleConfiguration", "HeadBucket"
    std::multimap<std::string, std::string> params;  // decoded form or query parameters
    RecordedRequest request;

    std::optional<std::string> param(const std::string& name) const;
    std::vector<std::string> params_with_prefix(const std::string& prefix) const;
};

class FakeAws {
public:
    FakeAws();
    FakeAws(const FakeAws&) = delete;
    FakeAws& operator=(const FakeAws&) = delete;

    std::string base_url() const { return server_.base_url(); }
    FakeHttpServer& server() { return server_; }

    // Result members of each page of one action (one page: set_reply).
    void set_pages(const std::string& service, const std::string& action, std::vector<std::string> pages);
    void set_reply(const std::string& service, const std::string& action, std::string inner) {
        set_pages(service, action, {std::move(inner)});
    }
    void set_error(const std::string& service, const std::string& action, int status, std::string code,
                   std::string message);

    // The keys requests may be signed with (a session token, when given, must come along).
    void add_key(const std::string& access_key_id, const std::string& secret, const std::string& session_token = "");
    // Requests refused for their signature, as "<reason>: <method> <path>".
    std::vector<std::string> rejected() const;

    // The next `count` calls of the action get the service's throttling error
    // (EC2 RequestLimitExceeded 503, S3 SlowDown 503, query Throttling 400,
    // Logs ThrottlingException 400).
    void throttle(const std::string& service, const std::string& action, int count = 1);

    // Datapoints of one metric and dimension value (a call with that one
    // dimension); an absent value is a datapoint without the statistic.
    void set_metric(const std::string& ns, const std::string& metric, const std::string& dimension_value,
                    std::vector<std::optional<double>> datapoints);
    // The same for a call with exactly these dimensions (in any order).
    void set_metric(const std::string& ns, const std::string& metric, const FakeDimensions& dimensions,
                    std::vector<std::optional<double>> datapoints);

    // DescribeLogGroups, `page_size` groups a page (0: one page).
    void set_log_groups(std::vector<FakeLogGroup> groups, std::size_t page_size = 0);
    // Every GetMetricStatistics call fails with AccessDenied.
    void deny_metrics(bool deny = true);

    void set_buckets(std::vector<FakeBucket> buckets, std::size_t page_size = 0);
    void set_list_buckets_error(int status, std::string code);

    std::vector<FakeCall> calls() const;
    std::vector<FakeCall> calls(const std::string& service, const std::string& action) const;
    void clear_calls();

    // Builders of EC2 result members.
    static std::string reservation_set(const std::vector<std::vector<FakeInstance>>& reservations);
    static std::string volume_set(const std::vector<FakeVolume>& volumes);
    static std::string tag_set(const std::vector<FakeTag>& tags, const std::string& element = "tagSet");
    static std::string escape(const std::string& text);

private:
    struct Key {
        std::string secret;
        std::string session_token;
    };

    // Empty when the signature holds, else the reason.
    std::string verify_signature(const RecordedRequest& r) const;
    Reply refuse(const RecordedRequest& r, const std::string& service, const std::string& reason);
    bool take_throttle(const std::string& service, const std::string& action);
    Reply logs(const RecordedRequest& r, FakeCall call);
    Reply query(const RecordedRequest& r);
    Reply s3_root(const RecordedRequest& r);
    Reply s3_bucket(const RecordedRequest& r, const std::string& bucket);
    void record(FakeCall call);

    FakeHttpServer server_;
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::vector<std::string>> pages_;
    std::map<std::pair<std::string, std::string>, std::tuple<int, std::string, std::string>> errors_;
    std::map<std::string, std::vector<std::optional<double>>> metrics_;
    std::map<std::string, Key> keys_;
    std::vector<std::string> rejected_;
    std::map<std::pair<std::string, std::string>, int> throttles_;
    std::vector<FakeLogGroup> log_groups_;
    std::size_t log_group_page_size_ = 0;
    bool deny_metrics_ = false;
    std::vector<FakeBucket> buckets_;
    std::size_t bucket_page_size_ = 0;
    std::optional<std::pair<int, std::string>> list_buckets_error_;
    std::set<std::string> bucket_routes_;
    std::vector<FakeCall> calls_;
};

}  // namespace ovt::fakes
