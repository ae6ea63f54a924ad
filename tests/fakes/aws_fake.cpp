#include "fakes/aws_fake.hpp"

#include <fmt/format.h>

namespace ovt::fakes {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string form_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out.push_back(' ');
        } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

std::multimap<std::string, std::string> parse_form(std::string_view body) {
    std::multimap<std::string, std::string> out;
    std::size_t start = 0;
    while (start < body.size()) {
        auto amp = body.find('&', start);
        if (amp == std::string_view::npos) amp = body.size();
        const std::string_view piece = body.substr(start, amp - start);
        const auto eq = piece.find('=');
        out.emplace(form_decode(piece.substr(0, eq)), eq == std::string_view::npos ? "" : form_decode(piece.substr(eq + 1)));
        start = amp + 1;
    }
    return out;
}

// "AWS4-HMAC-SHA256 Credential=AKID/20260101/us-east-1/ec2/aws4_request, ..." -> region, service
std::pair<std::string, std::string> scope_of(const RecordedRequest& r) {
    const std::string auth = r.header("Authorization").value_or("");
    const auto cred = auth.find("Credential=");
    if (cred == std::string::npos) return {};
    const auto end = auth.find(',', cred);
    const std::string scope = auth.substr(cred + 11, end == std::string::npos ? std::string::npos : end - cred - 11);
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const auto slash = scope.find('/', start);
        parts.push_back(scope.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    if (parts.size() < 5) return {};
    return {parts[2], parts[3]};
}

struct Paging {
    const char* request;
    const char* reply;
};

Paging paging_of(const std::string& service) {
    if (service == "ec2") return {"NextToken", "nextToken"};
    if (service == "rds") return {"Marker", "Marker"};
    if (service == "elasticloadbalancing") return {"Marker", "NextMarker"};
    return {"NextToken", "NextToken"};
}

std::string namespace_of(const std::string& service) {
    if (service == "ec2") return "http://ec2.amazonaws.com/doc/2016-11-15/";
    if (service == "rds") return "http://rds.amazonaws.com/doc/2014-10-31/";
    if (service == "elasticloadbalancing") return "http://elasticloadbalancing.amazonaws.com/doc/2015-12-01/";
    if (service == "monitoring") return "http://monitoring.amazonaws.com/doc/2010-08-01/";
    return "https://sts.amazonaws.com/doc/2011-06-15/";
}

Reply xml(std::string body, int status = 200) { return Reply::text(std::move(body), status, "text/xml"); }

Reply service_error(const std::string& service, int status, const std::string& code, const std::string& message) {
    if (service == "ec2")
        return xml(fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Response><Errors><Error><Code>{}</Code>"
                               "<Message>{}</Message></Error></Errors><RequestID>req-err-1</RequestID></Response>",
                               FakeAws::escape(code), FakeAws::escape(message)),
                   status);
    return xml(fmt::format("<ErrorResponse xmlns=\"{}\"><Error><Type>Sender</Type><Code>{}</Code><Message>{}</Message>"
                           "</Error><RequestId>req-err-1</RequestId></ErrorResponse>",
                           namespace_of(service), FakeAws::escape(code), FakeAws::escape(message)),
               status);
}

Reply s3_error(int status, const std::string& code, const std::string& extra = {}) {
    return xml(fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>{}</Code><Message>{}</Message>{}"
                           "<RequestId>s3-req-1</RequestId></Error>",
                           code, code == "AccessDenied" ? "Access Denied" : "The request failed", extra),
               status);
}

}  // namespace

