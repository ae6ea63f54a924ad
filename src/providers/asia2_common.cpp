/*
 * Provides a second set of shared cloud helpers. Every endpoint fill is checked as a dot-free host
 * label, and signed requests are resent under the standard retry policy. Reply bodies are checked
 * as strict JSON, and bucket lists are read from either JSON or XML. bucket_findings ties the
 * object-store parts together: for each bucket it asks the plan's emptiness probe first and
 * fetches the lifecycle only when the answer is not a definite yes. XML records are read with
 * one_run, which allows a named element once, or a list in one unbroken run, and fails on any
 * repeat.
 */
#include "providers/asia2_common.hpp"

#include <charconv>
#include <set>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "json/reader.hpp"
#include "net/endpoints.hpp"
#include "net/retry.hpp"
#include "net/url.hpp"
#include "util/text.hpp"

namespace ovt::asia2 {

namespace {

// Expects a lowercased host. "127." followed by digits and dots passes without range checks, so
// "127.999" counts; IPv6 loopback is recognised only in its bracketed form.
bool loopback_name(std::string_view host) {
    if (host == "localhost" || host.ends_with(".localhost") || host == "[::1]") return true;
    if (!host.starts_with("127.")) return false;
    for (char c : host)
        if ((c < '0' || c > '9') && c != '.') return false;
    return true;
}

// The element children of `node` named `name`, failing when a second run of
// them starts after another element.
Result<std::vector<pugi::xml_node>> one_run(const pugi::xml_node& node, std::string_view name, bool list) {
    std::vector<pugi::xml_node> out;
    bool run_ended = false;
    // Other elements end a run only after one has started. X, Bucket, Bucket is accepted, while
    // Bucket, X, Bucket fails; a non-list name fails on its second occurrence.
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        if (name != c.name()) {
            if (!out.empty()) run_ended = true;
            continue;
        }
        if (run_ended || (!list && !out.empty())) return fail(fmt::format("duplicate field `{}`", name));
        out.push_back(c);
    }
    return out;
}

Result<std::optional<std::string>> text_field(const pugi::xml_node& node, std::string_view name) {
    auto found = one_run(node, name, false);
    if (!found) return fail(found.error());
    if (found->empty()) return std::optional<std::string>{};
    // child_value gives the element's first text child, untrimmed; an element holding only other
    // elements gives an empty text.
    return std::optional<std::string>{found->front().child_value()};
}

Result<std::vector<Bucket>> read_xml_buckets(std::string_view body) {
    pugi::xml_document doc;
    // parse_ws_pcdata keeps whitespace-only text nodes, so "<Name> </Name>" reads as " " rather
    // than as an empty text.
    const auto parsed = doc.load_buffer(body.data(), body.size(), pugi::parse_default | pugi::parse_ws_pcdata);
    if (!parsed || !doc.document_element()) return fail(fmt::format("the bucket list is not XML: {}", parsed.description()));
    const pugi::xml_node root = doc.document_element();
    auto owner = one_run(root, "Owner", false);
    if (!owner) return fail(owner.error());
    // Owner is optional, but when present it must carry an ID.
    if (!owner->empty()) {
        auto id = text_field(owner->front(), "ID");
        if (!id) return fail(id.error());
        if (!*id) return fail("missing field `ID`");
    }
    auto buckets = one_run(root, "Buckets", false);
    if (!buckets) return fail(buckets.error());
    std::vector<Bucket> out;
    // Without a Buckets element the list is empty, not an error.
    if (buckets->empty()) return out;
    auto items = one_run(buckets->front(), "Bucket", true);
    if (!items) return fail(items.error());
    for (const pugi::xml_node& item : *items) {
        auto name = text_field(item, "Name");
        if (!name) return fail(name.error());
        if (!*name) return fail("missing field `Name`");
        auto location = text_field(item, "Location");
        if (!location) return fail(location.error());
        out.push_back({std::move(**name), location->value_or("")});
    }
    return out;
}

Result<std::vector<Bucket>> read_json_buckets(const Json& doc) {
    if (!doc.is_object()) return fail("the bucket list is not a JSON object");
    std::vector<Bucket> out;
    const Json* list = providers::member(doc, "buckets");
    // A missing or null "buckets" member gives an empty list; any other non-array value fails.
    if (!list || list->is_null()) return out;
    if (!list->is_array()) return fail("the bucket list's \"buckets\" is not an array");
    for (const Json& item : *list) {
        const Json* name = providers::member(item, "name");
        if (!name || !name->is_string()) return fail("a bucket has no name");
        // A location that is missing or not a string becomes an empty text.
        out.push_back({name->get<std::string>(), text_of(item, "location")});
    }
    return out;
}

std::optional<std::uint64_t> unsigned_count(std::string_view text) {
    // Only one leading '+' is allowed and only ASCII digits may follow. "+12" gives 12, while
    // "-1", "" and any value above the 64-bit range (from_chars reports overflow) give none.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

Status check_label(std::string_view value, std::string_view what) {
    // Dots are refused before the general host-part check, so a fill can never add extra host
    // levels.
    if (value.find('.') != std::string_view::npos)
        return fail(fmt::format("invalid {}: a host name label has no dots", what));
    return net::url::check_host_part(value, what);
}

Result<std::string> endpoint_address(std::string_view name,
                                     const std::vector<std::pair<std::string_view, std::string_view>>& fills) {
    auto base = net::endpoints::resolve(name);
    if (!base) return fail(base.error());
    std::string address = std::move(*base);
    // Every fill is checked before replacement, even when the resolved address has no matching
    // "{placeholder}".
    for (const auto& [placeholder, value] : fills) {
        // Checked even where the entry (a test's loopback address) does not use it.
        if (auto ok = check_label(value, placeholder); !ok) return fail(ok.error());
        const std::string marker = fmt::format("{{{}}}", placeholder);
        address = text::replace_all(std::move(address), marker, value);
    }
    return address;
}

Result<std::string> with_host_label(std::string_view base, std::string_view label) {
    if (auto ok = check_label(label, "bucket name"); !ok) return fail(ok.error());
    const auto scheme_end = base.find("://");
    if (scheme_end == std::string_view::npos) return fail(fmt::format("not an address: {}", base));
    return fmt::format("{}{}.{}", base.substr(0, scheme_end + 3), label, base.substr(scheme_end + 3));
}

std::string url_authority(std::string_view url) {
    // Unlike the host test in require_secure, this keeps the port.
    if (const auto scheme_end = url.find("://"); scheme_end != std::string_view::npos) url.remove_prefix(scheme_end + 3);
    url = url.substr(0, url.find_first_of("/?#"));
    if (const auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
    return std::string(url);
}

Status require_secure(std::string_view url, std::string_view label) {
    if (url.starts_with("https://")) return {};
    if (url.starts_with("http://")) {
        std::string host = url_authority(url);
        if (!host.starts_with('[')) host = host.substr(0, host.find(':'));
        else host = host.substr(0, host.find(']') + 1);
        if (loopback_name(text::ascii_lower(host))) return {};
    }
    return fail(fmt::format("{} API address must use https:// to carry credentials", label));
}

Result<net::Response> send_signed(const std::function<net::Request()>& build, const std::atomic<bool>* cancel) {
    // Unlike the asia1 sender, this has no extra retry hook: only net::classify_http decides. The
    // request is rebuilt for every attempt, and the cancel flag is attached only when one was
    // given.
    return net::retry_call<net::Response>(
        [&]() -> Result<net::Response> {
            net::Request request = build();
            if (cancel) request.cancel_flag(cancel);
            return request.send();
        },
        &net::classify_http, cancel);
}

std::string status_error(std::string_view label, std::string_view what, const net::Response& reply) {
    return fmt::format("{} API {} failed ({}): {}", label, what, reply.status, providers::body_head(reply.body));
}

Result<Json> json_reply(std::string_view label, std::string_view what, const Result<net::Response>& reply) {
    // A transport error passes through unchanged, a status outside 2xx becomes status_error text,
    // and only then is the body parsed strictly.
    if (!reply) return fail(reply.error());
    if (!reply->ok()) return fail(status_error(label, what, *reply));
    auto doc = json::parse_strict(reply->body);
    if (!doc) return fail(fmt::format("Invalid {} JSON: {}", label, doc.error()));
    return doc;
}

std::string text_of(const Json& item, std::string_view key) {
    const Json* value = providers::member(item, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

std::optional<std::int64_t> count_of(const Json& item, std::string_view key) {
    return providers::json_i64(providers::member(item, key));
}

// The first listed key holding a string decides, compared ASCII case-insensitively; later keys are
// not consulted, and if no key holds a string the answer is false.
bool status_is(const Json& item, std::initializer_list<std::string_view> keys, std::string_view expected) {
    for (std::string_view key : keys) {
        const Json* value = providers::member(item, key);
        if (value && value->is_string()) return text::iequals_ascii(value->get_ref<const std::string&>(), expected);
    }
    return false;
}

const Json* list_at(const Json& reply, std::string_view outer, std::string_view key) {
    // An empty `outer` reads `key` from the reply itself. Null comes back when any level is
    // missing or the list is not an array.
    const Json* holder = outer.empty() ? &reply : providers::member(reply, outer);
    if (!holder) return nullptr;
    const Json* list = providers::member(*holder, key);
    return list && list->is_array() ? list : nullptr;
}

models::WastedResource finding(std::string id, std::string_view provider, std::string region,
                               std::string_view resource_type, std::string details, double cost,
                               std::string_view action) {
    return {std::move(id), std::string(provider), std::move(region), std::string(resource_type), std::move(details),
            cost, std::string(action)};
}

Result<std::vector<Bucket>> read_bucket_list(std::string_view body) {
    // Dispatch depends on the first non-space character. JSON is parsed from the trimmed text,
    // while XML gets the body as given.
    const std::string_view t = text::trim_view(body);
    if (t.starts_with('{')) {
        auto doc = json::parse_strict(t);
        if (!doc) return fail(doc.error());
        return read_json_buckets(*doc);
    }
    return read_xml_buckets(body);
}

// Only the first occurrence is read, and the open tag must carry no attributes. Inner text is
// trimmed, and a blank value gives none.
std::optional<std::string> extract_xml_tag(std::string_view xml, std::string_view tag) {
    const std::string open = fmt::format("<{}>", tag);
    const std::string close = fmt::format("</{}>", tag);
    const auto start = xml.find(open);
    if (start == std::string_view::npos) return std::nullopt;
    const std::string_view rest = xml.substr(start + open.size());
    const auto end = rest.find(close);
    if (end == std::string_view::npos) return std::nullopt;
    std::string inner = text::trim(rest.substr(0, end));
    if (inner.empty()) return std::nullopt;
    return inner;
}

std::optional<bool> is_empty_listing(std::string_view body) {
    // An unparseable KeyCount falls through to the markers, then to the JSON form.
    if (auto count = extract_xml_tag(body, "KeyCount"))
        if (auto n = unsigned_count(*count)) return *n == 0;
    if (text::contains(body, "<Contents>")) return false;
    if (text::contains(body, "<ListBucketResult")) return true;
    // The JSON listing: {"name": ..., "contents": [...]}.
    if (text::trim_view(body).starts_with('{')) {
        auto doc = json::parse_strict(body);
        if (doc && doc->is_object())
            if (const Json* contents = providers::member(*doc, "contents"); contents && contents->is_array())
                return contents->empty();
    }
    return std::nullopt;
}

bool lifecycle_missing(int status, std::string_view body) {
    if (status == 404) return true;
    const std::string lower = text::to_lower(body);
    return text::contains(lower, "nosuchlifecycleconfiguration") || text::contains(lower, "no such lifecycle");
}

Findings bucket_findings(const std::vector<Bucket>& buckets, const BucketPlan& plan) {
    Findings out;
    for (const Bucket& bucket : buckets) {
        // Buckets with blank names are skipped entirely.
        if (text::trim_view(bucket.name).empty()) continue;
        std::string region = plan.region_from_location && !text::trim_view(bucket.location).empty()
                                 ? bucket.location
                                 : plan.scanner_region;
        // Only a definite true makes an empty-bucket finding; false or unknown goes on to the
        // lifecycle probe.
        if (plan.emptiness(bucket) == std::optional<bool>(true)) {
            out.push_back(finding(bucket.name, plan.provider, std::move(region), plan.resource_type,
                                  std::string(kEmptyBucketText), 1.0));
            continue;
        }
        const auto reply = plan.lifecycle(bucket);
        // A failed lifecycle fetch adds no finding and raises no error, so that bucket is silently
        // passed over.
        if (reply && lifecycle_missing(reply->status, reply->body))
            out.push_back(finding(bucket.name, plan.provider, std::move(region), plan.resource_type,
                                  std::string(kNoLifecycleText), 5.0, "ARCHIVE"));
    }
    return out;
}

std::optional<KeyCredentials> read_key_credentials(std::string_view text, std::string_view default_region) {
    providers::CredentialFields fields(text);
    // Text that does not parse as credential fields gives none; a missing region takes
    // `default_region`.
    if (!fields.parsed()) return std::nullopt;
    return KeyCredentials{fields.text("access_key"), fields.text("secret_key"),
                          fields.text_or("region", default_region)};
}

}  // namespace ovt::asia2
