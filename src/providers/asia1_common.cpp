/*
 * Implements the helpers shared by the Alibaba, Tencent and Huawei scanners. Endpoint templates
 * are filled with checked host parts, and signed requests are rebuilt for each attempt inside the
 * retry loop. Untyped JSON is walked by member paths that fall back to null, an empty array or
 * zero. Object-store XML replies are parsed with pugixml, and every record reader goes through
 * read_fields, which walks an element's children once and hands each known field to a callback.
 * Nodes from root_of point into the caller's xml_document, which must outlive them.
 */
#include "providers/asia1_common.hpp"

#include <limits>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "net/endpoints.hpp"
#include "net/retry.hpp"
#include "net/url.hpp"
#include "util/numbers.hpp"
#include "util/text.hpp"

namespace ovt::providers::asia {

namespace {

std::string_view host_of(std::string_view url) {
    const auto scheme = url.find("://");
    std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    if (rest.starts_with('[')) return rest.substr(0, rest.find(']') + 1);
    return rest.substr(0, rest.find(':'));
}

// A function-local static, so array_at can return a reference that stays valid after the call when
// the path holds no array.
const Json& empty_array() {
    static const Json empty = Json::array();
    return empty;
}

// One element's children by the record reading rules: `on_field` sees each
// child that names a field; a field seen twice, or a list interrupted by
// another element, is a duplicate.
Status read_fields(const pugi::xml_node& parent, std::initializer_list<std::string_view> fields,
                   std::string_view list_field, const std::function<Status(std::string_view, const pugi::xml_node&)>& on_field) {
    // Holds the names of non-list fields already met; they are views into node names, valid while
    // the document lives.
    std::vector<std::string_view> seen;
    bool in_list = false;
    bool list_closed = false;
    for (const pugi::xml_node& child : parent.children()) {
        if (child.type() != pugi::node_element) continue;
        const std::string_view name = child.name();
        const bool is_list = !list_field.empty() && name == list_field;
        // The list check runs before the known-field test, so an unknown element between list
        // elements also closes the list. For example, Bucket, Bucket, X, Bucket fails at the third
        // Bucket.
        if (!is_list && in_list) list_closed = true;
        in_list = is_list;
        bool known = false;
        for (std::string_view f : fields) known = known || f == name;
        // Unknown elements are skipped without error, but they have already updated the list state
        // above.
        if (!known) continue;
        if (is_list) {
            if (list_closed) return fail(fmt::format("duplicate field `{}`", name));
        } else {
            for (std::string_view s : seen)
                if (s == name) return fail(fmt::format("duplicate field `{}`", name));
            seen.push_back(name);
        }
        // A failing callback stops the walk and its status is returned as is.
        if (auto done = on_field(name, child); !done) return done;
    }
    return {};
}

// load_buffer copies the text, so `xml` may go away after this call, but the returned node lives
// only as long as `doc`.
Result<pugi::xml_node> root_of(pugi::xml_document& doc, std::string_view xml) {
    const pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size());
    if (!parsed) return fail(fmt::format("XML parse error: {} at offset {}", parsed.description(), parsed.offset));
    pugi::xml_node root = doc.document_element();
    if (!root) return fail("XML parse error: no root element");
    return root;
}

// Surrounding whitespace is trimmed before parsing; any text parse_u64 rejects is reported under
// the field's name.
Result<std::uint64_t> u64_text(const pugi::xml_node& node, std::string_view name) {
    auto value = num::parse_u64(text::trim(node.text().get()));
    if (!value) return fail(fmt::format("invalid digit found in field `{}`", name));
    return *value;
}

}  // namespace

// Each placeholder is written as "{name}". A value whose placeholder is absent from the base is
// neither checked nor used, so a base without placeholders accepts any values.
Result<std::string> service_base(std::string_view endpoint_name,
                                 std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
    auto base = net::endpoints::resolve(endpoint_name);
    if (!base) return fail(base.error());
    std::string out = std::move(*base);
    for (const auto& [name, value] : values) {
        const std::string placeholder = fmt::format("{{{}}}", name);
        if (!text::contains(out, placeholder)) continue;
        if (auto checked = net::url::check_host_part(value, name); !checked) return fail(checked.error());
        // replace_all replaces every occurrence of the placeholder, so a name used twice in a
        // template is filled twice.
        out = text::replace_all(std::move(out), placeholder, value);
    }
    return out;
}

std::string authority(std::string_view base) {
    const auto scheme = base.find("://");
    std::string_view rest = scheme == std::string_view::npos ? base : base.substr(scheme + 3);
    return std::string(rest.substr(0, rest.find_first_of("/?#")));
}