std::optional<std::string> FakeCall::param(const std::string& name) const {
    auto it = params.find(name);
    if (it == params.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> FakeCall::params_with_prefix(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : params)
        if (k.starts_with(prefix)) out.push_back(k + "=" + v);
    return out;
}

FakeAws::FakeAws() {
    server_.on("POST", "/", [this](const RecordedRequest& r) { return query(r); });
    server_.on("GET", "/", [this](const RecordedRequest& r) { return s3_root(r); });
}

std::string FakeAws::escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

void FakeAws::set_pages(const std::string& service, const std::string& action, std::vector<std::string> pages) {
    std::lock_guard lock(mutex_);
    errors_.erase({service, action});
    pages_[{service, action}] = std::move(pages);
}

void FakeAws::set_error(const std::string& service, const std::string& action, int status, std::string code,
                        std::string message) {
    std::lock_guard lock(mutex_);
    errors_[{service, action}] = {status, std::move(code), std::move(message)};
}

void FakeAws::set_metric(const std::string& ns, const std::string& metric, const std::string& dimension_value,
                         std::vector<std::optional<double>> datapoints) {
    std::lock_guard lock(mutex_);
    metrics_[ns + "|" + metric + "|" + dimension_value] = std::move(datapoints);
}

void FakeAws::deny_metrics(bool deny) {
    std::lock_guard lock(mutex_);
    deny_metrics_ = deny;
}

void FakeAws::set_buckets(std::vector<FakeBucket> buckets, std::size_t page_size) {
    std::lock_guard lock(mutex_);
    for (const auto& b : buckets) {
        const std::string path = "/" + b.name;
        if (!b.name.empty() && bucket_routes_.insert(path).second) {
            const std::string name = b.name;
            server_.on("GET", path, [this, name](const RecordedRequest& r) { return s3_bucket(r, name); });
        }
    }
    buckets_ = std::move(buckets);
    bucket_page_size_ = page_size;
}

void FakeAws::set_list_buckets_error(int status, std::string code) {
    std::lock_guard lock(mutex_);
    list_buckets_error_ = std::pair{status, std::move(code)};
}

void FakeAws::record(FakeCall call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

std::vector<FakeCall> FakeAws::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<FakeCall> FakeAws::calls(const std::string& service, const std::string& action) const {
    std::vector<FakeCall> out;
    for (auto& c : calls())
        if (c.service == service && c.action == action) out.push_back(std::move(c));
    return out;
}

void FakeAws::clear_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

Reply FakeAws::query(const RecordedRequest& r) {
    FakeCall call;
    std::tie(call.region, call.service) = scope_of(r);
    call.params = parse_form(r.body);
    call.action = call.param("Action").value_or("");
    call.request = r;
    record(call);
    const std::string& service = call.service;
    const std::string& action = call.action;
    if (service.empty()) return service_error("sts", 403, "MissingAuthenticationToken", "Request is missing Authentication Token");

    std::lock_guard lock(mutex_);
    if (auto it = errors_.find({service, action}); it != errors_.end())
        return service_error(service, std::get<0>(it->second), std::get<1>(it->second), std::get<2>(it->second));

    std::string inner;
    std::string token;
    if (service == "monitoring" && action == "GetMetricStatistics") {
        if (deny_metrics_)
            return service_error(service, 403, "AccessDenied", "User is not authorized to perform: cloudwatch:GetMetricStatistics");
        const std::string statistic = call.param("Statistics.member.1").value_or("Maximum");
        const std::string key = call.param("Namespace").value_or("") + "|" + call.param("MetricName").value_or("") + "|" +
                                call.param("Dimensions.member.1.Value").value_or("");
        inner = "<Label>" + escape(call.param("MetricName").value_or("")) + "</Label><Datapoints>";
        if (auto it = metrics_.find(key); it != metrics_.end()) {
            int day = 1;
            for (const auto& v : it->second) {
                inner += fmt::format("<member><Timestamp>2026-01-{:02}T00:00:00Z</Timestamp>", day++);
                if (v) inner += fmt::format("<{0}>{1}</{0}>", statistic, *v);
                inner += "<Unit>None</Unit></member>";
            }
        }
        inner += "</Datapoints>";
    } else {
        const auto it = pages_.find({service, action});
        if (it == pages_.end()) {
            if (action == "DescribeRegions")
                inner = "<regionInfo><item><regionName>us-east-1</regionName><regionEndpoint>ec2.us-east-1.amazonaws.com"
                        "</regionEndpoint></item></regionInfo>";
        } else {
            const Paging paging = paging_of(service);
            std::size_t index = 0;
            if (auto t = call.param(paging.request)) {
                if (!t->starts_with("page-")) return service_error(service, 400, "InvalidParameterValue", "bad token");
                index = std::stoul(t->substr(5));
                if (index >= it->second.size()) return service_error(service, 400, "InvalidParameterValue", "bad token");
            }
            if (index < it->second.size()) inner = it->second[index];
            if (index + 1 < it->second.size())
                token = fmt::format("<{0}>page-{1}</{0}>", paging.reply, index + 1);
        }
    }
    if (service == "ec2")
        return xml(fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<{0}Response xmlns=\"{1}\"><requestId>req-1"
                               "</requestId>{2}{3}</{0}Response>",
                               action, namespace_of(service), inner, token));
    return xml(fmt::format("<{0}Response xmlns=\"{1}\"><{0}Result>{2}{3}</{0}Result><ResponseMetadata><RequestId>req-1"
                           "</RequestId></ResponseMetadata></{0}Response>",
                           action, namespace_of(service), inner, token));
}

Reply FakeAws::s3_root(const RecordedRequest& r) {
    FakeCall call;
    std::tie(call.region, call.service) = scope_of(r);
    call.action = "ListBuckets";
    call.params = r.params;
    call.request = r;
    record(call);
    std::lock_guard lock(mutex_);
    if (list_buckets_error_) return s3_error(list_buckets_error_->first, list_buckets_error_->second);
    std::size_t start = 0;
    if (auto t = r.param("continuation-token")) start = std::stoul(*t);
    const std::size_t size = bucket_page_size_ ? bucket_page_size_ : buckets_.size();
    std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListAllMyBucketsResult "
                       "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Owner><ID>owner</ID></Owner><Buckets>";
    for (std::size_t i = start; i < buckets_.size() && i < start + size; ++i) {
        body += "<Bucket><Name>" + escape(buckets_[i].name) + "</Name><CreationDate>2024-01-01T00:00:00.000Z</CreationDate>";
        if (buckets_[i].region) body += "<BucketRegion>" + escape(*buckets_[i].region) + "</BucketRegion>";
        body += "</Bucket>";
    }
    body += "</Buckets>";
    if (start + size < buckets_.size()) body += fmt::format("<ContinuationToken>{}</ContinuationToken>", start + size);
    body += "</ListAllMyBucketsResult>";
    return xml(body);
}

Reply FakeAws::s3_bucket(const RecordedRequest& r, const std::string& name) {
    FakeCall call;
    std::tie(call.region, call.service) = scope_of(r);
    call.params = r.params;
    call.request = r;
    const bool lifecycle = r.params.count("lifecycle") > 0;
    if (r.method == "HEAD")
        call.action = "HeadBucket";
    else
        call.action = lifecycle ? "GetBucketLifecycleConfiguration" : "ListObjectsV2";
    record(call);

    std::lock_guard lock(mutex_);
    const FakeBucket* bucket = nullptr;
    for (const auto& b : buckets_)
        if (b.name == name) bucket = &b;
    if (!bucket) return s3_error(404, "NoSuchBucket");
    if (r.method == "HEAD") {
        Reply reply = Reply::text("", 200, "application/xml");
        if (!bucket->head_region.empty()) reply.headers.emplace_back("x-amz-bucket-region", bucket->head_region);
        return reply;
    }
    if (lifecycle) {
        if (bucket->lifecycle_denied) return s3_error(403, "AccessDenied");
        if (!bucket->lifecycle_rules)
            return s3_error(404, "NoSuchLifecycleConfiguration", "<BucketName>" + escape(name) + "</BucketName>");
        std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LifecycleConfiguration "
                           "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">";
        for (int i = 0; i < *bucket->lifecycle_rules; ++i)
            body += fmt::format("<Rule><ID>rule-{}</ID><Status>Enabled</Status><Filter><Prefix></Prefix></Filter>"
                                "<Expiration><Days>30</Days></Expiration></Rule>",
                                i);
        return xml(body + "</LifecycleConfiguration>");
    }
    if (bucket->listing_denied) return s3_error(403, "AccessDenied");
    const int max_keys = r.param("max-keys") ? std::stoi(*r.param("max-keys")) : 1000;
    const int count = std::min(bucket->objects, max_keys);
    std::string body = fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListBucketResult "
                                   "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Name>{}</Name><Prefix></Prefix>"
                                   "<KeyCount>{}</KeyCount><MaxKeys>{}</MaxKeys><IsTruncated>{}</IsTruncated>",
                                   escape(name), count, max_keys, bucket->objects > count ? "true" : "false");
    for (int i = 0; i < count; ++i)
        body += fmt::format("<Contents><Key>object-{}</Key><Size>10</Size><StorageClass>STANDARD</StorageClass></Contents>", i);
    return xml(body + "</ListBucketResult>");
}

