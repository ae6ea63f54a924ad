#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/record.hpp"
#include "net/http_client.hpp"
#include "providers/check_types.hpp"

// GCP: one project reached through a service-account key. Every check trades
// a freshly signed assertion for its own token; lists are read from their
// first page.
namespace ovt::gcp {

struct GcpServiceAccountKey {
    std::string project_id, private_key, client_email, token_uri;
};
struct GcpTokenResponse {
    std::string access_token;
};

struct GcpCost {
    std::optional<std::string> units;
};
struct GcpCostProjection {
    GcpCost cost;
};
struct GcpImpact {
    std::optional<GcpCostProjection> cost_projection;
};
struct GcpRecommendation {
    std::optional<std::string> name;
    std::string description;
    GcpImpact primary_impact;
};
struct GcpRecommendationList {
    std::optional<std::vector<GcpRecommendation>> recommendations;
};

struct GcpLifecycle {
    std::optional<std::vector<nlohmann::json>> rule;
};
struct GcpBucket {
    std::string name;
    std::optional<std::string> location, storage_class;
    std::optional<GcpLifecycle> lifecycle;
};
struct GcpBucketList {
    std::optional<std::vector<GcpBucket>> items;
};

class GcpScanner {
public:
    // Reads the key text; a text that is not the key fails.
    static Result<GcpScanner> create(std::string_view key_text, const std::atomic<bool>* cancel = nullptr);

    Result<std::string> get_token() const;
    // The signed assertion for the token request at `now` (Unix seconds).
    Result<std::string> signed_assertion(std::int64_t now) const;

    Result<std::vector<std::string>> list_compute_zones() const;

    CheckOutcome scan_disks() const;
    CheckOutcome scan_addresses() const;
    CheckOutcome scan_snapshots() const;
    // The locations to ask; fails only when neither the recommender's
    // locations nor the compute zones could be read.
    Result<std::vector<std::string>> list_idle_vm_recommendation_regions() const;
    CheckOutcome scan_idle_vm_recommendations(std::string_view location) const;
    CheckOutcome scan_storage_buckets() const;
    CheckOutcome scan_gke_node_pools() const;
    CheckOutcome scan_gke_node_pool_floor_risk() const;
    CheckOutcome scan_gke_owner_gaps() const;
    CheckOutcome scan_gke_requests_limits_drift() const;
    CheckOutcome scan_gke_orphan_pv_disks() const;
    CheckOutcome scan_gke_orphan_addresses() const;

    // Deletes the disk or address a finding names ("Persistent Disk" in its
    // zone, "External IP" in its region or "global").
    Status delete_resource(std::string_view resource_type, std::string_view region, std::string_view name) const;

    static std::vector<std::string> extract_up_zones(const nlohmann::json& reply);
    static std::vector<std::string> extract_recommender_locations(const nlohmann::json& reply);
    static std::vector<std::string> fallback_recommender_locations();
    static bool gke_machine_is_large(std::string_view machine_type);
    static bool has_owner_like_label(const nlohmann::json* labels);
    static double machine_monthly_cost(std::string_view machine_type);

    const std::string& project_id() const { return key_.project_id; }

private:
    GcpScanner(GcpServiceAccountKey key, const std::atomic<bool>* cancel);

    // GET of a path under the endpoint with a fresh token: the JSON body of a
    // 2xx reply; a refusing status fails.
    Result<nlohmann::json> get_json(std::string_view endpoint, const std::string& path) const;
    Result<nlohmann::json> get_json(std::string_view endpoint, const std::string& path, std::string_view token) const;
    std::string project_path(std::string_view rest) const;

    GcpServiceAccountKey key_;
    net::HttpClient client_;
    const std::atomic<bool>* cancel_;
};

// The scan entry, the connection check, the live metrics and the cleanup
// deletion of "gcp".
void register_gcp();

}  // namespace ovt::gcp

namespace ovt::json {

#define OVT_GCP_RECORD(T, ...)                                  \
    template <>                                                 \
    struct Record<gcp::T> {                                     \
        using R = gcp::T;                                       \
        static constexpr std::string_view name = "struct " #T;  \
        static constexpr auto fields = std::tuple{__VA_ARGS__}; \
    };

OVT_GCP_RECORD(GcpServiceAccountKey, field("project_id", &R::project_id), field("private_key", &R::private_key),
               field("client_email", &R::client_email), field("token_uri", &R::token_uri))
OVT_GCP_RECORD(GcpTokenResponse, field("access_token", &R::access_token))
OVT_GCP_RECORD(GcpCost, field("units", &R::units))
OVT_GCP_RECORD(GcpCostProjection, field("cost", &R::cost))
OVT_GCP_RECORD(GcpImpact, field("costProjection", &R::cost_projection))
OVT_GCP_RECORD(GcpRecommendation, field("name", &R::name), field("description", &R::description),
               field("primaryImpact", &R::primary_impact))
OVT_GCP_RECORD(GcpRecommendationList, field("recommendations", &R::recommendations))
OVT_GCP_RECORD(GcpLifecycle, field("rule", &R::rule))
OVT_GCP_RECORD(GcpBucket, field("name", &R::name), field("location", &R::location),
               field("storageClass", &R::storage_class), field("lifecycle", &R::lifecycle))
OVT_GCP_RECORD(GcpBucketList, field("items", &R::items))

#undef OVT_GCP_RECORD

}  // namespace ovt::json
