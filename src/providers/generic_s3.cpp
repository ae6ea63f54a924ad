/*
 * Talks to S3-compatible object stores over signed GET requests. S3Client splits and checks the
 * endpoint, builds path-style or virtual-host URLs, signs each request through the shared AWS code
 * and parses every reply as XML whose root must match the expected element. StoreScanner keeps the
 * trimmed keys, region and endpoint and builds a fresh path-style client for each check. Each
 * check lists the buckets once, then asks one question per bucket through each_bucket.
 * register_store wires a store profile into the scan steps, the connection check and the live
 * metrics, and the generic profile is one such store that needs a typed endpoint.
 */
#include "providers/generic_s3.hpp"

#include <charconv>
#include <fmt/format.h>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "aws/config.hpp"
#include "aws/xml.hpp"
#include "net/endpoints.hpp"
#include "platform/clock.hpp"
#include "providers/live_ops.hpp"
#include "providers/registration.hpp"
#include "providers/rest_common.hpp"
#include "util/text.hpp"

namespace ovt::generic_s3 {

namespace {

// Thirty days in seconds (30 × 86,400), subtracted from the current time to get the cutoff for old
// object versions.
constexpr std::int64_t kThirtyDays = 2'592'000;
// The store is asked for at most this many uploads in one reply, so a bucket's count is the count
// in that one reply.
constexpr int kMaxUploads = 100;
// The cap on versions read per bucket in one listing; versions past the first reply are not
// counted.
constexpr int kMaxVersions = 200;

// Marks failures found before any request is sent, such as a bad endpoint or a bucket name that
// cannot go into a host.
std::unexpected<aws::Error> construction(std::string message) {
    return aws::aws_fail(aws::ErrorKind::Construction, std::move(message));
}

// Needs brackets around at least two characters, and only hex digits, ':' and '.' inside. "[::1]"
// passes, while a zone suffix such as "%eth0" fails.
bool is_ipv6_literal(std::string_view host) {
    if (host.size() < 4 || host.front() != '[' || host.back() != ']') return false;
    for (char c : host.substr(1, host.size() - 2))
        if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    return true;
}

// The whole text must read as a number from 1 to 65535 with at most five digits. "9000" passes;
// "0", "", "+80" and "80x" fail.
bool is_port(std::string_view port) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    return ec == std::errc() && end == port.data() + port.size() && port.size() <= 5 && value >= 1 && value <= 65535;
}

// Control characters, space, non-ASCII bytes, '?', '#' and '\' are refused, and a non-empty path
// must start with '/'.
bool is_path_text(std::string_view path) {
    for (char c : path) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f || c == '?' || c == '#' || c == '\\') return false;
    }
    return path.empty() || path.front() == '/';
}

// S3Client::url joins these parts back together, adding "/" and the bucket.
struct Base {
    std::string scheme;     // "https://"
    std::string authority;  // host[:port]
    std::string path;       // "" or "/prefix"
};

// The endpoint as scheme, host[:port] and path; none when it is no plain
// http(s) address (user information, query, fragment and odd hosts refused).
std::optional<Base> split_endpoint(std::string_view endpoint) {
    Base base;
    for (std::string_view scheme : {"http://", "https://"})
        if (endpoint.starts_with(scheme)) base.scheme = std::string(scheme);
    if (base.scheme.empty()) return std::nullopt;
    const std::string_view rest = endpoint.substr(base.scheme.size());
    const std::string_view authority = rest.substr(0, rest.find('/'));
    const std::string_view path = rest.substr(authority.size());
    std::string_view host = authority;
    std::string_view port;
    // A bracketed host may only be followed by ":port". For "[::1]:9000" the close is at index 4
    // and the port is "9000".
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        if (close + 1 < host.size()) {
            if (host[close + 1] != ':') return std::nullopt;
            port = host.substr(close + 2);
            if (!is_port(port)) return std::nullopt;
        }
        host = host.substr(0, close + 1);
        if (!is_ipv6_literal(host)) return std::nullopt;
    } else {
        // The host is split at the first colon. A second colon stays in the port text, and is_port
        // then refuses it.
        if (const auto colon = host.find(':'); colon != std::string_view::npos) {
            port = host.substr(colon + 1);
            host = host.substr(0, colon);
            if (!is_port(port)) return std::nullopt;
        }
        if (!net::url::is_valid_host_part(host)) return std::nullopt;
    }
    if (!is_path_text(path)) return std::nullopt;
    base.authority = std::string(authority);
    base.path = std::string(path);
    return base;
}