std::string FakeAws::tag_set(const std::vector<FakeTag>& tags, const std::string& element) {
    std::string out = "<" + element + ">";
    for (const auto& [k, v] : tags) {
        out += "<item>";
        if (k) out += "<key>" + escape(*k) + "</key>";
        if (v) out += "<value>" + escape(*v) + "</value>";
        out += "</item>";
    }
    return out + "</" + element + ">";
}

std::string FakeAws::reservation_set(const std::vector<std::vector<FakeInstance>>& reservations) {
    std::string out = "<reservationSet>";
    int r = 0;
    for (const auto& instances : reservations) {
        out += fmt::format("<item><reservationId>r-{}</reservationId><ownerId>123456789012</ownerId><instancesSet>", r++);
        for (const auto& i : instances) {
            out += "<item>";
            if (i.id) out += "<instanceId>" + escape(*i.id) + "</instanceId>";
            if (i.image_id) out += "<imageId>" + escape(*i.image_id) + "</imageId>";
            if (i.state) out += "<instanceState><code>16</code><name>" + escape(*i.state) + "</name></instanceState>";
            if (i.type) out += "<instanceType>" + escape(*i.type) + "</instanceType>";
            if (i.tags) out += tag_set(*i.tags);
            out += "</item>";
        }
        out += "</instancesSet></item>";
    }
    return out + "</reservationSet>";
}

std::string FakeAws::volume_set(const std::vector<FakeVolume>& volumes) {
    std::string out = "<volumeSet>";
    for (const auto& v : volumes) {
        out += "<item>";
        if (v.id) out += "<volumeId>" + escape(*v.id) + "</volumeId>";
        if (v.size) out += fmt::format("<size>{}</size>", *v.size);
        out += "<availabilityZone>us-east-1a</availabilityZone>";
        if (v.type) out += "<volumeType>" + escape(*v.type) + "</volumeType>";
        if (!v.tags.empty()) out += tag_set(v.tags);
        out += "</item>";
    }
    return out + "</volumeSet>";
}

}  // namespace ovt::fakes