Result<std::string> labelled_base(std::string_view label, std::string_view base) {
    if (auto checked = net::url::check_host_part(label, "bucket name"); !checked) return fail(checked.error());
    const auto scheme = base.find("://");
    if (scheme == std::string_view::npos) return fail(fmt::format("invalid address: {}", base));
    return fmt::format("{}://{}.{}", base.substr(0, scheme), label, base.substr(scheme + 3));
}

Status require_secure(std::string_view url, std::string_view label) {
    // Only plain-http "*.localhost" hosts are let through here, with any port or userinfo ignored;
    // every other address, bare "localhost" included, is judged by require_secure_url.
    if (url.starts_with("http://") && host_of(url).ends_with(".localhost")) return {};
    return require_secure_url(url, label);
}

Result<net::Response> send_signed(const std::function<net::Request()>& build, const std::atomic<bool>* cancel,
                                  const std::function<bool(const net::Response&)>& also_retry) {
    // `build` is called again for every attempt, so each try carries a fresh signature. The cancel
    // flag goes both to the request and to the retry loop.
    return net::retry_call<net::Response>(
        [&]() -> Result<net::Response> { return build().cancel_flag(cancel).send(); },
        [&](const Result<net::Response>& result, std::optional<std::chrono::milliseconds>& retry_after) {
            // The standard classification decides first; `also_retry` is asked only about a
            // delivered reply, and only when it was given.
            if (net::classify_http(result, retry_after) == net::AttemptVerdict::Retry) return net::AttemptVerdict::Retry;
            if (result && also_retry && also_retry(*result)) return net::AttemptVerdict::Retry;
            return net::AttemptVerdict::Done;
        },
        cancel);
}

// An empty path yields the value itself.
const Json* at(const Json& value, std::initializer_list<std::string_view> path) {
    const Json* current = &value;
    for (std::string_view key : path) {
        current = member(*current, key);
        if (!current) return nullptr;
    }
    return current;
}

// A member that exists but is a number or an object also gives the fallback, not its text.
std::string text_or(const Json& value, std::string_view key, std::string_view fallback) {
    const Json* m = member(value, key);
    if (m && m->is_string()) return m->get<std::string>();
    return std::string(fallback);
}

const Json& array_at(const Json& value, std::initializer_list<std::string_view> path) {
    const Json* found = at(value, path);
    return found && found->is_array() ? *found : empty_array();
}

std::size_t array_size_at(const Json& value, std::initializer_list<std::string_view> path) {
    return array_at(value, path).size();
}

std::int64_t int_or_zero(const Json* value) { return json_i64(value).value_or(0); }

// Accepts unsigned integers and signed integers of zero or more; fractions, negatives, strings and
// a null pointer give none.
std::optional<std::uint64_t> count_value(const Json* value) {
    if (!value) return std::nullopt;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0) return value->get<std::uint64_t>();
    return std::nullopt;
}

models::WastedResource make_finding(std::string id, std::string_view provider, std::string region,
                                    std::string_view type, std::string details, double cost, std::string_view action) {
    return {std::move(id), std::string(provider), std::move(region), std::string(type), std::move(details), cost,
            std::string(action)};
}

// Steps are registered in vector order. The lambda holds a reference to its step, so `steps` must
// stay alive as long as labelled_check may call it; a failed work result becomes the check's
// failure.
void run_labelled_checks(scan::StoredAccountScan& account, const std::vector<LabelledStep>& steps) {
    for (const LabelledStep& step : steps) {
        account.labelled_check(step.rule_id, step.progress_text, step.res_type, step.api, [&step]() -> CheckOutcome {
            auto findings = step.work();
            if (!findings) return fail(findings.error());
            return std::move(*findings);
        });
    }
}