// Pairs are joined with '&' in the given order, and an empty value leaves the bare key.
// {"list-type","2"},{"max-keys","1"} gives "list-type=2&max-keys=1", and {"lifecycle",""} gives
// "lifecycle".
std::string query_text(const net::url::QueryPairs& query) {
    std::string q;
    for (const auto& [key, value] : query) {
        if (!q.empty()) q.push_back('&');
        q += net::url::encode_query_value(key);
        if (!value.empty()) q += "=" + net::url::encode_query_value(value);
    }
    return q;
}

// The status and headers are kept on the reply. The body must parse and its root's local name must
// equal the expected root, so any other XML document is a response error. parse_ws_pcdata_single
// keeps text that is only whitespace when it is an element's single child.
aws::AwsResult<aws::XmlReply> parse_reply(net::Response response, std::string_view root) {
    aws::XmlReply reply;
    reply.doc = std::make_shared<pugi::xml_document>();
    reply.status = response.status;
    reply.headers = std::move(response.headers);
    const auto parsed = reply.doc->load_buffer(response.body.data(), response.body.size(),
                                               pugi::parse_default | pugi::parse_ws_pcdata_single);
    if (!parsed || !reply.doc->document_element())
        return aws::aws_fail(aws::ErrorKind::Response, fmt::format("the reply is not XML: {}", parsed.description()));
    if (aws::xml::local_name(reply.root()) != root)
        return aws::aws_fail(aws::ErrorKind::Response,
                             fmt::format("the reply is not a {} document", root));
    return reply;
}

// An optional whole number element; a present one that does not read is a response error.
aws::AwsResult<std::optional<long long>> opt_count(const pugi::xml_node& parent, std::string_view name) {
    // A missing element gives an empty optional. A present one is trimmed and must read entirely
    // as an integer, so " 3 " gives 3 while "3a" or an empty text fails.
    const auto value = aws::xml::opt_text(parent, name);
    if (!value) return std::optional<long long>{};
    const std::string_view t = text::trim_view(*value);
    long long n = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (ec != std::errc() || end != t.data() + t.size() || t.empty())
        return aws::aws_fail(aws::ErrorKind::Response, fmt::format("{} is not a number", name));
    return std::optional<long long>{n};
}

}  // namespace

// ---- S3Client

S3Client::S3Client(ClientConfig config) : config_(std::move(config)) {
    // The client reads only the two keys from the config, with the other two credential fields
    // left empty. The context holds the HTTP client and the cancel flag used by every request this
    // client sends.
    auto ctx = std::make_shared<aws::ClientContext>();
    ctx->credentials = aws::Credentials{config_.access_key, config_.secret_key, "", std::nullopt};
    ctx->http = std::make_shared<net::HttpClient>(providers::scanner_client());
    ctx->cancel = config_.cancel;
    ctx_ = std::move(ctx);
}

aws::AwsResult<std::string> S3Client::url(std::string_view bucket, const net::url::QueryPairs& query) const {
    const auto base = split_endpoint(config_.endpoint);
    if (!base) return construction("the endpoint is not an http or https address");
    std::string url;
    if (bucket.empty()) {
        url = base->scheme + base->authority + base->path + "/";
    } else if (config_.addressing == Addressing::VirtualHost) {
        if (!net::url::is_valid_host_part(bucket) || bucket.find('.') != std::string_view::npos)
            return construction("the bucket name cannot be part of a host name");
        url = base->scheme + std::string(bucket) + "." + base->authority + base->path + "/";
    } else {
        url = base->scheme + base->authority + base->path + "/" + net::url::encode_path_segment(bucket);
    }
    if (const std::string q = query_text(query); !q.empty()) url += "?" + q;
    return url;
}

