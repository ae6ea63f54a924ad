/*
 * Declares the structs that Azure management and token replies are decoded into, the scanner that
 * fetches and checks them, and the json::Record specializations that bind each struct member to
 * its JSON key. Decoding runs through those records: list<L> reads a path into one of the *List
 * structs, whose value vector carries the items. The scanner holds the four credential texts, an
 * optional policy, one HTTP client and a borrowed cancellation flag, all set at construction.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/record.hpp"
#include "model/finding.hpp"
#include "net/http_client.hpp"
#include "providers/check_types.hpp"

// Azure: one subscription reached through a service principal. Every
// operation fetches its own token; lists are read from their first page.
namespace ovt::azure {

// Each member is a plain string; the scanner constructor receives the same four texts as separate
// arguments.
struct AzureCreds {
    std::string subscription_id, tenant_id, client_id, client_secret;
};

// Only the access_token key is bound, so nothing else of the token reply, such as an expiry, is
// decoded.
struct AzureTokenResponse {
    std::string access_token;
};

// ipConfiguration is held as raw optional JSON rather than a record, so its inner shape is not
// checked when decoding.
struct AzurePublicIpProperties {
    std::optional<nlohmann::json> ip_configuration;
};
struct AzurePublicIp {
    std::string name, location;
    AzurePublicIpProperties properties;
};
struct AzurePublicIpList {
    std::vector<AzurePublicIp> value;
};

// virtualMachine is likewise raw optional JSON; none of its inner members is bound to a struct.
struct AzureNicProperties {
    std::optional<nlohmann::json> virtual_machine;
};
struct AzureNic {
    std::string id, name, location;
    AzureNicProperties properties;
};
struct AzureNicList {
    std::vector<AzureNic> value;
};

// diskState stays as the reply's text; diskSizeGB becomes a 32-bit count that starts at 0.
struct AzureDiskProperties {
    std::string disk_state;
    std::int32_t disk_size_gb = 0;
};
struct AzureDisk {
    std::string name, location;
    AzureDiskProperties properties;
};
struct AzureDiskList {
    std::vector<AzureDisk> value;
};

// timeCreated stays as text; should_flag_snapshot is what parses it against a cutoff in Unix
// milliseconds.
struct AzureSnapshotProperties {
    std::string time_created;
    std::int32_t disk_size_gb = 0;
};
struct AzureSnapshot {
    std::string id, name, location;
    AzureSnapshotProperties properties;
};
struct AzureSnapshotList {
    std::vector<AzureSnapshot> value;
};

struct AzureVmStatus {
    std::string code;
};
struct AzureVmInstanceView {
    std::vector<AzureVmStatus> statuses;
};
// instance_view is optional, and is_running_instance_view takes that optional as it is, so an
// absent view is passed on rather than turned into an empty status list.
struct AzureVmProperties {
    std::optional<AzureVmInstanceView> instance_view;
};
struct AzureVm {
    std::string id, name, location;
    AzureVmProperties properties;
};
struct AzureVmList {
    std::vector<AzureVm> value;
};

// A metric reply nests three arrays, value, timeseries and data; each point's maximum is optional,
// and series_maximum reduces the nesting to a single number.
struct AzureMetricData {
    std::optional<double> maximum;
};
struct AzureMetricTimeseries {
    std::vector<AzureMetricData> data;
};
struct AzureMetricValue {
    std::vector<AzureMetricTimeseries> timeseries;
};
struct AzureMetricResponse {
    std::vector<AzureMetricValue> value;
};

// One shape, id, name and location, serves both the SQL server list and the SQL database list.
struct AzureResource {
    std::string id, name, location;
};
struct AzureSqlServerList {
    std::vector<AzureResource> value;
};
struct AzureSqlDbList {
    std::vector<AzureResource> value;
};

// numberOfSites is a 32-bit count starting at 0; status and the SKU's name and tier stay as text.
struct AzureAspProperties {
    std::int32_t number_of_sites = 0;
    std::string status;
};
struct AzureAspSku {
    std::string name, tier;
};
struct AzureAsp {
    std::string id, name, location;
    AzureAspProperties properties;
    AzureAspSku sku;
};
struct AzureAspList {
    std::vector<AzureAsp> value;
};

struct AzureSku {
    std::string name;
};
// Only the SKU name of a storage account is bound.
struct AzureStorageAccount {
    std::string id, name, location;
    AzureSku sku;
};
struct AzureStorageAccountList {
    std::vector<AzureStorageAccount> value;
};

// All checks and helpers are const; the members are set once, in the constructor.
class AzureScanner {
public:
    // The texts are kept as given; a wrong one fails at the token request.
    AzureScanner(std::string subscription_id, std::string tenant_id, std::string client_id, std::string client_secret,
                 std::optional<models::ScanPolicy> policy = std::nullopt, const std::atomic<bool>* cancel = nullptr);

    // Returns the token text or the failure; the class has no member that keeps it between calls.
    Result<std::string> get_token() const;

    CheckOutcome scan_public_ips() const;
    CheckOutcome scan_nics() const;
    CheckOutcome scan_disks() const;
    CheckOutcome scan_snapshots() const;
    CheckOutcome scan_idle_vms() const;
    CheckOutcome scan_idle_app_service_plans() const;
    CheckOutcome scan_idle_sql() const;
    CheckOutcome scan_storage_containers() const;
    CheckOutcome scan_aks_node_pools() const;
    CheckOutcome scan_aks_node_pool_floor_risk() const;
    CheckOutcome scan_aks_owner_gaps() const;
    CheckOutcome scan_aks_requests_limits_drift() const;
    CheckOutcome scan_aks_orphan_pv_disks() const;
    CheckOutcome scan_aks_orphan_public_ips() const;

    // The largest seven-day maximum of one metric of one resource; 0.0 when
    // the first series holds none.
    Result<double> get_metric_max(std::string_view resource_id, std::string_view metric) const;

    // Deletes one resource by its full path, which must lie in this
    // subscription.
    Status delete_resource(std::string_view resource_id) const;
    // The full path of the resource of that provider type and name, found
    // through the subscription's resource list (exactly one must match).
    Result<std::string> resolve_resource_id(std::string_view resource_type, std::string_view name) const;

    // The static helpers use no scanner member and need no instance.
    static bool has_owner_like_tag(const nlohmann::json* tags);
    static bool aks_vm_size_is_large(std::string_view vm_size);
    static double vm_size_monthly_cost(std::string_view vm_size);
    // True when the time parses as RFC 3339 with its offset and lies strictly
    // before the cutoff (Unix milliseconds).
    static bool should_flag_snapshot(std::string_view time_created, std::int64_t cutoff_millis);
    static bool is_running_instance_view(const std::optional<AzureVmInstanceView>& view);

    const std::string& subscription_id() const { return subscription_id_; }

private:
    // Building the address can fail, so the URL comes back as a Result.
    Result<std::string> management_url(std::string_view path, std::string_view query) const;
    // The token travels as its own argument, not as scanner state.
    Result<net::Response> get(const std::string& url, std::string_view token) const;
    // A subscription-scoped path ("/subscriptions/<id>/providers/<rest>").
    std::string subscription_path(std::string_view rest) const;
    // L names one of the *List structs above; the reply is decoded as that record.
    template <class L>
    Result<L> list(std::string_view path, std::string_view query, std::string_view token) const;
    // The managed-cluster list as JSON; a refusing status fails.
    Result<nlohmann::json> cluster_list() const;
    // The seven-day maximum read from a decoded metric reply.
    static double series_maximum(const AzureMetricResponse& reply);

    std::string subscription_id_, tenant_id_, client_id_, client_secret_;
    // Empty when the constructor receives std::nullopt, its default.
    std::optional<models::ScanPolicy> policy_;
    net::HttpClient client_;
    // Borrowed, never owned, and null by default; a caller that passes a flag must keep it alive
    // while the scanner is in use.
    const std::atomic<bool>* cancel_;
};

// The four credential members; a text that is not JSON, lacks one or holds
// one as something other than a string gives none.
std::optional<AzureCreds> read_creds(std::string_view credentials);

// The scan entry, the connection check, the live metrics and the cleanup
// deletion of "azure".
void register_azure();

}  // namespace ovt::azure

namespace ovt::json {

// Specializes json::Record for azure::T: R aliases the type so each field list can name
// &R::member, and #T stringizes the type into name, e.g. AzureDisk gives "struct AzureDisk". The
// macro is undefined after its last use.
#define OVT_AZ_RECORD(T, ...)                                   \
    template <>                                                 \
    struct Record<azure::T> {                                   \
        using R = azure::T;                                     \
        static constexpr std::string_view name = "struct " #T;  \
        static constexpr auto fields = std::tuple{__VA_ARGS__}; \
    };

// Reply records keep Azure's camelCase keys, e.g. "diskSizeGB" binds to disk_size_gb; only this
// credential record uses snake_case keys matching the members.
OVT_AZ_RECORD(AzureCreds, field("subscription_id", &R::subscription_id), field("tenant_id", &R::tenant_id),
              field("client_id", &R::client_id), field("client_secret", &R::client_secret))
OVT_AZ_RECORD(AzureTokenResponse, field("access_token", &R::access_token))
OVT_AZ_RECORD(AzurePublicIpProperties, field("ipConfiguration", &R::ip_configuration))
OVT_AZ_RECORD(AzurePublicIp, field("name", &R::name), field("location", &R::location),
              field("properties", &R::properties))
OVT_AZ_RECORD(AzurePublicIpList, field("value", &R::value))
OVT_AZ_RECORD(AzureNicProperties, field("virtualMachine", &R::virtual_machine))
OVT_AZ_RECORD(AzureNic, field("id", &R::id), field("name", &R::name), field("location", &R::location),
              field("properties", &R::properties))
OVT_AZ_RECORD(AzureNicList, field("value", &R::value))
OVT_AZ_RECORD(AzureDiskProperties, field("diskState", &R::disk_state), field("diskSizeGB", &R::disk_size_gb))
OVT_AZ_RECORD(AzureDisk, field("name", &R::name), field("location", &R::location), field("properties", &R::properties))
OVT_AZ_RECORD(AzureDiskList, field("value", &R::value))
OVT_AZ_RECORD(AzureSnapshotProperties, field("timeCreated", &R::time_created), field("diskSizeGB", &R::disk_size_gb))
OVT_AZ_RECORD(AzureSnapshot, field("id", &R::id), field("name", &R::name), field("location", &R::location),
              field("properties", &R::properties))
OVT_AZ_RECORD(AzureSnapshotList, field("value", &R::value))
OVT_AZ_RECORD(AzureVmStatus, field("code", &R::code))
OVT_AZ_RECORD(AzureVmInstanceView, field("statuses", &R::statuses))
OVT_AZ_RECORD(AzureVmProperties, field("instanceView", &R::instance_view))
OVT_AZ_RECORD(AzureVm, field("id", &R::id), field("name", &R::name), field("location", &R::location),
              field("properties", &R::properties))
OVT_AZ_RECORD(AzureVmList, field("value", &R::value))
OVT_AZ_RECORD(AzureMetricData, field("maximum", &R::maximum))
OVT_AZ_RECORD(AzureMetricTimeseries, field("data", &R::data))
OVT_AZ_RECORD(AzureMetricValue, field("timeseries", &R::timeseries))
OVT_AZ_RECORD(AzureMetricResponse, field("value", &R::value))
OVT_AZ_RECORD(AzureResource, field("id", &R::id), field("name", &R::name), field("location", &R::location))
OVT_AZ_RECORD(AzureSqlServerList, field("value", &R::value))
OVT_AZ_RECORD(AzureSqlDbList, field("value", &R::value))
OVT_AZ_RECORD(AzureAspProperties, field("numberOfSites", &R::number_of_sites), field("status", &R::status))
OVT_AZ_RECORD(AzureAspSku, field("name", &R::name), field("tier", &R::tier))
OVT_AZ_RECORD(AzureAsp, field("id", &R::id), field("name", &R::name), field("location", &R::location),
              field("properties", &R::properties), field("sku", &R::sku))
OVT_AZ_RECORD(AzureAspList, field("value", &R::value))
OVT_AZ_RECORD(AzureSku, field("name", &R::name))
OVT_AZ_RECORD(AzureStorageAccount, field("id", &R::id), field("name", &R::name), field("location", &R::location),
              field("sku", &R::sku))
OVT_AZ_RECORD(AzureStorageAccountList, field("value", &R::value))

#undef OVT_AZ_RECORD

}  // namespace ovt::json