Result<std::optional<std::vector<ListedBucket>>> read_bucket_list(std::string_view xml, BucketListForm form) {
    pugi::xml_document doc;
    auto root = root_of(doc, xml);
    if (!root) return fail(root.error());

    // Created only when the first Bucket is read, so a Buckets element with no Bucket children
    // also gives none rather than an empty list.
    std::optional<std::vector<ListedBucket>> buckets;
    auto read_bucket = [&](const pugi::xml_node& node) -> Status {
        std::optional<std::string> name;
        std::optional<std::string> location;
        // A repeated Name or Location fails inside read_fields before the callback runs, so each
        // optional is assigned at most once.
        auto fields = read_fields(node, {"Name", "Location"}, "", [&](std::string_view field, const pugi::xml_node& c) {
            (field == "Name" ? name : location) = c.text().get();
            return Status{};
        });
        if (!fields) return fields;
        if (!name) return fail("missing field `Name`");
        // Location is required only in the Oss form; elsewhere a missing one is stored as an empty
        // text.
        if (!location && form == BucketListForm::Oss) return fail("missing field `Location`");
        if (!buckets) buckets.emplace();
        buckets->push_back({std::move(*name), location.value_or("")});
        return {};
    };
    auto read_buckets = [&](const pugi::xml_node& node) -> Status {
        // Bucket is named as the list field, so it may repeat within one unbroken run.
        return read_fields(node, {"Bucket"}, "Bucket",
                           [&](std::string_view, const pugi::xml_node& c) { return read_bucket(c); });
    };
    // Only the presence of ID is checked; its text is not kept.
    auto read_owner = [](const pugi::xml_node& node) -> Status {
        bool id = false;
        auto fields = read_fields(node, {"ID"}, "", [&](std::string_view, const pugi::xml_node&) {
            id = true;
            return Status{};
        });
        if (!fields) return fields;
        if (!id) return fail("missing field `ID`");
        return {};
    };
    const bool with_owner = form == BucketListForm::WithOwner;
    auto on_field = [&](std::string_view field, const pugi::xml_node& c) {
        return field == "Owner" ? read_owner(c) : read_buckets(c);
    };
    // Outside the WithOwner form, an Owner element counts as unknown and is skipped.
    auto read = with_owner ? read_fields(*root, {"Owner", "Buckets"}, "", on_field)
                           : read_fields(*root, {"Buckets"}, "", on_field);
    if (!read) return fail(read.error());
    return buckets;
}

Result<OssBucketStat> read_oss_bucket_stat(std::string_view xml) {
    pugi::xml_document doc;
    auto root = root_of(doc, xml);
    if (!root) return fail(root.error());
    std::optional<std::uint64_t> objects;
    std::optional<std::uint64_t> size;
    std::optional<std::uint64_t> storage;  // the provider's published name of the size
    auto read = read_fields(*root, {"ObjectCount", "StorageSize", "Storage"}, "",
                            [&](std::string_view field, const pugi::xml_node& c) {
                                auto value = u64_text(c, field);
                                if (!value) return Status(fail(value.error()));
                                (field == "ObjectCount" ? objects : field == "Storage" ? storage : size) = *value;
                                return Status{};
                            });
    if (!read) return fail(read.error());
    if (!objects) return fail("missing field `ObjectCount`");
    // StorageSize wins when both are present; Storage is used only when StorageSize is absent.
    if (!size) size = storage;
    if (!size) return fail("missing field `StorageSize`");
    return OssBucketStat{*objects, *size};
}

std::optional<bool> listing_is_empty(std::string_view body) {
    // For example, "<KeyCount> 0 </KeyCount>" gives true and "<KeyCount>3</KeyCount>" gives false;
    // a KeyCount that does not parse falls through to the markers below.
    const auto open = body.find("<KeyCount>");
    if (open != std::string_view::npos) {
        // 10 is the length of "<KeyCount>".
        const std::string_view after = body.substr(open + 10);
        const auto close = after.find("</KeyCount>");
        if (close != std::string_view::npos) {
            std::string_view count = text::trim_view(after.substr(0, close));
            // One leading '+' is dropped; the check below then rejects a second sign, so "++1" and
            // "-1" are not counted.
            if (count.starts_with('+')) count.remove_prefix(1);
            if (auto n = num::parse_u64(count); n && !count.empty() && count.front() != '-' && count.front() != '+')
                return *n == 0;
        }
    }
    // Any "<Contents>" means at least one object. A result element without it counts as empty, and
    // with neither marker present the answer is unknown.
    if (text::contains(body, "<Contents>")) return false;
    if (text::contains(body, "<ListBucketResult")) return true;
    return std::nullopt;
}

bool lifecycle_missing(int status, std::string_view body) {
    if (status == 404) return true;
    // The whole body is lowered, so the error texts match in any letter case.
    const std::string lower = text::to_lower(body);
    return text::contains(lower, "nosuchlifecycleconfiguration") || text::contains(lower, "no such lifecycle");
}

std::string bucket_region(const ListedBucket& bucket, const std::string& fallback) {
    // A whitespace-only Location counts as blank; a non-blank one is returned untrimmed.
    return text::trim_view(bucket.location).empty() ? fallback : bucket.location;
}

std::string failure_text(std::string_view what, int status, std::string_view body) {
    return fmt::format("{} failed ({}): {}", what, status, body_head(body));
}

}  // namespace ovt::providers::asia