// The request has an empty body. A URL or transport error is passed on unchanged, and any reply
// that comes back is checked against the expected root.
aws::AwsResult<aws::XmlReply> S3Client::get(std::string_view bucket, const net::url::QueryPairs& query,
                                            std::string_view root) const {
    auto address = url(bucket, query);
    if (!address) return std::unexpected(address.error());
    auto reply = aws::send_signed(*ctx_, aws::services::s3, config_.region, net::Method::Get, *address, "", "");
    if (!reply) return std::unexpected(reply.error());
    return parse_reply(std::move(*reply), root);
}

// Buckets without a Name element are kept with an empty name; each_bucket skips them.
aws::AwsResult<std::vector<BucketEntry>> S3Client::list_buckets() const {
    auto reply = get("", {}, "ListAllMyBucketsResult");
    if (!reply) return std::unexpected(reply.error());
    std::vector<BucketEntry> out;
    for (const auto& b : aws::xml::children(aws::xml::child(reply->root(), "Buckets"), "Bucket"))
        out.push_back({aws::xml::opt_text(b, "Name")});
    return out;
}

// KeyCount may be absent, so the page also reports how many Contents elements were present. With
// max_keys of 1 that is 0 or 1.
aws::AwsResult<ObjectPage> S3Client::list_objects_v2(std::string_view bucket, int max_keys) const {
    auto reply = get(bucket, {{"list-type", "2"}, {"max-keys", std::to_string(max_keys)}}, "ListBucketResult");
    if (!reply) return std::unexpected(reply.error());
    auto key_count = opt_count(reply->root(), "KeyCount");
    if (!key_count) return std::unexpected(key_count.error());
    return ObjectPage{*key_count, aws::xml::children(reply->root(), "Contents").size()};
}

// A store with no configuration may answer with an error instead of an empty document;
// scan_missing_lifecycle tells those cases apart.
aws::AwsResult<std::size_t> S3Client::lifecycle_rule_count(std::string_view bucket) const {
    auto reply = get(bucket, {{"lifecycle", ""}}, "LifecycleConfiguration");
    if (!reply) return std::unexpected(reply.error());
    return aws::xml::children(reply->root(), "Rule").size();
}

aws::AwsResult<std::size_t> S3Client::multipart_upload_count(std::string_view bucket, int max_uploads) const {
    auto reply = get(bucket, {{"uploads", ""}, {"max-uploads", std::to_string(max_uploads)}}, "ListMultipartUploadsResult");
    if (!reply) return std::unexpected(reply.error());
    return aws::xml::children(reply->root(), "Upload").size();
}

// Each Version element gives one entry in order. A missing or unreadable LastModified gives an
// empty entry, which later counts as not old.
aws::AwsResult<std::vector<std::optional<std::int64_t>>> S3Client::version_times(std::string_view bucket,
                                                                                  int max_keys) const {
    auto reply = get(bucket, {{"versions", ""}, {"max-keys", std::to_string(max_keys)}}, "ListVersionsResult");
    if (!reply) return std::unexpected(reply.error());
    std::vector<std::optional<std::int64_t>> out;
    for (const auto& v : aws::xml::children(reply->root(), "Version")) {
        const auto modified = aws::xml::opt_text(v, "LastModified");
        out.push_back(modified ? providers::parse_time(*modified) : std::nullopt);
    }
    return out;
}

// ---- StoreScanner

