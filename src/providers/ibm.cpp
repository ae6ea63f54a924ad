/*
 * Scans one IBM Cloud account for wasted resources. Every operation first trades the API key for a
 * fresh IAM bearer token. The VPC checks fetch one regional collection through vpc_list and keep
 * the items that match a fixed rule, each with a flat monthly cost. The object-storage check
 * builds an ordered list of service-instance-id candidates: the configured id, then no header,
 * then ids discovered through the resource controller. It tries them on each request, lists the
 * buckets, then probes every bucket for emptiness and, failing that, for a lifecycle
 * configuration. register_ibm wires the six checks, the connection check and the live metrics into
 * the provider registry.
 */
#include "providers/ibm.hpp"

#include <charconv>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "net/endpoints.hpp"
#include "net/retry.hpp"
#include "net/url.hpp"
#include "providers/edge_common.hpp"
#include "providers/ibmoci_common.hpp"
#include "providers/live_ops.hpp"
#include "providers/registration.hpp"
#include "util/text.hpp"

namespace ovt::ibm {

namespace {

using providers::Findings;
using providers::Json;

// kProvider fills the provider field of every finding; kLabel names the cloud in connection-check
// outcomes.
constexpr std::string_view kProvider = "IBM";
constexpr std::string_view kLabel = "IBM Cloud";
// Used when the constructor or the credentials give a blank region.
constexpr std::string_view kDefaultRegion = "us-south";
// Appended as the query of every VPC collection request.
constexpr std::string_view kVpcQuery = "version=2023-01-01&generation=2";

// Builds a finding in the WastedResource field order. The action is "DELETE" unless given; the
// lifecycle finding passes "ARCHIVE".
models::WastedResource finding(std::string id, std::string region, std::string_view type, std::string details,
                               double cost, std::string_view action = "DELETE") {
    return {std::move(id),      std::string(kProvider), std::move(region), std::string(type),
            std::move(details), cost,                   std::string(action)};
}

// Absent and whitespace-only values both become none, so a blank configured service-instance id
// adds no candidate of its own.
std::optional<std::string> trimmed_or_none(std::optional<std::string_view> value) {
    if (!value) return std::nullopt;
    std::string t = text::trim(*value);
    if (t.empty()) return std::nullopt;
    return t;
}

bool same_candidate(const CosCandidate& a, const CosCandidate& b) { return a == b; }

// Keeps the first occurrence and drops later equal ones. Because optionals are compared, the
// no-header entry (none) can appear only once. A discovered id equal to the configured one is also
// skipped.
void add_candidate(std::vector<CosCandidate>& list, const CosCandidate& candidate) {
    for (const CosCandidate& c : list)
        if (same_candidate(c, candidate)) return;
    list.push_back(candidate);
}

// location is empty when the listing has no Location element; scan_cos then falls back to the
// scanner's region.
struct CosBucket {
    std::string name;
    std::string location;
};

// The bucket listing of the service root; a Bucket without Name spoils the whole reply.
Result<std::vector<CosBucket>> read_bucket_listing(std::string_view body) {
    pugi::xml_document doc;
    const auto parsed = doc.load_buffer(body.data(), body.size());
    if (!parsed) return fail(fmt::format("IBM COS bucket listing is not XML: {}", parsed.description()));
    const pugi::xml_node root = doc.document_element();
    if (!root) return fail("IBM COS bucket listing is not XML: no root element");
    std::vector<CosBucket> out;
    // The root element's name is not checked, and a reply without Buckets yields an empty list
    // rather than an error.
    for (pugi::xml_node bucket : root.child("Buckets").children("Bucket")) {
        const pugi::xml_node name = bucket.child("Name");
        if (!name) return fail("IBM COS bucket listing could not be read: a Bucket has no Name");
        // child_value gives "" for a missing Location.
        out.push_back({name.child_value(), bucket.child("Location").child_value()});
    }
    return out;
}

// Reads the first <KeyCount>…</KeyCount> by plain text search, not XML parsing. It gives none when
// either tag is missing, the text is blank, or anything other than digits remains. For example "
// +3 " trims to "+3", loses the plus, and gives 3; "-1" or "1.0" give none.
std::optional<std::uint64_t> key_count(std::string_view body) {
    constexpr std::string_view open = "<KeyCount>";
    const auto start = body.find(open);
    if (start == std::string_view::npos) return std::nullopt;
    const auto from = start + open.size();
    const auto end = body.find("</KeyCount>", from);
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view number = text::trim_view(body.substr(from, end - from));
    if (number.starts_with('+')) number.remove_prefix(1);
    if (number.empty()) return std::nullopt;
    // from_chars alone would stop at the first non-digit and accept a prefix; this loop rejects
    // the whole value instead.
    for (char c : number)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t value = 0;
    const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    // Catches counts above the uint64 range, which from_chars reports as result_out_of_range.
    if (ec != std::errc() || ptr != number.data() + number.size()) return std::nullopt;
    return value;
}

}  // namespace

IbmScanner::IbmScanner(std::string_view api_key, std::string_view region, std::optional<std::string_view> cos_endpoint,
                       std::optional<std::string_view> cos_service_instance_id, const std::atomic<bool>* cancel)
    : api_key_(text::trim(api_key)),
      region_(text::trim(region)),
      cos_service_instance_id_(trimmed_or_none(cos_service_instance_id)),
      client_(providers::scanner_client()),
      cancel_(cancel) {
    // Applied after trimming, so a region of spaces also becomes "us-south".
    if (region_.empty()) region_ = kDefaultRegion;
    const std::string typed = text::trim(cos_endpoint.value_or(""));
    if (typed.empty()) {
        // The endpoint failure is stored in cos_endpoint_error_ rather than returned, so
        // construction always completes. scan_cos reports the failure, and every COS request is
        // refused while it is set.
        auto base = providers::ibmoci::regional_base("ibm_cos", region_);
        if (base)
            cos_endpoint_ = std::move(*base);
        else
            cos_endpoint_error_ = base.error();
    } else {
        cos_endpoint_ = providers::complete_endpoint(typed, "", "");
    }
    // The URL is checked only when an endpoint was found. A failed check is stored the same way
    // and blocks all object-storage requests.
    if (cos_endpoint_error_.empty())
        if (auto checked = providers::ibmoci::check_credential_url(cos_endpoint_, "IBM COS"); !checked)
            cos_endpoint_error_ = checked.error();
}

// No token is cached: each scan and the connection check request their own. The IAM URL is checked
// before the API key is sent to it.
Result<std::string> IbmScanner::get_token() const {
    auto base = net::endpoints::resolve("ibm_iam");
    if (!base) return fail(base.error());
    const std::string url = *base + "/identity/token";
    if (auto checked = providers::ibmoci::check_credential_url(url, "IBM IAM"); !checked) return fail(checked.error());
    auto request = client_.post(url)
                       .form({{"grant_type", "urn:ibm:params:oauth:grant-type:apikey"}, {"apikey", api_key_}})
                       .cancel_flag(cancel_);
    auto reply = net::send_with_retry(request, cancel_);
    if (!reply) return fail(reply.error());
    // Any reply outside 2xx is an error, so a rejected key never yields an empty token.
    if (auto status = reply->error_for_status(); !status) return fail(status.error());
    auto token = reply->read<IbmTokenResponse>();
    if (!token) return fail(token.error());
    return std::move(token->access_token);
}

// Deduplicates on the trimmed text, so " abc" and "abc" count once; blank values are skipped.
void IbmScanner::push_unique_string(std::vector<std::string>& list, std::set<std::string, std::less<>>& seen,
                                    std::string_view value) {
    std::string t = text::trim(value);
    if (t.empty() || !seen.insert(t).second) return;
    list.push_back(std::move(t));
}

// Gets a token, resolves the regional "ibm" base, and sends one GET. For "instances" the URL is
// {base}/v1/instances?version=2023-01-01&generation=2.
template <class L>
Result<L> IbmScanner::vpc_list(std::string_view collection) const {
    auto token = get_token();
    if (!token) return fail(token.error());
    auto base = providers::ibmoci::regional_base("ibm", region_);
    if (!base) return fail(base.error());
    const std::string url = fmt::format("{}/v1/{}?{}", *base, collection, kVpcQuery);
    if (auto checked = providers::ibmoci::check_credential_url(url, "IBM VPC"); !checked) return fail(checked.error());
    auto reply = net::send_with_retry(client_.get(url).bearer_auth(*token).cancel_flag(cancel_), cancel_);
    if (!reply) return fail(reply.error());
    // A refused token or a failing provider is never an empty listing.
    if (!reply->ok()) return fail(providers::edge::status_error(*reply));
    return reply->read<L>();
}

// Only the exact status "stopped" counts, at a flat 40.0 per instance.
Result<Findings> IbmScanner::scan_instances() const {
    auto list = vpc_list<IbmInstanceList>("instances");
    if (!list) return fail(list.error());
    Findings out;
    for (const IbmInstance& i : list->instances)
        if (i.status == "stopped")
            out.push_back(finding(i.id, region_, "VPC Instance", fmt::format("Stopped Instance: {}", i.name), 40.0));
    return out;
}

// Cost is capacity times 0.12 for a profile whose name contains "5iops", else times 0.1, with a
// floor of 2.0. For example 100 GB at 5iops gives 12.0; 10 GB on another profile gives 1.0, raised
// to 2.0; a missing capacity gives 2.0.
Result<Findings> IbmScanner::scan_block_storage() const {
    auto list = vpc_list<IbmVolumeList>("volumes");
    if (!list) return fail(list.error());
    Findings out;
    for (const IbmVolume& v : list->volumes) {
        if (v.status != "available" && v.status != "unattached") continue;
        // "available" is also the status of a volume in use: its attachments decide.
        if (v.attachment_state == "attached" || (v.volume_attachments && !v.volume_attachments->empty())) continue;
        const bool five_iops = v.profile && v.profile->name && text::contains(*v.profile->name, "5iops");
        const double cost = std::max(static_cast<double>(v.capacity.value_or(0)) * (five_iops ? 0.12 : 0.1), 2.0);
        out.push_back(
            finding(v.id, region_, "Block Storage", fmt::format("Unattached block volume: {}", v.name), cost));
    }
    return out;
}

Result<Findings> IbmScanner::scan_floating_ips() const {
    auto list = vpc_list<IbmFloatingIpList>("floating_ips");
    if (!list) return fail(list.error());
    Findings out;
    for (const IbmFloatingIp& ip : list->floating_ips)
        if (ip.status == "available" && !ip.target)
            out.push_back(finding(ip.id, region_, "Floating IP", fmt::format("Unbound IP: {}", ip.address), 1.0));
    return out;
}

// provisioning_status is optional, and an absent value never equals "active", so such balancers
// are skipped.
Result<Findings> IbmScanner::scan_load_balancers() const {
    auto list = vpc_list<IbmLoadBalancerList>("load_balancers");
    if (!list) return fail(list.error());
    Findings out;
    for (const IbmLoadBalancer& lb : list->load_balancers)
        if (lb.provisioning_status == "active" && (!lb.pools || lb.pools->empty()))
            out.push_back(
                finding(lb.id, region_, "Load Balancer", fmt::format("No backend pools: {}", lb.name), 45.0));
    return out;
}

// Snapshots without a creation time, or with one parse_time cannot read, are skipped rather than
// counted as old.
Result<Findings> IbmScanner::scan_snapshots() const {
    auto list = vpc_list<IbmSnapshotList>("snapshots");
    if (!list) return fail(list.error());
    Findings out;
    for (const IbmSnapshot& s : list->snapshots) {
        if (!s.created_at) continue;
        const auto created = providers::parse_time(*s.created_at);
        if (!created || !providers::older_than_30_days(*created)) continue;
        out.push_back(finding(s.id, region_, "Snapshot", fmt::format("Old snapshot: {}", s.name), 5.0));
    }
    return out;
}

// Joins the string-valued fields among the five keys and lowercases them, then accepts either the
// hyphenated or the spaced service name. Non-string fields are ignored.
bool IbmScanner::is_cos_resource_instance(const Json& record) {
    std::string joined;
    for (std::string_view key : {"resource_id", "crn", "name", "resource_name", "type"}) {
        const Json* m = providers::member(record, key);
        if (m && m->is_string()) joined += m->get_ref<const std::string&>() + " ";
    }
    const std::string lower = text::to_lower(joined);
    return text::contains(lower, "cloud-object-storage") || text::contains(lower, "cloud object storage");
}

// Returns the trimmed text after the last '/'. "x/y/abc" gives "abc", an id without a slash comes
// back whole, and a trailing slash gives none.
std::optional<std::string> IbmScanner::extract_resource_guid_from_id(std::string_view id) {
    const std::string_view t = text::trim_view(id);
    if (t.empty()) return std::nullopt;
    const auto slash = t.rfind('/');
    std::string tail = text::trim(slash == std::string_view::npos ? t : t.substr(slash + 1));
    if (tail.empty()) return std::nullopt;
    return tail;
}

// Best effort: any failure returns an empty list instead of an error, so the configured id and the
// no-header candidate are still tried. A single request reads up to 200 instances. Each matching
// record adds its guid, id, id tail and crn, in that order and without repeats.
std::vector<std::string> IbmScanner::discover_cos_service_instance_ids(std::string_view token) const {
    auto base = net::endpoints::resolve("ibm_resource_controller");
    if (!base) return {};
    const std::string url = *base + "/v2/resource_instances?type=service_instance&limit=200";
    if (!providers::ibmoci::check_credential_url(url, "IBM resource controller")) return {};
    auto reply = net::send_with_retry(client_.get(url).bearer_auth(token).cancel_flag(cancel_), cancel_);
    if (!reply || !reply->ok()) return {};
    auto doc = reply->json();
    if (!doc) return {};
    const Json* resources = providers::member(*doc, "resources");
    if (!resources || !resources->is_array()) return {};
    std::vector<std::string> ids;
    std::set<std::string, std::less<>> seen;
    auto text_of = [](const Json& record, std::string_view key) -> std::optional<std::string> {
        const Json* m = providers::member(record, key);
        if (!m || !m->is_string()) return std::nullopt;
        return m->get<std::string>();
    };
    for (const Json& record : *resources) {
        if (!is_cos_resource_instance(record)) continue;
        if (auto guid = text_of(record, "guid")) push_unique_string(ids, seen, *guid);
        if (auto id = text_of(record, "id")) {
            push_unique_string(ids, seen, *id);
            if (auto tail = extract_resource_guid_from_id(*id)) push_unique_string(ids, seen, *tail);
        }
        if (auto crn = text_of(record, "crn")) push_unique_string(ids, seen, *crn);
    }
    return ids;
}

// Order is configured id, no header, then discovered ids not already present. discovered counts
// every discovered id, including any later dropped as duplicates. For example configured "g1" and
// discovered {"g1","c1"} give candidates ["g1", none, "c1"] and a count of 2.
CosCandidates IbmScanner::resolve_cos_service_instance_candidates(std::string_view token) const {
    const std::vector<std::string> discovered = discover_cos_service_instance_ids(token);
    CosCandidates out;
    if (cos_service_instance_id_) out.candidates.push_back(cos_service_instance_id_);
    out.candidates.push_back(std::nullopt);
    for (const std::string& id : discovered) add_candidate(out.candidates, id);
    out.discovered = discovered.size();
    return out;
}

// A candidate that is blank after trimming sends no header, the same as none.
net::Request IbmScanner::cos_request(std::string_view token, const std::string& url,
                                     const CosCandidate& candidate) const {
    net::Request request = client_.get(url).bearer_auth(token).cancel_flag(cancel_);
    if (candidate) {
        std::string id = text::trim(*candidate);
        if (!id.empty()) request.sensitive_header("ibm-service-instance-id", std::move(id));
    }
    return request;
}

std::optional<CosAnswer> IbmScanner::cos_get_text_with_candidates(std::string_view token, const std::string& url,
                                                                  const std::vector<CosCandidate>& candidates) const {
    // Only addresses under the checked object-storage endpoint carry the token.
    if (!cos_endpoint_error_.empty() || !url.starts_with(cos_endpoint_)) return std::nullopt;
    std::optional<CosAnswer> refusal;
    for (const CosCandidate& candidate : candidates) {
        auto reply = net::send_with_retry(cos_request(token, url, candidate), cancel_);
        if (!reply) continue;
        if (reply->ok() || reply->status == 404) return CosAnswer{reply->status, std::move(reply->body), candidate};
        if (!refusal) refusal = CosAnswer{reply->status, std::move(reply->body), candidate};
    }
    return refusal;
}

// A discovered id equal to the configured one is labelled as configured.
std::string IbmScanner::candidate_label(const CosCandidate& candidate) const {
    if (!candidate) return "no service instance id header";
    if (cos_service_instance_id_ && *candidate == *cos_service_instance_id_) return "configured service instance id";
    return "auto-discovered service instance id";
}

// Any HTTP status still produces a summary line. Only a token failure makes this fail, and a
// blocked endpoint reads as "unreachable".
Result<std::string> IbmScanner::check_cos_access_summary() const {
    auto token = get_token();
    if (!token) return fail(token.error());
    const CosCandidates resolved = resolve_cos_service_instance_candidates(*token);
    const auto answer = cos_get_text_with_candidates(*token, cos_endpoint_, resolved.candidates);
    if (!answer)
        return fmt::format("COS check: endpoint unreachable (auto-discovered candidates: {}).", resolved.discovered);
    if (answer->status >= 200 && answer->status <= 299)
        return fmt::format("COS check: reachable using {} (auto-discovered candidates: {}).",
                           candidate_label(answer->candidate), resolved.discovered);
    return fmt::format("COS check: returned HTTP {} using {} (auto-discovered candidates: {}).", answer->status,
                       candidate_label(answer->candidate), resolved.discovered);
}

// KeyCount wins when readable, so a count of 0 means empty even if <Contents> appears. Otherwise
// any <Contents> means not empty, and a ListBucketResult without either means empty. Any other
// body is undecided.
std::optional<bool> IbmScanner::cos_is_empty_bucket(std::string_view body) {
    if (auto count = key_count(body)) return *count == 0;
    if (text::contains(body, "<Contents>")) return false;
    if (text::contains(body, "<ListBucketResult")) return true;
    return std::nullopt;
}

// A 404 alone counts as missing. Otherwise the lowercased body is searched for any of three
// phrasings.
bool IbmScanner::cos_lifecycle_missing(int status, std::string_view body) {
    if (status == 404) return true;
    const std::string lower = text::ascii_lower(body);
    return text::contains(lower, "nosuchlifecycleconfiguration") || text::contains(lower, "no such lifecycle") ||
           text::contains(lower, "lifecycle configuration does not exist");
}

Result<Findings> IbmScanner::scan_cos() const {
    auto token = get_token();
    if (!token) return fail(token.error());
    // The token is fetched before the stored endpoint error is reported.
    if (!cos_endpoint_error_.empty()) return fail(cos_endpoint_error_);
    const CosCandidates resolved = resolve_cos_service_instance_candidates(*token);

    // A listing nobody answered or that was refused is a failed check, not an account without buckets.
    const auto listing = cos_get_text_with_candidates(*token, cos_endpoint_, resolved.candidates);
    if (!listing)
        return fail(fmt::format("IBM COS bucket listing got no reply from {}", net::url::redact(cos_endpoint_)));
    if (listing->status < 200 || listing->status > 299)
        return fail(fmt::format("IBM COS bucket listing failed ({}) using {}: {}", net::status_text(listing->status),
                                candidate_label(listing->candidate), providers::body_head(listing->body)));
    auto buckets = read_bucket_listing(listing->body);
    if (!buckets) return fail(buckets.error());

    // The candidate that answered the listing goes first for every bucket.
    std::vector<CosCandidate> per_bucket{listing->candidate};
    for (const CosCandidate& c : resolved.candidates) add_candidate(per_bucket, c);

    Findings out;
    for (const CosBucket& bucket : *buckets) {
        const std::string name = text::trim(bucket.name);
        if (name.empty()) continue;
        // The scanner's region replaces an empty bucket location in the finding.
        const std::string region = bucket.location.empty() ? region_ : bucket.location;
        const std::string base = cos_endpoint_ + "/" + net::url::encode_path_segment(name);

        // max-keys=1 is enough to tell empty from not empty.
        const auto probe = cos_get_text_with_candidates(*token, base + "?max-keys=1", per_bucket);
        std::optional<bool> empty;
        // A failed or non-2xx probe leaves the result undecided, which leads on to the lifecycle
        // check.
        if (probe && probe->status >= 200 && probe->status <= 299) empty = cos_is_empty_bucket(probe->body);
        // An empty bucket gets only this finding, so each bucket yields at most one.
        if (empty == true) {
            out.push_back(finding(name, region, "COS Bucket", "Empty bucket (0 objects).", 1.0));
            continue;
        }
        const auto lifecycle = cos_get_text_with_candidates(*token, base + "?lifecycle", per_bucket);
        // No reply at all, or a reply with a configuration, adds nothing.
        if (lifecycle && cos_lifecycle_missing(lifecycle->status, lifecycle->body))
            out.push_back(finding(name, region, "COS Bucket",
                                  "No lifecycle policy configured. Suggest archiving cold data.", 5.0, "ARCHIVE"));
    }
    return out;
}

namespace {

// Gives none when the credential text does not parse; a missing region becomes "us-south".
std::optional<IbmScanner> from_credentials(std::string_view credentials, const std::atomic<bool>* cancel) {
    providers::CredentialFields fields(credentials);
    if (!fields.parsed()) return std::nullopt;
    return std::make_optional<IbmScanner>(fields.text("api_key"), fields.text_or("region", kDefaultRegion),
                                          fields.text("cos_endpoint"), fields.text("cos_service_instance_id"), cancel);
}

}  // namespace

void register_ibm() {
    providers::register_provider({
        "ibm",
        [](scan::StoredAccountScan& account) {
            // Credentials that are not JSON end the account without a check.
            const auto s = from_credentials(account.account().credentials, nullptr);
            // The scan entry passes no cancel flag, while the connection check passes the caller's
            // flag.
            if (!s) return;
            providers::run_checks(account, {
                {"ibm_vpc_idle", "IBM {}: Scanning VPC Instances...", [&] { return s->scan_instances(); }},
                {"ibm_fip_unused", "IBM {}: Checking Floating IPs...", [&] { return s->scan_floating_ips(); }},
                {"ibm_block_orphan", "IBM {}: Checking Block Storage...", [&] { return s->scan_block_storage(); }},
                {"ibm_lb_idle", "IBM {}: Checking Load Balancers...", [&] { return s->scan_load_balancers(); }},
                {"ibm_snap_old", "IBM {}: Checking Snapshots...", [&] { return s->scan_snapshots(); }},
                {"ibm_cos_unused", "IBM {}: Checking COS Buckets...", [&] { return s->scan_cos(); }},
            });
        },
        [](const ConnectionCheckInput& input) {
            const auto s = from_credentials(input.credentials, input.cancel);
            if (!s) return ConnectionCheckOutcome::failure("Invalid IBM Cloud Credentials");
            auto summary = s->check_cos_access_summary();
            // Reached only when no token could be obtained; auth_outcome turns that error into the
            // outcome.
            if (!summary) return providers::auth_outcome(kLabel, fail(summary.error()), "");
            return ConnectionCheckOutcome::success(fmt::format("IBM Cloud Connection Successful! {}", *summary));
        },
    });
    providers::register_live_metrics("ibm", [](const providers::LiveInput& input) {
        // Credentials that are not JSON give no live rows.
        if (!from_credentials(input.credentials, nullptr)) return providers::Findings{};
        // The bool argument is ignored.
        auto make = [](std::string_view credentials, bool, const std::atomic<bool>* cancel) {
            return *from_credentials(credentials, cancel);
        };
        return providers::live_operations<IbmScanner>(make, &IbmScanner::scan_instances,
                                                      &IbmScanner::scan_block_storage)(input);
    });
}

}  // namespace ovt::ibm
