/*
 * Scans a Google Cloud project for idle or wasteful resources, starting from a service-account
 * key. GcpScanner signs a JWT assertion from the key and exchanges it at the key's token address
 * for a bearer token. Each read then issues an authenticated GET against a resolved service base
 * and turns the JSON reply into findings. scan_account runs the disk and address steps, then the
 * idle-VM step across recommender regions, then the snapshot, storage and GKE steps. Connection
 * checks, live metrics and deletion reuse the same scanner, and every call that reaches the
 * network fetches its own token, so no token is shared between calls.
 */
#include "providers/gcp.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "crypto/encoding.hpp"
#include "crypto/rsa.hpp"
#include "json/writer.hpp"
#include "model/runtime_helpers.hpp"
#include "net/endpoints.hpp"
#include "net/url.hpp"
#include "platform/clock.hpp"
#include "providers/azgcp_common.hpp"
#include "providers/edge_common.hpp"
#include "providers/live_ops.hpp"
#include "providers/registry.hpp"
#include "proxy/connection_test.hpp"
#include "util/numbers.hpp"
#include "util/text.hpp"

namespace ovt::gcp {

namespace {

using namespace providers::azgcp;
using Findings = std::vector<models::WastedResource>;

// Keys for endpoint resolution: kToken goes straight to net::endpoints::resolve, while the others
// are handed to token_base to form request prefixes.
constexpr std::string_view kToken = "gcp_token";
constexpr std::string_view kCompute = "gcp_compute";
constexpr std::string_view kRecommender = "gcp_recommender";
constexpr std::string_view kStorage = "gcp_storage";
constexpr std::string_view kContainer = "gcp_container";
constexpr std::string_view kScope = "https://www.googleapis.com/auth/cloud-platform";
// A key's token_uri that starts with this prefix is accepted even when it differs from the
// resolved token service address.
constexpr std::string_view kTokenService = "https://oauth2.googleapis.com/";
constexpr std::int64_t kSnapshotAgeMillis = 2'592'000'000;  // 30 days

// Every finding of this file carries provider "GCP"; the action defaults to DELETE, and the
// rightsizing and archive checks pass their own.
models::WastedResource gcp_finding(std::string id, std::string region, std::string type, std::string details,
                                   double cost, std::string action = "DELETE") {
    return finding(std::move(id), "GCP", std::move(region), std::move(type), std::move(details), cost,
                   std::move(action));
}

// Project ids, bucket names and resource names are each encoded as one path segment before being
// joined into a URL path.
std::string seg(std::string_view value) { return net::url::encode_path_segment(value); }

// The resources of an aggregated list, scope by scope in ascending key order.
template <class Visit>
void each_aggregated(const nlohmann::json& reply, std::string_view list_name, Visit visit) {
    // Scopes are keys such as "zones/us-central1-a" or "regions/us-east1"; a reply without an
    // items object yields nothing, and scopes whose list is missing or empty are skipped.
    const auto& items = member(reply, "items");
    if (!items.is_object()) return;
    for (const auto& [scope, entry] : items.items())  // keys come sorted by byte
        if (const auto* resources = non_empty_array(entry, list_name))
            for (const auto& resource : *resources) visit(scope, resource);
}

// A resource counts as in use only when its users array exists and is non-empty; an absent or
// empty users member means unattached.
bool in_use(const nlohmann::json& resource) { return non_empty_array(resource, "users") != nullptr; }

// Matches label keys only, never values, by substring, so "k8s-app" or "gke-pool" match;
// lower_keys lowercases each key first so "GKE-Pool" also matches, and without it the match is
// case-sensitive.
bool has_kubernetes_label(const nlohmann::json& resource, bool lower_keys) {
    const auto& labels = member(resource, "labels");
    if (!labels.is_object()) return false;
    for (const auto& [key, _] : labels.items()) {
        const std::string k = lower_keys ? text::ascii_lower(key) : key;
        for (std::string_view marker : {"k8s", "kubernetes", "gke"})
            if (k.find(marker) != std::string::npos) return true;
    }
    return false;
}

// One node pool of a cluster, with the tolerant readings of its members.
struct GkePool {
    // Missing members get defaults: cluster "unknown-cluster", machine type "unknown", and the
    // pool name the caller's fallback; counts stay empty so each check picks its own default.
    std::string cluster, location, name, machine_type;
    std::optional<std::int64_t> nodes, disk_gb, min_nodes, max_nodes;
    bool autoscaling = false;
    // Points into the reply JSON, so a pool is usable only while that reply lives; it is null when
    // config.labels is not an object.
    const nlohmann::json* labels = nullptr;
};

std::vector<GkePool> gke_pools(const nlohmann::json& reply, std::string_view unnamed_pool) {
    std::vector<GkePool> pools;
    const auto& clusters = member(reply, "clusters");
    if (!clusters.is_array()) return pools;
    for (const auto& cluster : clusters) {
        const auto* node_pools = non_empty_array(cluster, "nodePools");
        // Clusters with no nodePools, or an empty array, add no pools.
        if (!node_pools) continue;
        // Location comes from "location" when the cluster has that member at all, else from
        // "zone"; a non-string result falls back to "global".
        const auto& loc = cluster.is_object() && cluster.contains("location") ? member(cluster, "location")
                                                                               : member(cluster, "zone");
        const std::string location = loc.is_string() ? loc.get<std::string>() : "global";
        for (const auto& pool : *node_pools) {
            const auto& config = member(pool, "config");
            const auto& autoscaling = member(pool, "autoscaling");
            const auto& labels = member(config, "labels");
            // The node count is the pool's initialNodeCount as listed, and the autoscaling flag
            // and bounds come from the pool's autoscaling object.
            pools.push_back({text_member(cluster, "name", "unknown-cluster"), location,
                             text_member(pool, "name", unnamed_pool), text_member(config, "machineType", "unknown"),
                             int_member(pool, "initialNodeCount"), int_member(config, "diskSizeGb"),
                             int_member(autoscaling, "minNodeCount"), int_member(autoscaling, "maxNodeCount"),
                             flag_member(autoscaling, "enabled"), labels.is_object() ? &labels : nullptr});
        }
    }
    return pools;
}

// The id joins cluster and pool, e.g. "prod/default-pool", and every pool check proposes
// RIGHTSIZE.
models::WastedResource pool_finding(const GkePool& p, std::string type, std::string details, double cost) {
    return gcp_finding(fmt::format("{}/{}", p.cluster, p.name), p.location, std::move(type), std::move(details), cost,
                       "RIGHTSIZE");
}

// Sorts and then drops adjacent duplicates, so region and zone lists come out in a stable order
// with each name once.
std::vector<std::string> sorted_unique(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

}  // namespace

GcpScanner::GcpScanner(GcpServiceAccountKey key, const std::atomic<bool>* cancel)
    : key_(std::move(key)), client_(providers::edge::make_client()), cancel_(cancel) {}

// Only parses the key text; nothing reaches the network until a token is requested, so a malformed
// key fails here and a rejected key only on first use.
Result<GcpScanner> GcpScanner::create(std::string_view key_text, const std::atomic<bool>* cancel) {
    auto key = json::read_text<GcpServiceAccountKey>(key_text);
    if (!key) return fail(key.error());
    return GcpScanner(std::move(*key), cancel);
}

// Builds an RS256 JWT whose audience is the key's token_uri; ordered_json keeps the claims in
// insertion order, and the assertion is valid for 3600 seconds, e.g. now=1000 gives iat 1000 and
// exp 4600.
Result<std::string> GcpScanner::signed_assertion(std::int64_t now) const {
    nlohmann::ordered_json claims;
    claims["iss"] = key_.client_email;
    claims["scope"] = kScope;
    claims["aud"] = key_.token_uri;
    claims["exp"] = static_cast<std::uint64_t>(now) + 3600;
    claims["iat"] = static_cast<std::uint64_t>(now);
    const std::string signing_input = crypto::base64url_encode(R"({"alg":"RS256","typ":"JWT"})") + "." +
                                      crypto::base64url_encode(json::dump_compact(claims));
    auto signature = crypto::rsa_sha256_sign(key_.private_key, signing_input);
    if (!signature) return fail(signature.error());
    // The result is header.claims.signature, each part Base64url-encoded.
    return signing_input + "." + crypto::base64url_encode(*signature);
}

// Each call signs a fresh assertion and posts it; nothing stores the token, so every scan method
// pays its own token exchange.
Result<std::string> GcpScanner::get_token() const {
    const std::int64_t now = platform::now_unix();
    // now is cast to an unsigned value for the claims, so a negative clock is refused before any
    // signing.
    if (now < 0) return fail("the system clock is before the Unix epoch");
    // The key's token address must be the token service (or the address a
    // test points it at): a key file never sends the assertion elsewhere.
    auto service = net::endpoints::resolve(kToken);
    if (!service) return fail(service.error());
    const bool known = key_.token_uri == *service || key_.token_uri.starts_with(kTokenService);
    // The address check runs before the membership test, so its error is the one reported when
    // both would fail.
    if (auto https = check_token_address(key_.token_uri, "token_uri"); !https) return fail(https.error());
    if (!known) return fail("the key's token_uri is not the provider's token service; the key is not used");
    auto assertion = signed_assertion(now);
    if (!assertion) return fail(assertion.error());
    // The assertion is appended to the form body as produced; Base64url characters and dots need
    // no form escaping.
    auto request = client_.post(key_.token_uri)
                       .body("grant_type=urn:ietf:params:oauth:grant-type:jwt-bearer&assertion=" + *assertion,
                             "application/x-www-form-urlencoded");
    auto reply = send(std::move(request), cancel_);
    if (!reply) return fail(reply.error());
    // Only access_token is taken; a reply that does not read as GcpTokenResponse fails the whole
    // call.
    auto token = reply->read<GcpTokenResponse>();
    if (!token) return fail(token.error());
    return token->access_token;
}

std::string GcpScanner::project_path(std::string_view rest) const {
    return fmt::format("/compute/v1/projects/{}/{}", seg(key_.project_id), rest);
}

// Takes an already fetched token; only the two-argument overload below fetches one.
Result<nlohmann::json> GcpScanner::get_json(std::string_view endpoint, const std::string& path,
                                            std::string_view token) const {
    auto base = token_base(endpoint);
    if (!base) return fail(base.error());
    auto reply = bearer_get(client_, *base + path, token, cancel_);
    if (!reply) return fail(reply.error());
    // A refused listing (no access, API disabled) is a failure, never an
    // empty project.
    if (!reply->ok()) return fail(status_error(*reply));
    return reply->json();
}

Result<nlohmann::json> GcpScanner::get_json(std::string_view endpoint, const std::string& path) const {
    auto token = get_token();
    if (!token) return fail(token.error());
    return get_json(endpoint, path, *token);
}

// Only zones reported with status "UP" are returned; this list is the second source of idle-VM
// regions.
Result<std::vector<std::string>> GcpScanner::list_compute_zones() const {
    auto reply = get_json(kCompute, project_path("zones"));
    if (!reply) return fail(reply.error());
    return extract_up_zones(*reply);
}

CheckOutcome GcpScanner::scan_disks() const {
    // Only "zones/" is stripped, so regional disks keep their "regions/..." scope, which is the
    // form delete_resource turns into a regional path.
    auto reply = get_json(kCompute, project_path("aggregated/disks"));
    if (!reply) return fail(reply.error());
    Findings out;
    each_aggregated(*reply, "disks", [&](const std::string& scope, const nlohmann::json& disk) {
        if (in_use(disk)) return;
        const std::string name = text_member(disk, "name");
        out.push_back(gcp_finding(name, remove_all(scope, "zones/"), "Persistent Disk",
                                  fmt::format("Orphaned Disk: {}", name), 10.0));
    });
    return out;
}

CheckOutcome GcpScanner::scan_addresses() const {
    auto reply = get_json(kCompute, project_path("aggregated/addresses"));
    if (!reply) return fail(reply.error());
    Findings out;
    each_aggregated(*reply, "addresses", [&](const std::string& scope, const nlohmann::json& address) {
        // Only a string status equal to RESERVED with no users counts as unused; anything else is
        // passed over.
        if (text_member(address, "status") != "RESERVED" || !member(address, "status").is_string() || in_use(address))
            return;
        // Global addresses have scope "global", which stays unchanged and later selects the global
        // deletion path.
        out.push_back(gcp_finding(text_member(address, "name"), remove_all(scope, "regions/"), "External IP",
                                  "Unused IP", 2.5));
    });
    return out;
}

CheckOutcome GcpScanner::scan_snapshots() const {
    auto reply = get_json(kCompute, project_path("global/snapshots"));
    if (!reply) return fail(reply.error());
    // A snapshot created exactly at the cutoff is kept; only strictly older ones are reported.
    const std::int64_t cutoff = platform::now_millis() - kSnapshotAgeMillis;
    Findings out;
    const auto* items = non_empty_array(*reply, "items");
    if (!items) return out;
    for (const auto& snapshot : *items) {
        const auto& created = member(snapshot, "creationTimestamp");
        // Snapshots without a string creation time, or with one timestamp_millis cannot read, are
        // skipped rather than reported.
        if (!created.is_string()) continue;
        const auto at = timestamp_millis(created.get<std::string>());
        if (!at || *at >= cutoff) continue;
        const auto* locations = non_empty_array(snapshot, "storageLocations");
        // The first storage location names the region, e.g. ["us"] gives "us"; a missing or
        // non-string entry gives "global".
        const std::string region = locations && locations->front().is_string() ? locations->front().get<std::string>()
                                                                                : "global";
        const std::string name = text_member(snapshot, "name");
        out.push_back(gcp_finding(name, region, "Snapshot", fmt::format("Old Snapshot: {}", name), 3.0));
    }
    return out;
}

// Prefers the recommender's own location list; when it answers but yields no usable name, the
// fixed fallback list is used rather than the compute zones.
Result<std::vector<std::string>> GcpScanner::list_idle_vm_recommendation_regions() const {
    auto locations = get_json(kRecommender, fmt::format("/v1/projects/{}/locations", seg(key_.project_id)));
    if (locations) {
        auto names = extract_recommender_locations(*locations);
        return names.empty() ? sorted_unique(fallback_recommender_locations()) : sorted_unique(std::move(names));
    }
    auto zones = list_compute_zones();
    // Neither listing answered: the locations are unknown, which is no
    // project without idle machines.
    if (!zones)
        return fail(fmt::format("recommender locations: {} | compute zones: {}", locations.error(), zones.error()));
    std::vector<std::string> regions;
    // A zone becomes its region by cutting at the last dash, so "europe-west1-b" gives
    // "europe-west1"; names without a dash are dropped.
    for (const auto& zone : *zones)
        if (const auto dash = zone.rfind('-'); dash != std::string::npos) regions.push_back(zone.substr(0, dash));
    return sorted_unique(std::move(regions));
}

// Fetches its own token, so a run over N regions performs N token exchanges besides the location
// lookup.
CheckOutcome GcpScanner::scan_idle_vm_recommendations(std::string_view location) const {
    auto token = get_token();
    if (!token) return fail(token.error());
    auto base = token_base(kRecommender);
    if (!base) return fail(base.error());
    auto reply = bearer_get(client_,
                            fmt::format("{}/v1/projects/{}/locations/{}/recommenders/"
                                        "google.compute.instance.IdleResourceRecommender/recommendations",
                                        *base, seg(key_.project_id), seg(location)),
                            *token, cancel_);
    if (!reply) return fail(reply.error());
    if (!reply->ok()) return fail(status_error(*reply));
    auto list = reply->read<GcpRecommendationList>();
    if (!list) return fail(list.error());
    Findings out;
    if (!list->recommendations) return out;
    // position counts from 1 over every recommendation, so the fallback id stays distinct within
    // one location.
    std::size_t position = 0;
    for (const auto& rec : *list->recommendations) {
        ++position;
        std::string last;
        // Keeps the text after the last '/': ".../recommendations/abc" gives id "gcp-rec-abc",
        // while a nameless third entry in us-east1 gives "gcp-rec-us-east1-3".
        if (rec.name) last = rec.name->substr(rec.name->rfind('/') == std::string::npos ? 0 : rec.name->rfind('/') + 1);
        const std::string id = !last.empty() ? fmt::format("gcp-rec-{}", last)
                                             : fmt::format("gcp-rec-{}-{}", location, position);
        double cost = 0.0;
        // Cost is the absolute value of the projected cost's units text, so "-12" gives 12; a
        // missing or unparsable value gives 0.
        if (rec.primary_impact.cost_projection && rec.primary_impact.cost_projection->cost.units)
            cost = std::fabs(num::parse_double(*rec.primary_impact.cost_projection->cost.units).value_or(0.0));
        out.push_back(gcp_finding(id, std::string(location), "Compute Instance", rec.description, cost, "RIGHTSIZE"));
    }
    return out;
}

CheckOutcome GcpScanner::scan_storage_buckets() const {
    auto token = get_token();
    if (!token) return fail(token.error());
    auto base = token_base(kStorage);
    if (!base) return fail(base.error());
    auto reply = bearer_get(client_, fmt::format("{}/storage/v1/b?project={}", *base,
                                                 net::url::encode_query_value(key_.project_id)),
                            *token, cancel_);
    if (!reply) return fail(reply.error());
    if (!reply->ok()) return fail(status_error(*reply));
    auto list = reply->read<GcpBucketList>();
    if (!list) return fail(list.error());
    Findings out;
    if (!list->items) return out;
    // Each bucket costs one extra object listing with maxResults=1, reusing the token fetched
    // above.
    for (const auto& bucket : *list->items) {
        const std::string region = bucket.location.value_or("global");
        // A probe that fails in any way counts the bucket as holding objects.
        auto probe = bearer_get(client_, fmt::format("{}/storage/v1/b/{}/o?maxResults=1", *base, seg(bucket.name)),
                                *token, cancel_);
        if (probe && probe->ok()) {
            // An empty bucket is reported once and its lifecycle is not examined; a bucket holding
            // objects, or one whose probe failed, goes on to the lifecycle test.
            if (auto objects = probe->json(); objects && !non_empty_array(*objects, "items")) {
                out.push_back(gcp_finding(bucket.name, region, "GCS Bucket",
                                          "Empty bucket (0 objects). Review for deletion.", 0.0));
                continue;
            }
        }
        // A lifecycle with at least one rule clears the bucket; a missing lifecycle, missing rule
        // array or empty array reports it with action ARCHIVE.
        const bool has_rule = bucket.lifecycle && bucket.lifecycle->rule && !bucket.lifecycle->rule->empty();
        if (has_rule) continue;
        out.push_back(gcp_finding(bucket.name, region, "GCS Bucket",
                                  fmt::format("No lifecycle policy configured for {} storage class bucket. Suggest "
                                              "archiving cold objects.",
                                              bucket.storage_class.value_or("STANDARD")),
                                  5.0, "ARCHIVE"));
    }
    return out;
}

CheckOutcome GcpScanner::scan_gke_node_pools() const {
    auto reply = get_json(kContainer, fmt::format("/v1/projects/{}/locations/-/clusters", seg(key_.project_id)));
    if (!reply) return fail(reply.error());
    Findings out;
    // Unnamed pools read as "unknown-pool" in this check, while the other pool checks use
    // "nodepool".
    for (const auto& p : gke_pools(*reply, "unknown-pool")) {
        const std::int64_t nodes = p.nodes.value_or(0);
        // Only fixed-size pools with at least one initial node are reported; cost is 18 per node
        // plus 0.05 per disk GB, so 3 nodes with 100 GB disks give 54 + 5 = 59.
        if (nodes < 1 || p.autoscaling) continue;
        out.push_back(pool_finding(p, "K8s Node Pool (GKE)",
                                   fmt::format("GKE pool '{}' in cluster '{}' has {} baseline node(s), machine '{}', "
                                               "autoscaling disabled. Review min-size and rightsize policy.",
                                               p.name, p.cluster, nodes, p.machine_type),
                                   18.0 * static_cast<double>(nodes) + 0.05 * static_cast<double>(p.disk_gb.value_or(0))));
    }
    return out;
}

CheckOutcome GcpScanner::scan_gke_node_pool_floor_risk() const {
    auto reply = get_json(kContainer, fmt::format("/v1/projects/{}/locations/-/clusters", seg(key_.project_id)));
    if (!reply) return fail(reply.error());
    Findings out;
    for (const auto& p : gke_pools(*reply, "nodepool")) {
        const std::int64_t nodes = p.nodes.value_or(0), min = p.min_nodes.value_or(0);
        // The floor is minNodeCount for autoscaled pools and the initial count otherwise;
        // autoscaled pools are flagged from a floor of 2 and fixed ones from 3, e.g. an e2- pool
        // with min 2 costs 45 * 2 * 0.25 = 22.5.
        const std::int64_t floor = p.autoscaling ? min : nodes;
        if (floor < (p.autoscaling ? 2 : 3)) continue;
        out.push_back(pool_finding(p, "K8s NodeFloor Risk (GKE)",
                                   fmt::format("GKE node pool '{}' in '{}' has baseline floor {} (autoscaling={}, "
                                               "minNodeCount={}). Review baseline cost floor.",
                                               p.name, p.cluster, nodes, p.autoscaling, min),
                                   machine_monthly_cost(p.machine_type) * static_cast<double>(floor) * 0.25));
    }
    return out;
}

CheckOutcome GcpScanner::scan_gke_owner_gaps() const {
    auto reply = get_json(kContainer, fmt::format("/v1/projects/{}/locations/-/clusters", seg(key_.project_id)));
    if (!reply) return fail(reply.error());
    Findings out;
    for (const auto& p : gke_pools(*reply, "nodepool")) {
        if (has_owner_like_label(p.labels)) continue;
        // A missing or zero count is raised to 1, so every unlabelled pool costs at least one
        // machine; an n2- pool of 4 nodes gives 95 * 4 * 0.1 = 38.
        const std::int64_t nodes = std::max<std::int64_t>(p.nodes.value_or(1), 1);
        out.push_back(pool_finding(p, "K8s Ownership Gap (GKE)",
                                   fmt::format("GKE node pool '{}' in '{}' has no owner/team/cost label. Add labels to "
                                               "enable team chargeback.",
                                               p.name, p.cluster),
                                   machine_monthly_cost(p.machine_type) * static_cast<double>(nodes) * 0.1));
    }
    return out;
}

CheckOutcome GcpScanner::scan_gke_requests_limits_drift() const {
    auto reply = get_json(kContainer, fmt::format("/v1/projects/{}/locations/-/clusters", seg(key_.project_id)));
    if (!reply) return fail(reply.error());
    Findings out;
    for (const auto& p : gke_pools(*reply, "nodepool")) {
        const std::int64_t nodes = p.nodes.value_or(1);
        // Without maxNodeCount the ceiling is the node count, or 1 below 2 nodes, which makes the
        // span 0 for a fixed pool.
        const std::int64_t max = p.max_nodes.value_or(nodes >= 2 ? nodes : 1);
        const std::int64_t raw_floor = p.autoscaling ? p.min_nodes.value_or(0) : nodes;
        const std::int64_t floor = raw_floor >= 2 ? raw_floor : 1;
        const std::int64_t span = max - floor;
        // Reported only for n2/n2d/c2/c3 machines whose raw floor is at least 2 and whose span is
        // at most 2; a fixed c2- pool of 3 nodes has max 3, floor 3, span 0 and costs 130 * 3 *
        // 0.2 = 78.
        if (!gke_machine_is_large(p.machine_type) || raw_floor < 2 || span > 2) continue;
        out.push_back(pool_finding(p, "K8s Requests/Limits Drift Proxy (GKE)",
                                   fmt::format("Node pool '{}' in '{}' keeps floor {} on machine '{}' with narrow scale "
                                               "span {}. Review pod requests/limits and autoscaling headroom.",
                                               p.name, p.cluster, floor, p.machine_type, std::max<std::int64_t>(span, 0)),
                                   machine_monthly_cost(p.machine_type) * static_cast<double>(floor) * 0.2));
    }
    return out;
}

CheckOutcome GcpScanner::scan_gke_orphan_pv_disks() const {
    auto reply = get_json(kCompute, project_path("aggregated/disks"));
    if (!reply) return fail(reply.error());
    Findings out;
    each_aggregated(*reply, "disks", [&](const std::string& scope, const nlohmann::json& disk) {
        // Label keys are matched case-sensitively here, unlike in the address check.
        if (in_use(disk) || !has_kubernetes_label(disk, false)) return;
        const auto& size_text = member(disk, "sizeGb");
        double size = 0.0;
        // sizeGb is read only as a string, so a numeric, unparsable or non-finite value leaves
        // size 0; cost is 8% of the size with a floor of 1, so 500 GB gives 40 and 10 GB gives 1.
        if (size_text.is_string()) size = num::parse_double(size_text.get<std::string>()).value_or(0.0);
        if (!std::isfinite(size)) size = 0.0;
        out.push_back(gcp_finding(text_member(disk, "name"), remove_all(scope, "zones/"), "K8s Orphan PV (GKE)",
                                  fmt::format("Unattached Kubernetes-labeled persistent disk ({} GB). Review stale "
                                              "PVC/PV cleanup.",
                                              size),
                                  std::max(size * 0.08, 1.0)));
    });
    return out;
}

CheckOutcome GcpScanner::scan_gke_orphan_addresses() const {
    auto reply = get_json(kCompute, project_path("aggregated/addresses"));
    if (!reply) return fail(reply.error());
    Findings out;
    each_aggregated(*reply, "addresses", [&](const std::string& scope, const nlohmann::json& address) {
        const auto& status = member(address, "status");
        // Uses the same unused test as scan_addresses, then the Kubernetes label test with keys
        // lowercased.
        if (!status.is_string() || status.get<std::string>() != "RESERVED" || in_use(address)) return;
        if (!has_kubernetes_label(address, true)) return;
        out.push_back(gcp_finding(text_member(address, "name"), remove_all(scope, "regions/"), "K8s Orphan IP (GKE)",
                                  "Reserved external IP with Kubernetes/GKE labels and no attachment.", 2.5));
    });
    return out;
}

// region must be the value the scan stored: a bare zone or a "regions/..." scope for disks, and
// "global" or a bare region for addresses.
Status GcpScanner::delete_resource(std::string_view resource_type, std::string_view region,
                                   std::string_view name) const {
    std::string path;
    // substr(8) strips the eight characters of "regions/", so "regions/us-east1" becomes
    // "us-east1"; any other disk region is taken as a zone.
    if (resource_type == "Persistent Disk")
        path = region.starts_with("regions/")
                   ? project_path(fmt::format("regions/{}/disks/{}", seg(region.substr(8)), seg(name)))
                   : project_path(fmt::format("zones/{}/disks/{}", seg(region), seg(name)));
    else if (resource_type == "External IP")
        path = region == "global" ? project_path(fmt::format("global/addresses/{}", seg(name)))
                                  : project_path(fmt::format("regions/{}/addresses/{}", seg(region), seg(name)));
    else
        return fail(fmt::format("Cleanup not supported for {}", resource_type));
    // Checked after the type test but before the token request, so an empty name or region costs
    // no network call.
    if (name.empty() || region.empty()) return fail("GCP Delete Failed: the finding names no resource");
    auto token = get_token();
    if (!token) return fail(token.error());
    auto base = token_base(kCompute);
    if (!base) return fail(base.error());
    // Any non-2xx answer fails with its status text; a 2xx answer counts as deleted whatever its
    // body.
    auto reply = send(client_.del(*base + path).bearer_auth(*token), cancel_);
    if (!reply) return fail(reply.error());
    if (reply->ok()) return {};
    return fail(fmt::format("GCP Delete Failed: {}", status_error(*reply)));
}

// Keeps names whose status is exactly "UP"; a reply whose items is not an array yields an empty
// list.
std::vector<std::string> GcpScanner::extract_up_zones(const nlohmann::json& reply) {
    std::vector<std::string> names;
    const auto& items = member(reply, "items");
    if (!items.is_array()) return names;
    for (const auto& item : items) {
        const auto& status = member(item, "status");
        const auto& name = member(item, "name");
        if (status.is_string() && status.get<std::string>() == "UP" && name.is_string())
            names.push_back(name.get<std::string>());
    }
    return sorted_unique(std::move(names));
}

std::vector<std::string> GcpScanner::extract_recommender_locations(const nlohmann::json& reply) {
    std::vector<std::string> names;
    const auto& locations = member(reply, "locations");
    if (!locations.is_array()) return names;
    for (const auto& location : locations) {
        const auto& name = member(location, "name");
        if (!name.is_string()) continue;
        const std::string& full = name.get_ref<const std::string&>();
        const auto slash = full.rfind('/');
        std::string last = text::trim(slash == std::string::npos ? full : full.substr(slash + 1));
        // Keeps only trimmed names with exactly one dash, e.g. "us-central1"; "global" and
        // zone-like "us-central1-a" (two dashes) are dropped.
        if (last == "global" || std::count(last.begin(), last.end(), '-') != 1) continue;
        names.push_back(std::move(last));
    }
    return sorted_unique(std::move(names));
}

// Used only when the recommender location list answers with no usable name; the caller sorts it.
std::vector<std::string> GcpScanner::fallback_recommender_locations() {
    return {"us-central1", "us-east1", "us-west1", "europe-west1", "asia-east1"};
}

bool GcpScanner::gke_machine_is_large(std::string_view machine_type) {
    for (std::string_view prefix : {"n2-", "n2d-", "c2-", "c3-"})
        if (machine_type.starts_with(prefix)) return true;
    return false;
}

bool GcpScanner::has_owner_like_label(const nlohmann::json* labels) { return has_owner_like_key(labels); }

// Unknown families, including the "unknown" default from gke_pools, all price at 70.
double GcpScanner::machine_monthly_cost(std::string_view machine_type) {
    if (machine_type.size() < 3) return 70.0;
    if (machine_type.starts_with("e2-")) return 45.0;
    if (machine_type.starts_with("n2-") || machine_type.starts_with("n2d-")) return 95.0;
    if (machine_type.starts_with("c2-") || machine_type.starts_with("c3-")) return 130.0;
    return 70.0;
}

namespace {

// One labelled check: rule id, progress text, and the resource type and API name used in failure
// records, plus the member to run on the scanner.
struct Step {
    std::string_view rule_id, progress_text, res_type, api;
    CheckOutcome (GcpScanner::*work)() const;
};

// kBefore runs before the idle-VM step and kAfter after it, which fixes the order of progress
// messages and findings.
constexpr Step kBefore[] = {
    {"gcp_disk_orphan", "GCP {}: Scanning Disks...", "disk", "compute/disks:list", &GcpScanner::scan_disks},
    {"gcp_ip_unused", "GCP {}: Scanning External IPs...", "ip", "compute/addresses:list", &GcpScanner::scan_addresses},
};
constexpr Step kAfter[] = {
    {"gcp_snapshot_old", "GCP {}: Checking Snapshots...", "snapshot_old", "compute/snapshots:list",
     &GcpScanner::scan_snapshots},
    {"gcp_storage_no_lifecycle", "GCP {}: Checking Storage Lifecycle...", "storage_lifecycle", "storage/buckets:list",
     &GcpScanner::scan_storage_buckets},
    {"gcp_gke_nodepool_review", "GCP {}: Reviewing GKE Node Pools...", "gke_nodepool", "container/clusters:list",
     &GcpScanner::scan_gke_node_pools},
    {"gcp_gke_nodepool_floor_risk", "GCP {}: Reviewing GKE NodePool Floor Risk...", "gke_nodepool_floor",
     "container/clusters:list", &GcpScanner::scan_gke_node_pool_floor_risk},
    {"gcp_gke_orphan_pv", "GCP {}: Scanning GKE Orphan PV Disks...", "gke_orphan_pv", "compute/disks:list",
     &GcpScanner::scan_gke_orphan_pv_disks},
    {"gcp_gke_orphan_ip", "GCP {}: Scanning GKE Orphan External IPs...", "gke_orphan_ip", "compute/addresses:list",
     &GcpScanner::scan_gke_orphan_addresses},
    {"gcp_gke_owner_gap", "GCP {}: Auditing GKE Ownership Labels...", "gke_owner_gap", "container/clusters:list",
     &GcpScanner::scan_gke_owner_gaps},
    {"gcp_gke_requests_limits_drift", "GCP {}: Detecting GKE Requests/Limits Drift...", "gke_req_limit_drift",
     "container/clusters:list", &GcpScanner::scan_gke_requests_limits_drift},
};

// The idle-VM step counts itself: once failed when the locations cannot be
// read or any location fails; the answering locations' findings stay.
void idle_vm_step(scan::StoredAccountScan& account, const GcpScanner& scanner) {
    if (!account.enabled("gcp_vm_idle")) return;
    account.announce("GCP {}: Analyzing Idle VMs...");
    auto& counters = account.counters();
    // attempted is raised before the region lookup, so each run adds exactly one to succeeded or
    // to failed.
    ++counters.attempted;
    auto regions = scanner.list_idle_vm_recommendation_regions();
    if (!regions) {
        ++counters.failed;
        account.record_failure(regions.error(), "vm_idle_regions", "recommender/locations:list");
        return;
    }
    std::vector<std::string> failures;
    for (const auto& region : *regions) {
        auto found = scanner.scan_idle_vm_recommendations(region);
        if (!found) {
            failures.push_back(fmt::format("{}: {}", region, found.error()));
            continue;
        }
        account.findings().insert(account.findings().end(), found->begin(), found->end());
    }
    if (failures.empty()) {
        ++counters.succeeded;
        return;
    }
    ++counters.failed;
    std::string joined;
    // Region errors are joined with " | " and passed with a 700 limit to summarize_error_text
    // before recording.
    for (const auto& f : failures) joined += (joined.empty() ? "" : " | ") + f;
    account.record_failure(fmt::format("idle VM recommendations failed in {} region(s): {}", failures.size(),
                                       runtime_helpers::summarize_error_text(joined, 700)),
                           "vm_idle", "recommender/idleVmRecommendations:list");
}

void scan_account(scan::StoredAccountScan& account) {
    auto scanner = GcpScanner::create(account.account().credentials);
    if (!scanner) return;  // no scanner: the account ends
    // Each step copies its member pointer and calls it on the one scanner, so all steps share the
    // same key and client.
    const auto run = [&](const Step& step) {
        account.labelled_check(step.rule_id, step.progress_text, step.res_type, step.api,
                               [&, work = step.work] { return (*scanner.*work)(); });
    };
    for (const auto& step : kBefore) run(step);
    idle_vm_step(account, *scanner);
    for (const auto& step : kAfter) run(step);
}

ConnectionCheckOutcome check_connection(const ConnectionCheckInput& input) {
    auto scanner = GcpScanner::create(input.credentials, input.cancel);
    if (!scanner) return ConnectionCheckOutcome::failure("Invalid GCP JSON Key");
    // A full aggregated address listing serves as the probe, so any token, permission or API
    // failure is reported as an authentication failure.
    if (auto probe = scanner->scan_addresses(); !probe)
        return ConnectionCheckOutcome::failure(fmt::format("GCP Auth Failed: {}", probe.error()));
    return ConnectionCheckOutcome::success("GCP Connection Successful!");
}

// Live metrics cover orphaned disks and idle-VM recommendations only; failing calls are dropped,
// and a failed region lookup returns the disk rows alone.
std::vector<models::WastedResource> live_rows(const providers::LiveInput& input) {
    auto scanner = GcpScanner::create(input.credentials, input.cancel);
    if (!scanner) return {};
    std::vector<models::WastedResource> rows;
    const auto add = [&rows](const CheckOutcome& found) {
        if (found) rows.insert(rows.end(), found->begin(), found->end());
    };
    add(scanner->scan_disks());
    auto regions = scanner->list_idle_vm_recommendation_regions();
    if (!regions) return rows;
    for (const auto& region : *regions) add(scanner->scan_idle_vm_recommendations(region));
    return rows;
}

providers::Deletion delete_finding(const providers::DeletionInput& input) {
    const auto& f = input.finding;
    // Unsupported types are skipped before the key is parsed; the finding's id is passed as the
    // resource name.
    if (f.resource_type != "Persistent Disk" && f.resource_type != "External IP")
        return providers::Deletion::skipped(fmt::format("Cleanup not supported for {}", f.resource_type));
    auto scanner = GcpScanner::create(input.credentials, input.cancel);
    if (!scanner) return providers::Deletion::skipped("Invalid GCP JSON Key");
    if (auto deleted = scanner->delete_resource(f.resource_type, f.region, f.id); !deleted)
        return providers::Deletion::failed(deleted.error());
    return providers::Deletion::deleted();
}

}  // namespace

// Registers the scan, connection check, live metrics and deletion under the same "gcp" id.
void register_gcp() {
    scan::register_provider_scan("gcp", scan_account);
    register_connection_check("gcp", check_connection);
    providers::register_live_metrics("gcp", live_rows);
    providers::register_cleanup_deletion("gcp", delete_finding);
}

}  // namespace ovt::gcp