namespace {

// The store's own address: its endpoint entry, "{}" filled with the region
// when the region is a plain host label; empty when it cannot be built (the
// first request then fails to be constructed).
std::string default_endpoint(const StoreProfile& profile, const std::string& region) {
    // Only the first "{}" is replaced. A region that is not a valid host label gives an empty
    // endpoint instead of being put into the host.
    auto base = net::endpoints::resolve(profile.id);
    if (!base) return "";
    const auto slot = base->find("{}");
    if (slot == std::string::npos) return *base;
    if (!net::url::is_valid_host_part(region)) return "";
    return base->replace(slot, 2, region);
}

models::WastedResource finding(const StoreScanner& scanner, const std::string& bucket, std::string_view type,
                               std::string details, double cost, std::string_view action) {
    models::WastedResource f = providers::finding(bucket, scanner.profile().label, scanner.region(), type,
                                                  std::move(details), cost);
    f.action_type = std::string(action);
    return f;
}

using Question = std::function<std::optional<models::WastedResource>(const S3Client&, const std::string& bucket)>;

// The common course: the client, one bucket listing, then one question per
// named bucket, one at a time, in the listed order.
Result<Findings> each_bucket(const StoreScanner& scanner, const std::atomic<bool>* cancel, const Question& ask) {
    // A client that cannot be built, or a failed bucket listing, fails the whole check. A failure
    // for a single bucket only makes that question return no finding. Names that are blank after
    // trimming are skipped.
    auto client = scanner.s3_client();
    if (!client) return fail(client.error());
    auto listed = client->list_buckets();
    if (!listed) return fail(std::string(listed.error().display()));
    Findings out;
    for (const BucketEntry& bucket : *listed) {
        if (!bucket.name || text::trim_view(*bucket.name).empty()) continue;
        if (auto found = ask(*client, *bucket.name)) out.push_back(std::move(*found));
    }
    // Requests cut short by a caller that stopped waiting do not make a clean result.
    if (cancel && cancel->load()) return fail("the scan was canceled");
    return out;
}

}  // namespace

// Every input is trimmed, and an empty region takes the profile's default.
StoreScanner::StoreScanner(const StoreProfile& profile, std::string_view access_key, std::string_view secret_key,
                           std::string_view region, std::string_view endpoint, const std::atomic<bool>* cancel)
    : profile_(&profile),
      access_key_(text::trim(access_key)),
      secret_key_(text::trim(secret_key)),
      region_(text::trim(region)),
      cancel_(cancel) {
    if (region_.empty()) region_ = std::string(profile.default_region);
    std::string typed = text::trim(endpoint);
    if (!typed.empty()) {
        if (!typed.starts_with("http://") && !typed.starts_with("https://")) typed = "https://" + typed;
        while (typed.ends_with('/')) typed.pop_back();
        endpoint_ = std::move(typed);
    } else if (!profile.endpoint_required) {
        endpoint_ = default_endpoint(profile, region_);
    }
}

// Each call builds a new client that always uses path-style addressing.
Result<S3Client> StoreScanner::s3_client() const {
    if (access_key_.empty() || secret_key_.empty())
        return fail(fmt::format("{} access key and secret key are required", profile_->label));
    if (profile_->endpoint_required && endpoint_.empty())
        return fail(fmt::format("{} endpoint is required", profile_->label));
    return S3Client(ClientConfig{access_key_, secret_key_, region_, endpoint_, Addressing::Path, cancel_});
}

// A successful bucket listing is the proof that the keys work.
Status StoreScanner::check_auth() const {
    auto client = s3_client();
    if (!client) return fail(client.error());
    if (auto listed = client->list_buckets(); !listed)
        return fail(fmt::format("{} auth failed: {}", profile_->label, listed.error().display()));
    return {};
}

