/*
 * Signs and sends AWS requests under a retry policy and wraps them in three kinds of client: the
 * query protocol (form POST, XML reply), the JSON 1.1 protocol (X-Amz-Target header, JSON reply)
 * and S3 REST calls. Each client call resolves its endpoint, then goes through send_signed, which
 * runs send_signed_attempts and turns transport failures and non-2xx replies into Error values;
 * the caller then parses the body. Every client holds a shared ClientContext with the credentials
 * result, the HTTP client and an optional cancel flag, and for_region copies share that same
 * context. Paged listings stop on an empty or repeated token or after kMaxPages pages.
 */
#include "aws/client.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <set>

#include "net/retry.hpp"

#include "aws/xml.hpp"
#include "json/writer.hpp"
#include "platform/clock.hpp"
#include "util/text.hpp"

namespace ovt::aws {

namespace {

// Upper bound on pages per listing, so a service that keeps sending new tokens still ends the
// loop.
constexpr std::size_t kMaxPages = 10'000;

Error transport_error(const std::string& message) {
    Error e;
    // Transport failures are told apart only by their text: a message containing "timed out" is a
    // Timeout, anything else a Dispatch error.
    e.kind = text::contains(message, "timed out") ? ErrorKind::Timeout : ErrorKind::Dispatch;
    e.message = message;
    return e;
}

Error reply_error(const net::Response& r) {
    std::string request_id;
    // The request id comes from the first of the two header spellings present and is handed to
    // parse_error_reply with the status and body.
    for (const char* h : {"x-amzn-RequestId", "x-amz-request-id"})
        if (auto v = r.header(h)) {
            request_id = *v;
            break;
        }
    Error e = parse_error_reply(r.status, r.body, request_id);
    // HEAD replies and some S3 errors carry no body.
    if (e.code.empty() && r.status == 404) e.code = "NotFound";
    return e;
}

// The document sits behind a shared_ptr, so copies of the reply share it and node handles taken
// from it stay valid while any copy lives.
AwsResult<XmlReply> parse_xml(net::Response r) {
    XmlReply reply;
    reply.doc = std::make_shared<pugi::xml_document>();
    reply.status = r.status;
    reply.headers = std::move(r.headers);
    // parse_ws_pcdata_single keeps whitespace-only text when it is an element's only child, so
    // such a value reads back as sent rather than empty.
    const auto parsed = reply.doc->load_buffer(r.body.data(), r.body.size(), pugi::parse_default | pugi::parse_ws_pcdata_single);
    // An empty body parses without error but has no document element, so it is rejected here too
    // as a Response error.
    if (!parsed || !reply.doc->document_element())
        return aws_fail(ErrorKind::Response, fmt::format("the reply is not XML: {}", parsed.description()));
    return reply;
}

}  // namespace

// For a root "DescribeLoadBalancersResponse", the 8-character "Response" is cut and the child
// "DescribeLoadBalancersResult" is returned; a root without that child, or one not ending in
// "Response", is returned itself.
pugi::xml_node XmlReply::result() const {
    const pugi::xml_node r = root();
    std::string_view name = xml::local_name(r);
    if (name.ends_with("Response")) {
        name.remove_suffix(8);
        if (auto res = xml::child(r, std::string(name) + "Result")) return res;
    }
    return r;
}

std::shared_ptr<const ClientContext> make_context(const SdkConfig& config, const std::atomic<bool>* cancel) {
    auto ctx = std::make_shared<ClientContext>();
    // The credentials result is copied as it stands, failure included, so a failed credential
    // lookup only surfaces at the first call through this context.
    ctx->credentials = config.credentials;
    ctx->cancel = cancel;
    // Without an HTTP client in the config, each context gets its own new one.
    ctx->http = config.http ? config.http : std::make_shared<net::HttpClient>();
    return ctx;
}

namespace {

bool retryable_error_code(std::string_view code) {
    static constexpr std::array<std::string_view, 10> kCodes{
        "Throttling",       "ThrottlingException",     "ThrottledException",
        "RequestLimitExceeded", "TooManyRequestsException", "RequestThrottled",
        "SlowDown",         "ProvisionedThroughputExceededException",
        "RequestTimeout",   "RequestTimeoutException"};
    // Error codes that arrive in a 4xx body yet name throttling or a transient condition; they
    // make classify_attempt ask for another try.
    return code == "PriorRequestNotComplete" || std::find(kCodes.begin(), kCodes.end(), code) != kCodes.end();
}

net::AttemptVerdict classify_attempt(const Result<net::Response>& result,
                                     std::optional<std::chrono::milliseconds>& retry_after) {
    // The generic HTTP verdict (5xx, retryable transport failures, Retry-After) is checked first;
    // only a reply it calls Done is looked at further.
    if (net::classify_http(result, retry_after) == net::AttemptVerdict::Retry) return net::AttemptVerdict::Retry;
    // Transport failures, stopped requests, 2xx replies and bodiless errors end the attempts; only
    // an error body can still name a retryable code.
    if (!result || result->stopped || result->ok() || result->body.empty()) return net::AttemptVerdict::Done;
    // Throttling and transient errors also come as 400 with the reason in the body.
    return retryable_error_code(parse_error_reply(result->status, result->body).code) ? net::AttemptVerdict::Retry
                                                                                      : net::AttemptVerdict::Done;
}

}  // namespace

Result<net::Response> send_signed_attempts(const ClientContext& ctx, const Credentials& creds,
                                           const ServiceInfo& service, std::string_view region, net::Method method,
                                           const std::string& url, const std::string& body,
                                           std::string_view content_type, const HeaderList& signed_headers) {
    // The body is the same for every attempt, so its hash is computed once and reused by each
    // signature.
    const std::string payload_hash = hex_sha256(body);
    const std::function<Result<net::Response>()> attempt = [&]() -> Result<net::Response> {
        // Every attempt is signed anew: the signature covers the time.
        SigningRequest sr;
        sr.method = std::string(net::method_name(method));
        sr.url = url;
        sr.payload_hash = payload_hash;
        sr.headers = signed_headers;
        // The scope is the call's region, the service's signing name and the current time, which
        // is why the headers are rebuilt per attempt.
        const HeaderList headers = sign_headers(
            std::move(sr), SigningScope{std::string(region), std::string(service.signing_name), platform::now_unix()},
            creds);
        net::Request req = ctx.http->request(method, url);
        if (ctx.cancel) req.cancel_flag(ctx.cancel);
        for (const auto& [name, value] : headers) {
            // The authorization header and session token go through sensitive_header; all other
            // signed headers are set plainly.
            if (name == "Authorization" || name == "X-Amz-Security-Token")
                req.sensitive_header(name, value);
            else
                req.header(name, value);
        }
        // Only POST and PUT carry the body; GET and HEAD send none, and S3 passes an empty body
        // for them, so the signed hash matches.
        if (method == net::Method::Post || method == net::Method::Put) req.body(body, std::string(content_type));
        return req.send();
    };
    // retry_call repeats the attempt while classify_attempt answers Retry and hands back the last
    // result; the cancel flag lets it stop early.
    return net::retry_call<net::Response>(attempt, classify_attempt, ctx.cancel);
}

AwsResult<net::Response> send_signed(const ClientContext& ctx, const ServiceInfo& service, std::string_view region,
                                     net::Method method, const std::string& url, const std::string& body,
                                     std::string_view content_type, const HeaderList& signed_headers) {
    // A context whose credential lookup failed returns that error before any request is built.
    if (!ctx.credentials) return std::unexpected(ctx.credentials.error());
    auto reply =
        send_signed_attempts(ctx, *ctx.credentials, service, region, method, url, body, content_type, signed_headers);
    if (!reply) return std::unexpected(transport_error(reply.error()));
    // A reply outside 200..299 becomes a service error; its code and message come from
    // reply_error.
    if (!reply->ok()) return std::unexpected(reply_error(*reply));
    return std::move(*reply);
}

// The service is kept by pointer, so the ServiceInfo must outlive this client and every for_region
// copy.
QueryClient::QueryClient(std::shared_ptr<const ClientContext> ctx, const ServiceInfo& service, std::string region)
    : ctx_(std::move(ctx)), service_(&service), region_(std::move(region)) {}

AwsResult<XmlReply> QueryClient::call(std::string_view action, const Params& params) const {
    // The endpoint is resolved on every call; a region it cannot resolve fails as a Construction
    // error with no request sent.
    auto endpoint = resolve_endpoint(*service_, region_);
    if (!endpoint) return aws_fail(ErrorKind::Construction, endpoint.error());
    Params all;
    all.reserve(params.size() + 2);
    // Action and Version lead, then the caller's parameters in their given order, e.g.
    // "Action=DescribeVolumes&Version=...&Filter.1.Name=status".
    all.emplace_back("Action", std::string(action));
    all.emplace_back("Version", std::string(service_->api_version));
    all.insert(all.end(), params.begin(), params.end());
    auto reply = send_signed(*ctx_, *service_, region_, net::Method::Post, endpoint->base_url + "/",
                             net::url::build_query(all), "application/x-www-form-urlencoded; charset=utf-8");
    if (!reply) return std::unexpected(reply.error());
    return parse_xml(std::move(*reply));
}

AwsStatus QueryClient::call_paged(std::string_view action, const Params& params, std::string_view token_param,
                                  std::string_view token_element,
                                  const std::function<void(const pugi::xml_node&)>& page) const {
    std::set<std::string> seen;
    std::string token;
    // Each page starts from a copy of the base parameters, so only the current token is ever
    // added.
    for (std::size_t n = 0; n < kMaxPages; ++n) {
        Params p = params;
        if (!token.empty()) p.emplace_back(std::string(token_param), token);
        auto reply = call(action, p);
        if (!reply) return std::unexpected(reply.error());
        const pugi::xml_node result = reply->result();
        page(result);
        token = xml::text(result, token_element);
        // Ends on an empty token or one already sent, which breaks a loop of repeated tokens;
        // running out of pages also ends with success.
        if (token.empty() || !seen.insert(token).second) return {};
    }
    return {};
}

JsonClient::JsonClient(std::shared_ptr<const ClientContext> ctx, const ServiceInfo& service, std::string target_prefix,
                       std::string region)
    : ctx_(std::move(ctx)), service_(&service), target_prefix_(std::move(target_prefix)), region_(std::move(region)) {}

AwsResult<nlohmann::json> JsonClient::call(std::string_view operation, const nlohmann::json& body) const {
    auto endpoint = resolve_endpoint(*service_, region_);
    if (!endpoint) return aws_fail(ErrorKind::Construction, endpoint.error());
    // The target joins prefix and operation with a dot, e.g. "<prefix>.DescribeLogGroups".
    const HeaderList target{{"X-Amz-Target", fmt::format("{}.{}", target_prefix_, operation)}};
    auto reply = send_signed(*ctx_, *service_, region_, net::Method::Post, endpoint->base_url + "/",
                             json::dump_compact(body), "application/x-amz-json-1.1", target);
    if (!reply) return std::unexpected(reply.error());
    // Parsing with exceptions off yields a discarded value on bad JSON instead of throwing; an
    // array or scalar reply is rejected as well.
    auto doc = nlohmann::json::parse(reply->body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return aws_fail(ErrorKind::Response, "the reply is not a JSON object");
    return doc;
}

S3Client::S3Client(std::shared_ptr<const ClientContext> ctx, std::string region)
    : ctx_(std::move(ctx)), region_(std::move(region)) {}

AwsResult<std::string> S3Client::bucket_url(std::string_view bucket, const Params& query) const {
    if (bucket.empty()) return aws_fail(ErrorKind::Construction, "empty bucket name");
    auto endpoint = resolve_endpoint(services::s3, region_);
    if (!endpoint) return aws_fail(ErrorKind::Construction, endpoint.error());
    std::string url;
    // Virtual-hosted addresses for names that are one DNS label; path style
    // otherwise and for overridden endpoints.
    const bool virtual_host = !endpoint->custom && bucket.find('.') == std::string_view::npos &&
                              std::none_of(bucket.begin(), bucket.end(), [](char c) { return c >= 'A' && c <= 'Z'; }) &&
                              net::url::is_valid_host_part(bucket);
    if (virtual_host) {
        const std::string base = endpoint->base_url;
        const auto scheme_end = base.find("://");
        url = base.substr(0, scheme_end + 3) + std::string(bucket) + "." + base.substr(scheme_end + 3) + "/";
    } else {
        url = endpoint->base_url + "/" + net::url::encode_path_segment(bucket);
    }
    std::string q;
    for (const auto& [k, v] : query) {
        if (!q.empty()) q.push_back('&');
        q += net::url::encode_query_value(k);
        // Sub-resources without a value ("?lifecycle") are sent bare, signed as "lifecycle=".
        if (!v.empty() || k == "list-type" || k == "max-keys") q += "=" + net::url::encode_query_value(v);
    }
    if (!q.empty()) url += "?" + q;
    return url;
}

// Every S3 call here is a bodiless GET or HEAD, signed with an empty body and no content type.
AwsResult<net::Response> S3Client::get(const std::string& url, net::Method method) const {
    return send_signed(*ctx_, services::s3, region_, method, url, "", "");
}

AwsResult<std::vector<S3Bucket>> S3Client::list_buckets() const {
    auto endpoint = resolve_endpoint(services::s3, region_);
    if (!endpoint) return aws_fail(ErrorKind::Construction, endpoint.error());
    std::vector<S3Bucket> out;
    std::set<std::string> seen;
    std::string token;
    // Buckets from all pages are gathered; a failure on any page returns the error and drops what
    // was gathered.
    for (std::size_t n = 0; n < kMaxPages; ++n) {
        std::string url = endpoint->base_url + "/";
        if (!token.empty()) url += "?continuation-token=" + net::url::encode_query_value(token);
        auto r = get(url);
        if (!r) return std::unexpected(r.error());
        auto reply = parse_xml(std::move(*r));
        if (!reply) return std::unexpected(reply.error());
        const pugi::xml_node root = reply->root();
        for (const auto& b : xml::children(xml::child(root, "Buckets"), "Bucket"))
            out.push_back({xml::opt_text(b, "Name"), xml::opt_text(b, "BucketRegion")});
        token = xml::text(root, "ContinuationToken");
        if (token.empty() || !seen.insert(token).second) break;
    }
    return out;
}

AwsResult<S3ObjectPage> S3Client::list_objects_v2(std::string_view bucket, int max_keys) const {
    auto url = bucket_url(bucket, {{"list-type", "2"}, {"max-keys", std::to_string(max_keys)}});
    if (!url) return std::unexpected(url.error());
    auto r = get(*url);
    if (!r) return std::unexpected(r.error());
    auto reply = parse_xml(std::move(*r));
    if (!reply) return std::unexpected(reply.error());
    S3ObjectPage page;
    // A reply without KeyCount counts as 0 keys; the Contents count is kept apart so both can be
    // checked.
    page.key_count = xml::opt_int(reply->root(), "KeyCount").value_or(0);
    page.contents = xml::children(reply->root(), "Contents").size();
    return page;
}

AwsResult<std::size_t> S3Client::get_bucket_lifecycle_rule_count(std::string_view bucket) const {
    auto url = bucket_url(bucket, {{"lifecycle", ""}});
    if (!url) return std::unexpected(url.error());
    auto r = get(*url);
    if (!r) return std::unexpected(r.error());
    auto reply = parse_xml(std::move(*r));
    if (!reply) return std::unexpected(reply.error());
    // A bucket without a lifecycle configuration gets an error reply, which arrives through
    // send_signed as an error, not as 0 rules.
    return xml::children(reply->root(), "Rule").size();
}

AwsResult<std::string> S3Client::bucket_region(std::string_view bucket) const {
    auto url = bucket_url(bucket, {});
    if (!url) return std::unexpected(url.error());
    // send_signed_attempts is called directly, so the credential check send_signed would make is
    // done here.
    if (!ctx_->credentials) return std::unexpected(ctx_->credentials.error());
    // The region header comes with redirects and denials too.
    auto reply = send_signed_attempts(*ctx_, *ctx_->credentials, services::s3, region_, net::Method::Head, *url, "", "");
    if (!reply) return std::unexpected(transport_error(reply.error()));
    // The header wins even on a redirect or denial, before the status is looked at.
    if (auto region = reply->header("x-amz-bucket-region"); region && !region->empty()) return *region;
    if (!reply->ok()) return std::unexpected(reply_error(*reply));
    // A 2xx reply without the header means the bucket answered in this client's own region.
    return region_;
}

}  // namespace ovt::aws
