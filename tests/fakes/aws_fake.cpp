#include "fakes/aws_fake.hpp"

#include <algorithm>
#include <cctype>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <sstream>

#include "crypto/encoding.hpp"
#include "crypto/hash.hpp"
#include "util/time.hpp"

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

// A bucket name as a client sends it in a path: every byte outside the unreserved set percent-encoded.
std::string encoded_segment(std::string_view name) {
    std::string out;
    for (unsigned char c : name) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
            out.push_back(static_cast<char>(c));
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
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
                           code, code == "AccessDenied" ? "Access Denied" : code == "SlowDown" ? "Please reduce your request rate." : "The request failed", extra),
               status);
}


std::string pct_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// RFC 3986 unreserved characters stay, every other byte is %XX (upper case).
std::string uri_encode(std::string_view s, bool keep_slash) {
    std::string out;
    for (const unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~' || (keep_slash && c == '/'))
            out.push_back(static_cast<char>(c));
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

std::string canonical_query(std::string_view raw) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t start = 0;
    while (start < raw.size()) {
        auto amp = raw.find('&', start);
        if (amp == std::string_view::npos) amp = raw.size();
        const std::string_view piece = raw.substr(start, amp - start);
        start = amp + 1;
        if (piece.empty()) continue;
        const auto eq = piece.find('=');
        pairs.emplace_back(uri_encode(pct_decode(piece.substr(0, eq)), false),
                           eq == std::string_view::npos ? "" : uri_encode(pct_decode(piece.substr(eq + 1)), false));
    }
    std::sort(pairs.begin(), pairs.end());
    std::string out;
    for (const auto& [k, v] : pairs) {
        if (!out.empty()) out.push_back('&');
        out += k + "=" + v;
    }
    return out;
}

std::string lower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Trimmed, inner runs of blanks as one.
std::string header_value(std::string_view v) {
    std::string out;
    bool blank = false;
    for (const char c : v) {
        if (c == ' ' || c == '\t') {
            blank = !out.empty();
            continue;
        }
        if (blank) out.push_back(' ');
        blank = false;
        out.push_back(c);
    }
    return out;
}

std::vector<std::string> split(std::string_view s, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const auto at = s.find(sep, start);
        out.emplace_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return out;
}

// The member of "Credential=..., SignedHeaders=..., Signature=...".
std::string auth_field(std::string_view auth, std::string_view name) {
    const std::string key = std::string(name) + "=";
    const auto at = auth.find(key);
    if (at == std::string_view::npos) return {};
    const auto end = auth.find(',', at);
    return std::string(auth.substr(at + key.size(), end == std::string_view::npos ? std::string_view::npos
                                                                                  : end - at - key.size()));
}

Reply json_error(int status, const std::string& code, const std::string& message) {
    return Reply::text(nlohmann::json{{"__type", code}, {"message", message}}.dump(), status, "application/x-amz-json-1.1");
}

// EC2 filters on the items of a listing: names to the element each one reads.
std::optional<std::string> filter_path(const std::string& name) {
    if (name == "instance-state-name") return "instanceState/name";
    if (name == "instance-id") return "instanceId";
    if (name == "status") return "status";
    if (name == "state") return "state";
    return std::nullopt;
}

struct Ec2Filters {
    std::map<std::string, std::set<std::string>> by_name;  // AND over names, OR over values
    std::set<std::string> instance_ids;
};

std::optional<std::string> read_filters(const std::multimap<std::string, std::string>& params, Ec2Filters& out) {
    std::map<std::string, std::string> names;  // "Filter.N" -> name
    for (const auto& [k, v] : params) {
        if (k.starts_with("InstanceId.")) out.instance_ids.insert(v);
        if (!k.starts_with("Filter.")) continue;
        const auto parts = split(k, '.');
        if (parts.size() == 3 && parts[2] == "Name") names[parts[0] + "." + parts[1]] = v;
    }
    for (const auto& [prefix, name] : names) {
        if (name != "tag-key" && !filter_path(name)) return fmt::format("The filter '{}' is invalid", name);
        auto& values = out.by_name[name];
        for (const auto& [k, v] : params)
            if (k.starts_with(prefix + ".Value.")) values.insert(v);
    }
    return std::nullopt;
}

bool item_matches(const pugi::xml_node& item, const Ec2Filters& f) {
    if (!f.instance_ids.empty() && !f.instance_ids.contains(item.child_value("instanceId"))) return false;
    for (const auto& [name, values] : f.by_name) {
        bool hit = false;
        if (name == "tag-key") {
            for (const auto& tag : item.child("tagSet").children("item"))
                if (values.contains(tag.child_value("key"))) hit = true;
        } else if (const auto node = item.first_element_by_path(filter_path(name)->c_str())) {
            hit = values.contains(node.text().get());
        }
        if (!hit) return false;
    }
    return true;
}

// Drops the items of the listing's set that the filters leave out (and
// reservations left without an instance).
std::string apply_filters(const std::string& action, const std::string& inner, const Ec2Filters& f) {
    if (f.by_name.empty() && f.instance_ids.empty()) return inner;
    pugi::xml_document doc;
    if (!doc.load_buffer(inner.data(), inner.size(), pugi::parse_default | pugi::parse_fragment | pugi::parse_ws_pcdata)) return inner;
    const auto filter_items = [&](pugi::xml_node set) {
        std::vector<pugi::xml_node> drop;
        for (auto item : set.children("item"))
            if (!item_matches(item, f)) drop.push_back(item);
        for (auto& d : drop) set.remove_child(d);
    };
    if (action == "DescribeInstances") {
        for (auto set : doc.children("reservationSet")) {
            std::vector<pugi::xml_node> empty;
            for (auto reservation : set.children("item")) {
                filter_items(reservation.child("instancesSet"));
                if (!reservation.child("instancesSet").child("item")) empty.push_back(reservation);
            }
            for (auto& e : empty) set.remove_child(e);
        }
    } else {
        for (auto set : doc.children())
            if (set.type() == pugi::node_element && std::string_view(set.name()).ends_with("Set")) filter_items(set);
    }
    std::ostringstream out;
    for (auto node : doc.children()) node.print(out, "", pugi::format_raw);
    return out.str();
}

std::string metric_key(const std::string& ns, const std::string& metric, FakeDimensions dims) {
    std::sort(dims.begin(), dims.end());
    std::string key = ns + "|" + metric;
    for (const auto& [n, v] : dims) key += "|" + n + "=" + v;
    return key;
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

void FakeAws::add_key(const std::string& access_key_id, const std::string& secret, const std::string& session_token) {
    std::lock_guard lock(mutex_);
    keys_[access_key_id] = Key{secret, session_token};
}

std::vector<std::string> FakeAws::rejected() const {
    std::lock_guard lock(mutex_);
    return rejected_;
}

void FakeAws::throttle(const std::string& service, const std::string& action, int count) {
    std::lock_guard lock(mutex_);
    throttles_[{service, action}] += count;
}

bool FakeAws::take_throttle(const std::string& service, const std::string& action) {
    auto it = throttles_.find({service, action});
    if (it == throttles_.end() || it->second <= 0) return false;
    --it->second;
    return true;
}

void FakeAws::set_log_groups(std::vector<FakeLogGroup> groups, std::size_t page_size) {
    std::lock_guard lock(mutex_);
    log_groups_ = std::move(groups);
    log_group_page_size_ = page_size;
}

std::string FakeAws::verify_signature(const RecordedRequest& r) const {
    const auto auth = r.header("Authorization");
    if (!auth) return "MissingAuthenticationToken";
    if (!auth->starts_with("AWS4-HMAC-SHA256 ")) return "IncompleteSignature";
    const auto scope = split(auth_field(*auth, "Credential"), '/');
    const std::string signed_list = auth_field(*auth, "SignedHeaders");
    const std::string signature = auth_field(*auth, "Signature");
    if (scope.size() != 5 || scope[4] != "aws4_request" || signed_list.empty() || signature.empty())
        return "IncompleteSignature";
    const auto date = r.header("X-Amz-Date");
    if (!date || date->size() != 16 || !date->starts_with(scope[1])) return "IncompleteSignature";

    Key key;
    {
        std::lock_guard lock(mutex_);
        const auto it = keys_.find(scope[0]);
        if (it == keys_.end()) return "InvalidClientTokenId";
        key = it->second;
    }
    if (!key.session_token.empty() && r.header("X-Amz-Security-Token") != key.session_token) return "InvalidClientTokenId";

    const auto names = split(signed_list, ';');
    const std::set<std::string> signed_names(names.begin(), names.end());
    if (!signed_names.contains("host") || !signed_names.contains("x-amz-date")) return "IncompleteSignature";
    for (const auto& [name, value] : r.headers)
        if (lower(name).starts_with("x-amz-") && !signed_names.contains(lower(name))) return "SignatureDoesNotMatch";

    const std::string body_hash = crypto::hex(crypto::sha256(r.body));
    std::string payload_hash = body_hash;
    if (const auto declared = r.header("x-amz-content-sha256")) {
        if (*declared != body_hash) return "XAmzContentSHA256Mismatch";
        payload_hash = *declared;
    }
    const std::string& service = scope[3];
    std::string canonical = r.method + "\n" + (service == "s3" ? r.path : uri_encode(r.path, true)) + "\n" +
                            canonical_query(r.query) + "\n";
    for (const auto& name : names) {
        const auto value = r.header(name);
        if (!value) return "SignatureDoesNotMatch";
        canonical += name + ":" + header_value(*value) + "\n";
    }
    canonical += "\n" + signed_list + "\n" + payload_hash;

    const std::string credential_scope = fmt::format("{}/{}/{}/aws4_request", scope[1], scope[2], service);
    const std::string to_sign =
        "AWS4-HMAC-SHA256\n" + *date + "\n" + credential_scope + "\n" + crypto::hex(crypto::sha256(canonical));
    std::string k = crypto::hmac_sha256("AWS4" + key.secret, scope[1]);
    k = crypto::hmac_sha256(k, scope[2]);
    k = crypto::hmac_sha256(k, service);
    k = crypto::hmac_sha256(k, "aws4_request");
    if (crypto::hex(crypto::hmac_sha256(k, to_sign)) != signature) return "SignatureDoesNotMatch";
    return {};
}

Reply FakeAws::refuse(const RecordedRequest& r, const std::string& service, const std::string& reason) {
    {
        std::lock_guard lock(mutex_);
        rejected_.push_back(fmt::format("{}: {} {}", reason, r.method, r.path));
    }
    const std::string message = reason == "SignatureDoesNotMatch"
                                    ? "The request signature we calculated does not match the signature you provided."
                                    : "The security token included in the request is invalid.";
    if (r.header("X-Amz-Target")) return json_error(403, reason, message);
    if (service == "s3") return s3_error(403, reason);
    return service_error(service.empty() ? "sts" : service, 403, reason, message);
}

Reply FakeAws::logs(const RecordedRequest& r, FakeCall call) {
    const std::string target = r.header("X-Amz-Target").value_or("");
    call.action = target.substr(target.find('.') == std::string::npos ? target.size() : target.find('.') + 1);
    const auto body = nlohmann::json::parse(r.body, nullptr, false);
    if (body.is_object())
        for (const auto& [k, v] : body.items())
            if (v.is_string()) call.params.emplace(k, v.get<std::string>());
    record(call);
    std::lock_guard lock(mutex_);
    if (take_throttle("logs", call.action)) return json_error(400, "ThrottlingException", "Rate exceeded");
    if (auto it = errors_.find({"logs", call.action}); it != errors_.end())
        return json_error(std::get<0>(it->second), std::get<1>(it->second), std::get<2>(it->second));
    if (call.action != "DescribeLogGroups") return json_error(400, "UnknownOperationException", "unknown operation");
    std::size_t start = 0;
    if (auto t = call.param("nextToken")) {
        if (!t->starts_with("page-")) return json_error(400, "InvalidParameterException", "bad token");
        start = std::stoul(t->substr(5));
    }
    const std::size_t size = log_group_page_size_ ? log_group_page_size_ : log_groups_.size();
    nlohmann::json groups = nlohmann::json::array();
    for (std::size_t i = start; i < log_groups_.size() && i < start + size; ++i) {
        nlohmann::json g{{"logGroupName", log_groups_[i].name},
                         {"arn", "arn:aws:logs:us-east-1:123456789012:log-group:" + log_groups_[i].name + ":*"},
                         {"creationTime", 1700000000000LL}};
        if (log_groups_[i].stored_bytes) g["storedBytes"] = *log_groups_[i].stored_bytes;
        groups.push_back(std::move(g));
    }
    nlohmann::json reply{{"logGroups", std::move(groups)}};
    if (start + size < log_groups_.size()) reply["nextToken"] = fmt::format("page-{}", start + size);
    return Reply::text(reply.dump(), 200, "application/x-amz-json-1.1");
}

void FakeAws::set_error(const std::string& service, const std::string& action, int status, std::string code,
                        std::string message) {
    std::lock_guard lock(mutex_);
    errors_[{service, action}] = {status, std::move(code), std::move(message)};
}

void FakeAws::set_metric(const std::string& ns, const std::string& metric, const std::string& dimension_value,
                         std::vector<std::optional<double>> datapoints) {
    std::lock_guard lock(mutex_);
    metrics_[metric_key(ns, metric, {{"", dimension_value}})] = std::move(datapoints);
}

void FakeAws::set_metric(const std::string& ns, const std::string& metric, const FakeDimensions& dimensions,
                         std::vector<std::optional<double>> datapoints) {
    std::lock_guard lock(mutex_);
    metrics_[metric_key(ns, metric, dimensions)] = std::move(datapoints);
}

void FakeAws::deny_metrics(bool deny) {
    std::lock_guard lock(mutex_);
    deny_metrics_ = deny;
}

void FakeAws::set_buckets(std::vector<FakeBucket> buckets, std::size_t page_size) {
    std::lock_guard lock(mutex_);
    for (const auto& b : buckets) {
        // The path as sent: plain, and percent-encoded for names that need it.
        for (const std::string& path : {"/" + b.name, "/" + encoded_segment(b.name)}) {
            if (!b.name.empty() && bucket_routes_.insert(path).second) {
                const std::string name = b.name;
                server_.on("GET", path, [this, name](const RecordedRequest& r) { return s3_bucket(r, name); });
            }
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
    call.request = r;
    if (const std::string refused = verify_signature(r); !refused.empty()) {
        record(call);
        return refuse(r, call.service, refused);
    }
    if (r.header("X-Amz-Target")) return logs(r, std::move(call));
    call.params = parse_form(r.body);
    call.action = call.param("Action").value_or("");
    record(call);
    const std::string& service = call.service;
    const std::string& action = call.action;

    std::lock_guard lock(mutex_);
    if (take_throttle(service, action)) {
        if (service == "ec2") return service_error(service, 503, "RequestLimitExceeded", "Request limit exceeded.");
        return service_error(service, 400, "Throttling", "Rate exceeded");
    }
    if (auto it = errors_.find({service, action}); it != errors_.end())
        return service_error(service, std::get<0>(it->second), std::get<1>(it->second), std::get<2>(it->second));

    std::string inner;
    std::string token;
    if (service == "monitoring" && action == "GetMetricStatistics") {
        if (deny_metrics_)
            return service_error(service, 403, "AccessDenied", "User is not authorized to perform: cloudwatch:GetMetricStatistics");
        const std::string statistic = call.param("Statistics.member.1").value_or("Maximum");
        FakeDimensions dims;
        for (int n = 1; auto name = call.param(fmt::format("Dimensions.member.{}.Name", n)); ++n)
            dims.emplace_back(*name, call.param(fmt::format("Dimensions.member.{}.Value", n)).value_or(""));
        const std::string ns = call.param("Namespace").value_or("");
        const std::string metric = call.param("MetricName").value_or("");
        auto it = metrics_.find(metric_key(ns, metric, dims));
        if (it == metrics_.end() && dims.size() == 1) it = metrics_.find(metric_key(ns, metric, {{"", dims[0].second}}));
        inner = "<Label>" + escape(metric) + "</Label><Datapoints>";
        if (it != metrics_.end()) {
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
            if (service == "ec2") {
                Ec2Filters filters;
                if (auto bad = read_filters(call.params, filters))
                    return service_error(service, 400, "InvalidParameterValue", *bad);
                inner = apply_filters(action, inner, filters);
            }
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
    if (const std::string refused = verify_signature(r); !refused.empty()) return refuse(r, "s3", refused);
    std::lock_guard lock(mutex_);
    if (take_throttle("s3", call.action)) return s3_error(503, "SlowDown");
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
    const bool uploads = r.params.count("uploads") > 0;
    const bool versions = r.params.count("versions") > 0;
    if (r.method == "HEAD")
        call.action = "HeadBucket";
    else if (uploads)
        call.action = "ListMultipartUploads";
    else if (versions)
        call.action = "ListObjectVersions";
    else
        call.action = lifecycle ? "GetBucketLifecycleConfiguration" : "ListObjectsV2";
    record(call);
    if (const std::string refused = verify_signature(r); !refused.empty()) return refuse(r, "s3", refused);

    std::lock_guard lock(mutex_);
    if (take_throttle("s3", call.action)) return s3_error(503, "SlowDown");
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
    if (uploads) {
        if (bucket->uploads_denied) return s3_error(403, "AccessDenied");
        const int max = r.param("max-uploads") ? std::stoi(*r.param("max-uploads")) : 1000;
        const int count = std::min(bucket->uploads, max);
        std::string body = fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListMultipartUploadsResult "
                                       "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Bucket>{}</Bucket>"
                                       "<MaxUploads>{}</MaxUploads><IsTruncated>{}</IsTruncated>",
                                       escape(name), max, bucket->uploads > count ? "true" : "false");
        for (int i = 0; i < count; ++i)
            body += fmt::format("<Upload><Key>part-{0}</Key><UploadId>upload-{0}</UploadId>"
                                "<Initiated>2024-01-01T00:00:00.000Z</Initiated></Upload>",
                                i);
        return xml(body + "</ListMultipartUploadsResult>");
    }
    if (versions) {
        if (bucket->versions_denied) return s3_error(403, "AccessDenied");
        const int max = r.param("max-keys") ? std::stoi(*r.param("max-keys")) : 1000;
        std::string body = fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListVersionsResult "
                                       "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Name>{}</Name>"
                                       "<MaxKeys>{}</MaxKeys>",
                                       escape(name), max);
        int listed = 0;
        for (int i = 0; i < bucket->delete_markers && listed < max; ++i, ++listed)
            body += fmt::format("<DeleteMarker><Key>gone-{}</Key><IsLatest>true</IsLatest>"
                                "<LastModified>2020-01-01T00:00:00.000Z</LastModified></DeleteMarker>",
                                i);
        for (std::size_t i = 0; i < bucket->versions.size() && listed < max; ++i, ++listed) {
            body += fmt::format("<Version><Key>object-{0}</Key><VersionId>v{0}</VersionId><IsLatest>true</IsLatest>", i);
            if (bucket->versions[i])
                body += "<LastModified>" + timefmt::rfc3339(*bucket->versions[i]) + "</LastModified>";
            body += "<Size>10</Size></Version>";
        }
        const bool truncated = static_cast<std::size_t>(listed) < bucket->versions.size() + bucket->delete_markers;
        return xml(body + fmt::format("<IsTruncated>{}</IsTruncated></ListVersionsResult>", truncated ? "true" : "false"));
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
        out += "<status>" + escape(v.status) + "</status>";
        if (!v.tags.empty()) out += tag_set(v.tags);
        out += "</item>";
    }
    return out + "</volumeSet>";
}

}  // namespace ovt::fakes