Result<Findings> StoreScanner::scan_empty_buckets() const {
    return each_bucket(*this, cancel_, [this](const S3Client& client, const std::string& bucket)
                                           -> std::optional<models::WastedResource> {
        // One key is enough to tell whether a bucket is empty. A count or a Contents element above
        // zero means not empty, and a failed listing gives no finding.
        auto page = client.list_objects_v2(bucket, 1);
        if (!page || page->key_count.value_or(0) > 0 || page->contents > 0) return std::nullopt;
        return finding(*this, bucket, "S3 Bucket", "Empty bucket (0 objects).", 1.0, "DELETE");
    });
}

Result<Findings> StoreScanner::scan_missing_lifecycle() const {
    return each_bucket(*this, cancel_, [this](const S3Client& client, const std::string& bucket)
                                           -> std::optional<models::WastedResource> {
        auto rules = client.lifecycle_rule_count(bucket);
        // A rule count of zero, or the NoSuchLifecycleConfiguration error code, counts as missing.
        // Any other error leaves the bucket without a finding.
        const bool missing = rules ? *rules == 0 : rules.error().is_code("NoSuchLifecycleConfiguration");
        if (!missing) return std::nullopt;
        return finding(*this, bucket, "S3 Bucket", "No lifecycle policy configured.", 5.0, "ARCHIVE");
    });
}

Result<Findings> StoreScanner::scan_orphan_multipart_uploads() const {
    return each_bucket(*this, cancel_, [this](const S3Client& client, const std::string& bucket)
                                           -> std::optional<models::WastedResource> {
        auto count = client.multipart_upload_count(bucket, kMaxUploads);
        if (!count || *count == 0) return std::nullopt;
        // The estimate is 0.5 per upload, so 3 uploads give 1.5.
        return finding(*this, bucket, "S3 Multipart Upload", fmt::format("{} incomplete multipart uploads found.", *count),
                       static_cast<double>(*count) * 0.5, "DELETE");
    });
}

Result<Findings> StoreScanner::scan_old_versions() const {
    // The cutoff is taken once, so every bucket in this scan is measured against the same time.
    const std::int64_t cutoff = platform::now_unix() - kThirtyDays;
    return each_bucket(*this, cancel_, [this, cutoff](const S3Client& client, const std::string& bucket)
                                           -> std::optional<models::WastedResource> {
        auto times = client.version_times(bucket, kMaxVersions);
        if (!times) return std::nullopt;
        std::size_t count = 0;
        for (const auto& t : *times)
            if (t && *t < cutoff) ++count;
        if (count == 0) return std::nullopt;
        // The estimate is 0.05 per old version, so 40 old versions give 2.0.
        return finding(*this, bucket, "S3 Object Version", fmt::format("{} object versions older than 30 days.", count),
                       static_cast<double>(count) * 0.05, "ARCHIVE");
    });
}

// ---- Accounts and registration

std::optional<StoreCredentials> read_credentials(std::string_view text, std::string_view default_region) {
    // A member given twice counts with its last value.
    const auto doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    // Text that is not JSON gives no credentials. JSON that is not an object, or a member that is
    // not a string, counts as missing: keys and endpoint become empty and the region becomes the
    // default.
    if (doc.is_discarded()) return std::nullopt;
    const auto member = [&doc](const char* key) -> std::optional<std::string> {
        if (!doc.is_object()) return std::nullopt;
        const auto it = doc.find(key);
        if (it == doc.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    return StoreCredentials{member("access_key").value_or(""), member("secret_key").value_or(""),
                            member("region").value_or(std::string(default_region)), member("endpoint").value_or("")};
}

void register_store(const StoreProfile& profile) {
    // Every registration captures the profile by pointer, so the profile must live as long as they
    // do.
    const StoreProfile* p = &profile;
    // A text that is not JSON: empty keys and endpoint, the default region.
    const auto make = [p](std::string_view credentials, bool, const std::atomic<bool>* cancel) {
        // The boolean argument is ignored.
        const StoreCredentials c = read_credentials(credentials, p->default_region)
                                       .value_or(StoreCredentials{"", "", std::string(p->default_region), ""});
        return StoreScanner(*p, c.access_key, c.secret_key, c.region, c.endpoint, cancel);
    };
    providers::register_provider({
        std::string(p->id),
        [p, make](scan::StoredAccountScan& account) {
            // Scans pass no cancel flag, so their checks are never canceled through it.
            const StoreScanner scanner = make(account.account().credentials, true, nullptr);
            struct Step {
                std::string_view suffix;
                std::string_view progress;
                Result<Findings> (StoreScanner::*work)() const;
            };
            static constexpr Step kSteps[] = {
                {"_bucket_empty", "Checking empty buckets...", &StoreScanner::scan_empty_buckets},
                {"_lifecycle_missing", "Checking lifecycle policies...", &StoreScanner::scan_missing_lifecycle},
                {"_multipart_orphan", "Checking multipart uploads...", &StoreScanner::scan_orphan_multipart_uploads},
                {"_old_versions", "Checking old object versions...", &StoreScanner::scan_old_versions},
            };
            // All the strings are built before any step is made, and this vector lives until
            // run_checks returns. With the generic profile the first pair is
            // "s3compatible_bucket_empty" and "Generic S3 {}: Checking empty buckets...", where
            // "{{}}" leaves a literal "{}" in the text.
            std::vector<std::string> texts;
            for (const Step& step : kSteps) {
                texts.push_back(fmt::format("{}{}", p->id, step.suffix));
                texts.push_back(fmt::format("{} {{}}: {}", p->progress_label, step.progress));
            }
            std::vector<providers::CheckStep> checks;
            for (std::size_t i = 0; i < std::size(kSteps); ++i)
                checks.push_back({texts[2 * i], texts[2 * i + 1],
                                  [&scanner, work = kSteps[i].work] { return (scanner.*work)(); }});
            providers::run_checks(account, checks);
        },
        [p](const ConnectionCheckInput& input) {
            // Unlike the scan, the connection check does not fall back to empty credentials; text
            // that is not JSON is refused with the profile's message.
            const auto c = read_credentials(input.credentials, p->default_region);
            if (!c) return ConnectionCheckOutcome::failure(std::string(p->invalid_credentials));
            const StoreScanner scanner(*p, c->access_key, c->secret_key, c->region, c->endpoint, input.cancel);
            return providers::auth_outcome(p->test_label, scanner.check_auth(),
                                           fmt::format("{} Connection Successful!", p->test_label));
        },
    });
    // Live rows need a JSON credential text.
    const auto live = providers::live_operations<StoreScanner>(make, &StoreScanner::scan_empty_buckets,
                                                               &StoreScanner::scan_missing_lifecycle);
    providers::register_live_metrics(std::string(p->id), [p, live](const providers::LiveInput& input) {
        // Live metrics give no rows, rather than an error, when the credentials are not JSON.
        if (!read_credentials(input.credentials, p->default_region)) return Findings{};
        return live(input);
    });
}

// ---- Generic S3-Compatible

namespace {
// Because an endpoint is required, no default endpoint is looked up, and a scan without a typed
// endpoint fails in s3_client.
constexpr StoreProfile kGeneric{
    .id = "s3compatible",
    .label = "Generic S3-Compatible",
    .default_region = "us-east-1",
    .endpoint_required = true,
    .progress_label = "Generic S3",
    .test_label = "Generic S3-Compatible",
    .invalid_credentials = "Invalid Generic S3-Compatible Credentials",
};
}  // namespace

// The constructor passes the generic profile, with all the trimming and endpoint rules of
// StoreScanner.
GenericS3Scanner::GenericS3Scanner(std::string_view access_key, std::string_view secret_key, std::string_view region,
                                   std::string_view endpoint, const std::atomic<bool>* cancel)
    : StoreScanner(kGeneric, access_key, secret_key, region, endpoint, cancel) {}

// Registers the scan entry, the connection check and the live metrics under the id "s3compatible".
void register_generic_s3() { register_store(kGeneric); }

}  // namespace ovt::generic_s3
