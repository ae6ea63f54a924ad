/*
 * Scans one Azure subscription for wasted resources through the resource-management REST API, and
 * deletes flagged ones. Every check first gets a fresh client-credential token from get_token,
 * builds addresses with management_url, reads replies either as typed lists through list<L> or as
 * raw JSON, and turns matching items into findings through az. The four node-pool checks share
 * cluster_list and aks_pools, which flatten every cluster into its agent pools. The kSteps table
 * drives a stored scan in its order; deletion first turns a bare name into a resource id with
 * resolve_resource_id, then delete_resource confines the path to the subscription.
 */
#include "providers/azure.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "json/reader.hpp"
#include "net/url.hpp"
#include "platform/clock.hpp"
#include "providers/azgcp_common.hpp"
#include "providers/edge_common.hpp"
#include "providers/live_ops.hpp"
#include "providers/registry.hpp"
#include "proxy/connection_test.hpp"
#include "util/text.hpp"

namespace ovt::azure {

namespace {

using providers::azgcp::finding;
using Findings = std::vector<models::WastedResource>;

// Endpoint entry names, resolved and https-checked by token_base on each use.
constexpr std::string_view kLogin = "azure_login";
constexpr std::string_view kManagement = "azure_management";
// The token's audience names the public resource-management service, also
// when a test points the address elsewhere.
constexpr std::string_view kScope = "https://management.azure.com/.default";
// 180 days × 86,400,000 ms a day = 15,552,000,000 ms.
constexpr std::int64_t kSnapshotAgeMillis = 15'552'000'000;  // 180 days

// Every Azure finding goes through here with provider "Azure"; the action is DELETE unless a
// caller passes RIGHTSIZE or ARCHIVE.
models::WastedResource az(std::string id, std::string region, std::string type, std::string details, double cost,
                          std::string action = "DELETE") {
    return finding(std::move(id), "Azure", std::move(region), std::move(type), std::move(details), cost,
                   std::move(action));
}

// A plain case-sensitive substring test; callers lower-case the text first and pass lower-case
// parts.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
    return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return text.find(p) != text.npos; });
}

// Encodes a single path segment, so a slash inside an id or tenant value cannot add a segment to
// the address.
std::string seg(std::string_view value) { return net::url::encode_path_segment(value); }

// One node pool of a managed cluster, with the tolerant readings of its members.
struct AksPool {
    // Blank members fall back to "unknown-cluster", "global", "nodepool", "unknown" and "User" in
    // aks_pools.
    std::string cluster, location, name, vm_size, mode;
    std::optional<std::int64_t> count, min_count, max_count;
    bool autoscaling = false;
    // Points into the cluster list reply; it stays valid only while that JSON lives.
    const nlohmann::json* tags = nullptr;
};

// One entry per agent pool of every cluster in `reply`'s "value" array. A missing or empty "value"
// gives no pools; a cluster without properties or without a non-empty agentPoolProfiles array adds
// none. Counts stay none when missing, so each check picks its own default.
std::vector<AksPool> aks_pools(const nlohmann::json& reply) {
    using namespace providers::azgcp;
    std::vector<AksPool> pools;
    const auto* clusters = non_empty_array(reply, "value");
    if (!clusters) return pools;
    for (const auto& cluster : *clusters) {
        const auto& properties = member(cluster, "properties");
        const auto* profiles = non_empty_array(properties, "agentPoolProfiles");
        if (properties.is_null() || !profiles) continue;
        for (const auto& pool : *profiles) {
            // Tags are kept only when they are an object; any other kind leaves the pointer null,
            // which has_owner_like_tag reads as no owner tag.
            const auto& tags = member(pool, "tags");
            pools.push_back({text_member(cluster, "name", "unknown-cluster"), text_member(cluster, "location", "global"),
                             text_member(pool, "name", "nodepool"), text_member(pool, "vmSize", "unknown"),
                             text_member(pool, "mode", "User"), int_member(pool, "count"), int_member(pool, "minCount"),
                             int_member(pool, "maxCount"), flag_member(pool, "enableAutoScaling"),
                             tags.is_object() ? &tags : nullptr});
        }
    }
    return pools;
}

// The finding id joins cluster and pool ("aks1/nodepool1") and is placed in the cluster's location
// with the RIGHTSIZE action.
models::WastedResource pool_finding(const AksPool& p, std::string type, std::string details, double cost) {
    return az(fmt::format("{}/{}", p.cluster, p.name), p.location, std::move(type), std::move(details), cost,
              "RIGHTSIZE");
}

}  // namespace

// `cancel` may be null; scan_account passes none, while connection checks, live rows and deletion
// pass the caller's flag.
AzureScanner::AzureScanner(std::string subscription_id, std::string tenant_id, std::string client_id,
                           std::string client_secret, std::optional<models::ScanPolicy> policy,
                           const std::atomic<bool>* cancel)
    : subscription_id_(std::move(subscription_id)), tenant_id_(std::move(tenant_id)), client_id_(std::move(client_id)),
      client_secret_(std::move(client_secret)), policy_(policy), client_(providers::edge::make_client()),
      cancel_(cancel) {}

// No token is cached: each call posts a new client-credentials form to the login endpoint under
// the encoded tenant, so every check and every metric read starts with its own token request.
Result<std::string> AzureScanner::get_token() const {
    auto base = providers::azgcp::token_base(kLogin);
    if (!base) return fail(base.error());
    // The tenant id is encoded as one segment.
    const std::string url = fmt::format("{}/{}/oauth2/v2.0/token", *base, seg(tenant_id_));
    auto request = client_.post(url).form({{"grant_type", "client_credentials"},
                                           {"client_id", client_id_},
                                           {"client_secret", client_secret_},
                                           {"scope", std::string(kScope)}});
    auto reply = providers::azgcp::send(std::move(request), cancel_);
    if (!reply) return fail(reply.error());
    // The status is not examined: a refusal is an object without "access_token".
    auto token = reply->read<AzureTokenResponse>();
    if (!token) return fail(token.error());
    return token->access_token;
}

// `path` is appended as given, so callers encode it first (seg, subscription_path or
// encode_resource_path); `query` follows a "?" unchanged, so any value in it must already be
// query-encoded.
Result<std::string> AzureScanner::management_url(std::string_view path, std::string_view query) const {
    auto base = providers::azgcp::token_base(kManagement);
    if (!base) return base;
    return fmt::format("{}{}?{}", *base, path, query);
}

Result<net::Response> AzureScanner::get(const std::string& url, std::string_view token) const {
    return providers::azgcp::bearer_get(client_, url, token, cancel_);
}

// "/subscriptions/<encoded id>/providers/" followed by `rest` as given, e.g.
// "Microsoft.Compute/disks".
std::string AzureScanner::subscription_path(std::string_view rest) const {
    return fmt::format("/subscriptions/{}/providers/{}", seg(subscription_id_), rest);
}

// Fetches one management listing and decodes it as `L`; a decode error comes first, then a non-2xx
// status fails even when the body decoded.
template <class L>
Result<L> AzureScanner::list(std::string_view path, std::string_view query, std::string_view token) const {
    auto url = management_url(path, query);
    if (!url) return fail(url.error());
    auto reply = get(*url, token);
    if (!reply) return fail(reply.error());
    // An error reply has no "value" and fails as such; one that still reads
    // as a list is no empty listing either.
    auto record = reply->read<L>();
    if (!record) return fail(record.error());
    if (!reply->ok()) return fail(providers::azgcp::status_error(*reply));
    return record;
}

// An address without ipConfiguration is unattached and priced at a flat 3.65. check_connection
// also uses this listing as its credential probe.
CheckOutcome AzureScanner::scan_public_ips() const {
    auto token = get_token();
    if (!token) return fail(token.error());
    auto ips = list<AzurePublicIpList>(subscription_path("Microsoft.Network/publicIPAddresses"),
                                       "api-version=2023-04-01", *token);
    if (!ips) return fail(ips.error());
    Findings out;
    for (const auto& ip : ips->value)
        if (!ip.properties.ip_configuration)
            out.push_back(az(ip.name, ip.location, "Public IP", "Unattached Public IP", 3.65));
    return out;
}

// The finding carries the NIC's full resource id rather than its name, so deletion can use it as a
// path without a name lookup.
CheckOutcome AzureScanner::scan_nics() const {
    auto token = get_token();
    if (!token) return fail(token.error());
    auto nics = list<AzureNicList>(subscription_path("Microsoft.Network/networkInterfaces"), "api-version=2023-04-01",
                                   *token);
    if (!nics) return fail(nics.error());
    Findings out;
    for (const auto& nic : nics->value)
        if (!nic.properties.virtual_machine)
            out.push_back(az(nic.id, nic.location, "Network Interface", fmt::format("Orphaned NIC: {}", nic.name), 0.5));
    return out;
}

// Only the exact state "Unattached" counts. Cost is 0.15 per GB: a 128 GB disk gives 19.2.
CheckOutcome AzureScanner::scan_disks() const {
    auto token = get_token();
    if (!token) return fail(token.error());
    auto disks = list<AzureDiskList>(subscription_path("Microsoft.Compute/disks"), "api-version=2023-04-02", *token);
    if (!disks) return fail(disks.error());
    Findings out;
    for (const auto& d : disks->value)
        if (d.properties.disk_state == "Unattached")
            out.push_back(az(d.name, d.location, "Managed Disk", fmt::format("Unattached {}GB", d.properties.disk_size_gb),
                             static_cast<double>(d.properties.disk_size_gb) * 0.15));
    return out;
}

// The cutoff is taken once per check: a snapshot created before now minus 180 days is flagged,
// priced at 0.05 per GB (100 GB gives 5.0). A creation time that does not parse is never flagged.
CheckOutcome AzureScanner::scan_snapshots() const {
    auto token = get_token();
    if (!token) return fail(token.error());
    auto snapshots =
        list<AzureSnapshotList>(subscription_path("Microsoft.Compute/snapshots"), "api-version=2023-04-02", *token);
    if (!snapshots) return fail(snapshots.error());
    const std::int64_t cutoff = platform::now_millis() - kSnapshotAgeMillis;
    Findings out;
    for (const auto& s : snapshots->value)
        if (should_flag_snapshot(s.properties.time_created, cutoff))
            out.push_back(az(s.name, s.location, "Snapshot",
                             fmt::format("Old Snapshot (>180 days). Size: {}GB", s.properties.disk_size_gb),
                             static_cast<double>(s.properties.disk_size_gb) * 0.05));
    return out;
}

// Reads only the first metric's first time series. Points without a maximum are skipped and the
// result starts at 0, so an empty reply or all-negative maxima give 0.
double AzureScanner::series_maximum(const AzureMetricResponse& reply) {
    double result = 0.0;
    if (reply.value.empty() || reply.value.front().timeseries.empty()) return result;
    for (const auto& point : reply.value.front().timeseries.front().data)
        if (point.maximum && *point.maximum > result) result = *point.maximum;
    return result;
}

// Each call gets its own token. The resource id is encoded segment by segment, and the metric name
// is query-encoded, so "Percentage CPU" keeps its space as an encoded character; the window is the
// last 7 days with the Maximum aggregation.
Result<double> AzureScanner::get_metric_max(std::string_view resource_id, std::string_view metric) const {
    auto token = get_token();
    if (!token) return fail(token.error());
    auto metrics = list<AzureMetricResponse>(
        providers::azgcp::encode_resource_path(resource_id) + "/providers/microsoft.insights/metrics",
        fmt::format("api-version=2018-01-01&metricnames={}&timespan=P7D&aggregation=Maximum",
                    net::url::encode_query_value(metric)),
        *token);
    if (!metrics) return fail(metrics.error());
    return series_maximum(*metrics);
}

// Only VMs whose expanded instance view reports running are measured. With no policy the idle
// threshold is 2.0: a maximum of 1.5 is idle (70.0, DELETE), 12.0 is low (35.0, RIGHTSIZE), and
// 20.0 or more gives nothing. A policy threshold of 20 or more leaves no room for the low branch.
CheckOutcome AzureScanner::scan_idle_vms() const {
    auto token = get_token();
    if (!token) return fail(token.error());
    auto vms = list<AzureVmList>(subscription_path("Microsoft.Compute/virtualMachines"),
                                 "api-version=2023-03-01&$expand=instanceView", *token);
    if (!vms) return fail(vms.error());
    const double threshold = policy_ ? policy_->cpu_percent : 2.0;
    Findings out;
    for (const auto& vm : vms->value) {
        if (!is_running_instance_view(vm.properties.instance_view)) continue;
        auto cpu = get_metric_max(vm.id, "Percentage CPU");
        // One failed metric read fails the whole check, and the findings gathered so far are
        // dropped.
        if (!cpu) return fail(cpu.error());
        if (*cpu < threshold)
            out.push_back(az(vm.name, vm.location, "Virtual Machine", fmt::format("Idle CPU (Max {:.1f}%)", *cpu), 70.0));
        else if (*cpu < 20.0)
            out.push_back(az(vm.name, vm.location, "Virtual Machine",
                             fmt::format("Low CPU (Max {:.1f}%). Suggest Downgrade.", *cpu), 35.0, "RIGHTSIZE"));
    }
    return out;
}

// Only plans hosting no site are considered, and Free and Shared tiers cost nothing, so they are
// passed over.
CheckOutcome AzureScanner::scan_idle_app_service_plans() const {
    auto token = get_token();
    if (!token) return fail(token.error());
    auto plans = list<AzureAspList>(subscription_path("Microsoft.Web/serverfarms"), "api-version=2022-03-01", *token);
    if (!plans) return fail(plans.error());
    Findings out;
    for (const auto& plan : plans->value) {
        if (plan.properties.number_of_sites != 0) continue;
        const std::string& tier = plan.sku.tier;
        if (tier == "Free" || tier == "Shared") continue;
        // Basic is 54.75, PremiumV2 146.0, and every other tier (Standard, PremiumV3 and so on)
        // 73.0; the details show the sku name, not the tier.
        const double cost = tier == "Basic" ? 54.75 : tier == "PremiumV2" ? 146.0 : 73.0;
        out.push_back(az(plan.name, plan.location, "App Service Plan",
                         fmt::format("Empty Plan (0 Apps), Tier: {}", plan.sku.name), cost));
    }
    return out;
}

// Every server's databases are listed with the same token; the system database "master" is
// skipped. Any failed listing or metric read fails the whole check.
CheckOutcome AzureScanner::scan_idle_sql() const {
    auto token = get_token();
    if (!token) return fail(token.error());
    auto servers = list<AzureSqlServerList>(subscription_path("Microsoft.Sql/servers"), "api-version=2021-11-01", *token);
    if (!servers) return fail(servers.error());
    const double threshold = policy_ ? policy_->cpu_percent : 2.0;
    Findings out;
    for (const auto& server : servers->value) {
        auto databases = list<AzureSqlDbList>(providers::azgcp::encode_resource_path(server.id) + "/databases",
                                              "api-version=2021-11-01", *token);
        if (!databases) return fail(databases.error());
        for (const auto& db : databases->value) {
            if (db.name == "master") continue;
            auto load = get_metric_max(db.id, "dtu_consumption_percent");
            if (!load) return fail(load.error());
            // A database reporting no DTU load (a maximum of 0, or NaN, which also fails the test)
            // is measured by cpu_percent instead: DTU 0 then CPU 1.2 is below the default 2.0 and
            // flagged at 14.72.
            if (!(*load > 0.0)) {
                load = get_metric_max(db.id, "cpu_percent");
                if (!load) return fail(load.error());
            }
            if (*load < threshold)
                out.push_back(az(db.name, db.location, "SQL Database", fmt::format("Idle DB (Max Load {:.1f}%)", *load),
                                 14.72));
        }
    }
    return out;
}

// Each account's UsedCapacity maximum over 7 days decides between two findings: zero bytes marks
// it empty for deletion; otherwise a missing lifecycle policy marks it for archiving.
CheckOutcome AzureScanner::scan_storage_containers() const {
    auto token = get_token();
    if (!token) return fail(token.error());
    auto accounts = list<AzureStorageAccountList>(subscription_path("Microsoft.Storage/storageAccounts"),
                                                  "api-version=2023-01-01", *token);
    if (!accounts) return fail(accounts.error());
    Findings out;
    for (const auto& account : accounts->value) {
        const std::string path = providers::azgcp::encode_resource_path(account.id);
        auto metric_url = management_url(path + "/providers/microsoft.insights/metrics",
                                         "api-version=2018-01-01&metricnames=UsedCapacity&timespan=P7D&aggregation=Maximum");
        if (!metric_url) return fail(metric_url.error());
        // A capacity that cannot be read passes the account over: it is never
        // taken for an empty one.
        auto reply = get(*metric_url, *token);
        if (!reply || !reply->ok()) continue;
        auto metric = reply->read<AzureMetricResponse>();
        if (!metric) continue;
        // Bytes to GiB: 5,368,709,120 bytes gives 5.0 GB, and a later cost of 0.05.
        const double gb = series_maximum(*metric) / 1024.0 / 1024.0 / 1024.0;
        if (gb == 0.0) {
            out.push_back(az(account.name, account.location, "Storage Account",
                             "Storage account appears empty (0 GB used). Review for deletion.", 0.0));
            continue;
        }
        // The default management policy's address; only a 404 reply counts as no lifecycle policy,
        // while any other status, errors included, gives no finding. A transport failure here
        // fails the whole check.
        auto policy_url = management_url(path + "/managementPolicies/default", "api-version=2023-01-01");
        if (!policy_url) return fail(policy_url.error());
        auto policy = get(*policy_url, *token);
        if (!policy) return fail(policy.error());
        if (policy->status == 404)
            out.push_back(az(account.name, account.location, "Storage Account",
                             fmt::format("No lifecycle policy configured for non-empty storage account ({:.1f} GB "
                                         "estimated). Suggest auto-tiering to Cool/Archive.",
                                         gb),
                             gb * 0.01, "ARCHIVE"));
    }
    return out;
}

// Returned as raw JSON so aks_pools can read each pool tolerantly instead of failing on one odd
// member.
Result<nlohmann::json> AzureScanner::cluster_list() const {
    auto token = get_token();
    if (!token) return fail(token.error());
    auto url = management_url(subscription_path("Microsoft.ContainerService/managedClusters"), "api-version=2024-02-01");
    if (!url) return fail(url.error());
    auto reply = get(*url, *token);
    if (!reply) return fail(reply.error());
    // A refused listing is a failed check, never an account without clusters.
    if (!reply->ok()) return fail(providers::azgcp::status_error(*reply));
    return reply->json();
}

// Flags a fixed-size pool of more than 2 nodes or an autoscaling pool with a floor above 1;
// missing counts read as 0. Cost is 20 per node with at least one: a fixed pool of 4 gives 80, an
// autoscaling pool with no count gives 20.
CheckOutcome AzureScanner::scan_aks_node_pools() const {
    auto clusters = cluster_list();
    if (!clusters) return fail(clusters.error());
    Findings out;
    for (const auto& p : aks_pools(*clusters)) {
        const std::int64_t count = p.count.value_or(0), min = p.min_count.value_or(0);
        if (!((!p.autoscaling && count > 2) || (p.autoscaling && min > 1))) continue;
        out.push_back(pool_finding(p, "K8s Node Pool (AKS)",
                                   fmt::format("AKS pool '{}' (mode {}, vm {}) has count {}, autoscaling {}, min {}. "
                                               "Review baseline node count and scaling floor.",
                                               p.name, p.mode, p.vm_size, count, p.autoscaling, min),
                                   static_cast<double>(std::max<std::int64_t>(count, 1)) * 20.0));
    }
    return out;
}

// The floor is minCount for an autoscaling pool and the node count otherwise; it must reach 2 or 3
// respectively. A fixed pool of 3 on Standard_D4s_v3 gives 80 × 3 × 0.25 = 60.
CheckOutcome AzureScanner::scan_aks_node_pool_floor_risk() const {
    auto clusters = cluster_list();
    if (!clusters) return fail(clusters.error());
    Findings out;
    for (const auto& p : aks_pools(*clusters)) {
        const std::int64_t count = p.count.value_or(0), min = p.min_count.value_or(0);
        const std::int64_t floor = p.autoscaling ? min : count;
        if (floor < (p.autoscaling ? 2 : 3)) continue;
        out.push_back(pool_finding(p, "K8s NodeFloor Risk (AKS)",
                                   fmt::format("AKS pool '{}' in '{}' has cost floor {} (autoscaling={}, minCount={}). "
                                               "Review baseline node-floor.",
                                               p.name, p.cluster, count, p.autoscaling, min),
                                   vm_size_monthly_cost(p.vm_size) * static_cast<double>(floor) * 0.25));
    }
    return out;
}

// Every pool without an owner-like tag key is flagged. A missing or zero count is taken as one
// node: Standard_B2s with 2 nodes gives 25 × 2 × 0.1 = 5.
CheckOutcome AzureScanner::scan_aks_owner_gaps() const {
    auto clusters = cluster_list();
    if (!clusters) return fail(clusters.error());
    Findings out;
    for (const auto& p : aks_pools(*clusters)) {
        if (has_owner_like_tag(p.tags)) continue;
        const std::int64_t nodes = std::max<std::int64_t>(p.count.value_or(1), 1);
        out.push_back(pool_finding(p, "K8s Ownership Gap (AKS)",
                                   fmt::format("AKS node pool '{}' in '{}' has no owner/team/cost tag. Add tags for "
                                               "team chargeback and governance.",
                                               p.name, p.cluster),
                                   vm_size_monthly_cost(p.vm_size) * static_cast<double>(nodes) * 0.1));
    }
    return out;
}

// Flags a large-family pool that keeps at least 2 nodes with 2 or fewer nodes of room above that
// floor. A missing maxCount defaults to the adjusted count, so a fixed pool of 3 on Standard_E8s
// has room 0 and costs 120 × 3 × 0.2 = 72. A maxCount below the floor gives negative room, printed
// as 0.
CheckOutcome AzureScanner::scan_aks_requests_limits_drift() const {
    auto clusters = cluster_list();
    if (!clusters) return fail(clusters.error());
    Findings out;
    for (const auto& p : aks_pools(*clusters)) {
        const std::int64_t adjusted = std::max<std::int64_t>(p.count.value_or(1), 1);
        const std::int64_t max = p.max_count.value_or(adjusted);
        const std::int64_t floor = p.autoscaling ? std::max<std::int64_t>(p.min_count.value_or(0), 1) : adjusted;
        const std::int64_t room = max - floor;
        if (!aks_vm_size_is_large(p.vm_size) || floor < 2 || room > 2) continue;
        out.push_back(pool_finding(p, "K8s Requests/Limits Drift Proxy (AKS)",
                                   fmt::format("AKS pool '{}' in '{}' keeps floor {} on vm '{}' with narrow scale span "
                                               "{}. Review pod requests/limits and autoscaling envelope.",
                                               p.name, p.cluster, floor, p.vm_size, std::max<std::int64_t>(room, 0)),
                                   vm_size_monthly_cost(p.vm_size) * static_cast<double>(floor) * 0.2));
    }
    return out;
}

// Unlike list<L>, the status is checked before decoding here. Disk names are lower-cased and
// matched on "kubernetes", "aks-" or "pvc".
CheckOutcome AzureScanner::scan_aks_orphan_pv_disks() const {
    auto token = get_token();
    if (!token) return fail(token.error());
    auto url = management_url(subscription_path("Microsoft.Compute/disks"), "api-version=2023-04-02");
    if (!url) return fail(url.error());
    auto reply = get(*url, *token);
    if (!reply) return fail(reply.error());
    if (!reply->ok()) return fail(providers::azgcp::status_error(*reply));
    auto disks = reply->read<AzureDiskList>();
    if (!disks) return fail(disks.error());
    Findings out;
    for (const auto& d : disks->value) {
        if (d.properties.disk_state != "Unattached") continue;
        if (!contains_any(text::ascii_lower(d.name), {"kubernetes", "aks-", "pvc"})) continue;
        out.push_back(az(d.name, d.location, "K8s Orphan PV (AKS)",
                         fmt::format("Unattached AKS/Kubernetes-like managed disk ({}GB). Review stale PV/PVC mappings.",
                                     d.properties.disk_size_gb),
                         static_cast<double>(d.properties.disk_size_gb) * 0.15));
    }
    return out;
}

// An address counts as attached when its properties hold an ipConfiguration key of any value. It
// counts as cluster-made when its lower-cased name or id carries one of the hints; a missing or
// empty "value" gives no findings.
CheckOutcome AzureScanner::scan_aks_orphan_public_ips() const {
    using namespace providers::azgcp;
    auto token = get_token();
    if (!token) return fail(token.error());
    auto url = management_url(subscription_path("Microsoft.Network/publicIPAddresses"), "api-version=2023-04-01");
    if (!url) return fail(url.error());
    auto reply = get(*url, *token);
    if (!reply) return fail(reply.error());
    if (!reply->ok()) return fail(status_error(*reply));
    auto body = reply->json();
    if (!body) return fail(body.error());
    Findings out;
    const auto* addresses = non_empty_array(*body, "value");
    if (!addresses) return out;
    for (const auto& address : *addresses) {
        const auto& properties = member(address, "properties");
        if (properties.is_object() && properties.contains("ipConfiguration")) continue;
        const std::string name = text_member(address, "name");
        if (!contains_any(text::ascii_lower(name), {"kubernetes", "aks-"}) &&
            !contains_any(text::ascii_lower(text_member(address, "id")), {"microsoft.containerservice", "/managedclusters/"}))
            continue;
        out.push_back(az(name, text_member(address, "location", "global"), "K8s Orphan IP (AKS)",
                         "Unattached AKS/Kubernetes-like Public IP. Review stale Service LoadBalancer lifecycle.", 3.65));
    }
    return out;
}

Status AzureScanner::delete_resource(std::string_view resource_id) const {
    // Only a path inside this subscription is deleted, and no segment may
    // walk out of it.
    const std::string prefix = fmt::format("/subscriptions/{}/", text::ascii_lower(subscription_id_));
    // The prefix test ignores ASCII case, a subscription id holding a slash is refused, and the id
    // must go past "/subscriptions/<id>/".
    bool inside = subscription_id_.find('/') == std::string::npos &&
                  text::ascii_lower(resource_id).starts_with(prefix) && resource_id.size() > prefix.size();
    // Every segment after the leading slash is checked: "//", a trailing slash (its last pass
    // reads an empty part), "." or ".." refuses the id, so "/subscriptions/abc/rg/../x" is not
    // deleted.
    for (std::size_t start = 1; inside && start <= resource_id.size();) {
        const std::size_t slash = std::min(resource_id.find('/', start), resource_id.size());
        const std::string_view part = resource_id.substr(start, slash - start);
        if (part.empty() || part == "." || part == "..") inside = false;
        start = slash + 1;
    }
    if (!inside)
        return fail(fmt::format("Azure Delete Failed: the resource id is not a resource path in subscription {}",
                                subscription_id_));
    auto token = get_token();
    if (!token) return fail(token.error());
    auto url = management_url(providers::azgcp::encode_resource_path(resource_id), "api-version=2023-04-01");
    if (!url) return fail(url.error());
    // The DELETE carries one fixed api-version for every resource type; a refusal returns the
    // reply body as the error text.
    auto reply = providers::azgcp::send(client_.del(*url).bearer_auth(*token), cancel_);
    if (!reply) return fail(reply.error());
    if (reply->ok()) return {};
    return fail(fmt::format("Azure Delete Failed: {}", reply->body));
}

// Finds the one resource of `resource_type` named `name` in the subscription through an OData
// filter.
Result<std::string> AzureScanner::resolve_resource_id(std::string_view resource_type, std::string_view name) const {
    auto token = get_token();
    if (!token) return fail(token.error());
    std::string quoted;
    // Single quotes are doubled for the OData string literal: o'brien becomes 'o''brien'.
    for (char c : name) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    const std::string filter = fmt::format("resourceType eq '{}' and name eq '{}'", resource_type, quoted);
    auto url = management_url(fmt::format("/subscriptions/{}/resources", seg(subscription_id_)),
                              fmt::format("$filter={}&api-version=2021-04-01", net::url::encode_query_value(filter)));
    if (!url) return fail(url.error());
    auto reply = get(*url, *token);
    if (!reply) return fail(reply.error());
    if (!reply->ok()) return fail(providers::azgcp::status_error(*reply));
    auto body = reply->json();
    if (!body) return fail(body.error());
    std::vector<std::string> ids;
    if (const auto* items = providers::azgcp::non_empty_array(*body, "value"))
        for (const auto& item : *items)
            if (auto id = providers::azgcp::text_member(item, "id"); !id.empty()) ids.push_back(std::move(id));
    // Exactly one id is required; none or several fail rather than picking one, and items without
    // an id are not counted.
    if (ids.size() == 1) return ids.front();
    return fail(fmt::format("Azure Delete Failed: {} {} named {} in subscription {}",
                            ids.empty() ? "no" : "more than one", resource_type, name, subscription_id_));
}

bool AzureScanner::has_owner_like_tag(const nlohmann::json* tags) { return providers::azgcp::has_owner_like_key(tags); }

bool AzureScanner::aks_vm_size_is_large(std::string_view vm_size) {
    // substr of a shorter string returns all of it, so the size test keeps "Standard_D" itself and
    // longer names only; "Standard_DS2_v2" matches by its first ten characters.
    const std::string_view head = vm_size.substr(0, 10);
    return vm_size.size() >= 10 && (head == "Standard_D" || head == "Standard_E" || head == "Standard_F");
}

// Monthly cost by size family: B 25, D 80, E and F 120, and 65 for anything else or any name
// shorter than ten characters.
double AzureScanner::vm_size_monthly_cost(std::string_view vm_size) {
    if (vm_size.size() < 10) return 65.0;
    const std::string_view head = vm_size.substr(0, 10);
    if (head == "Standard_B") return 25.0;
    if (head == "Standard_D") return 80.0;
    if (head == "Standard_E" || head == "Standard_F") return 120.0;
    return 65.0;
}

bool AzureScanner::should_flag_snapshot(std::string_view time_created, std::int64_t cutoff_millis) {
    const auto created = providers::azgcp::timestamp_millis(time_created);
    return created && *created < cutoff_millis;
}

// Running only when some status code is exactly "PowerState/running"; a VM without an instance
// view is not running.
bool AzureScanner::is_running_instance_view(const std::optional<AzureVmInstanceView>& view) {
    if (!view) return false;
    return std::any_of(view->statuses.begin(), view->statuses.end(),
                       [](const AzureVmStatus& s) { return s.code == "PowerState/running"; });
}

std::optional<AzureCreds> read_creds(std::string_view credentials) {
    // A parse error is dropped; callers only learn that the text is not Azure credentials.
    auto creds = json::read_text<AzureCreds>(credentials);
    if (!creds) return std::nullopt;
    return *creds;
}

namespace {

// One row of a stored scan: its rule id, progress text with a "{}" placeholder, resource kind, API
// label, and the check to run.
struct Step {
    std::string_view rule_id, progress_text, res_type, api;
    CheckOutcome (AzureScanner::*work)() const;
};

// Checks run in this order for each stored account.
constexpr Step kSteps[] = {
    {"azure_disk_unused", "Azure {}: Scanning Disks...", "disk", "compute/disks:list", &AzureScanner::scan_disks},
    {"azure_ip_unused", "Azure {}: Scanning Public IPs...", "ip", "network/publicIPAddresses:list",
     &AzureScanner::scan_public_ips},
    {"azure_plan_idle", "Azure {}: Analyzing Service Plans...", "asp", "web/serverfarms:list",
     &AzureScanner::scan_idle_app_service_plans},
    {"azure_nic_orphan", "Azure {}: Checking NICs...", "nic", "network/networkInterfaces:list",
     &AzureScanner::scan_nics},
    {"azure_vm_idle", "Azure {}: Finding Idle VMs...", "vm_idle", "compute/virtualMachines:list+metrics",
     &AzureScanner::scan_idle_vms},
    {"azure_sql_idle", "Azure {}: Checking SQL Databases...", "sql_idle", "sql/servers/databases:list+metrics",
     &AzureScanner::scan_idle_sql},
    {"azure_snapshot_old", "Azure {}: Scanning Snapshots...", "snapshot_old", "compute/snapshots:list",
     &AzureScanner::scan_snapshots},
    {"azure_blob_no_lifecycle", "Azure {}: Checking Blob Lifecycle...", "blob_lifecycle",
     "storage/storageAccounts:list+blobServices", &AzureScanner::scan_storage_containers},
    {"azure_aks_nodepool_review", "Azure {}: Reviewing AKS Node Pools...", "aks_nodepool",
     "containerservice/managedClusters:list", &AzureScanner::scan_aks_node_pools},
    {"azure_aks_nodepool_floor_risk", "Azure {}: Reviewing AKS NodePool Floor Risk...", "aks_nodepool_floor",
     "containerservice/managedClusters:list", &AzureScanner::scan_aks_node_pool_floor_risk},
    {"azure_aks_orphan_pv", "Azure {}: Scanning AKS Orphan PV Disks...", "aks_orphan_pv", "compute/disks:list",
     &AzureScanner::scan_aks_orphan_pv_disks},
    {"azure_aks_orphan_ip", "Azure {}: Scanning AKS Orphan Public IPs...", "aks_orphan_ip",
     "network/publicIPAddresses:list", &AzureScanner::scan_aks_orphan_public_ips},
    {"azure_aks_owner_gap", "Azure {}: Auditing AKS Ownership Tags...", "aks_owner_gap",
     "containerservice/managedClusters:list", &AzureScanner::scan_aks_owner_gaps},
    {"azure_aks_requests_limits_drift", "Azure {}: Detecting AKS Requests/Limits Drift...", "aks_req_limit_drift",
     "containerservice/managedClusters:list", &AzureScanner::scan_aks_requests_limits_drift},
};

AzureScanner make_scanner(const AzureCreds& c, std::optional<models::ScanPolicy> policy,
                          const std::atomic<bool>* cancel) {
    return AzureScanner(c.subscription_id, c.tenant_id, c.client_id, c.client_secret, policy, cancel);
}

// Credentials that do not read as JSON end the account with no checks run. Stored scans pass no
// cancel flag and use the account's thresholds as the policy.
void scan_account(scan::StoredAccountScan& account) {
    const auto creds = read_creds(account.account().credentials);
    if (!creds) return;  // no scanner: the account ends
    const AzureScanner scanner = make_scanner(*creds, account.thresholds(), nullptr);
    for (const auto& step : kSteps)
        account.labelled_check(step.rule_id, step.progress_text, step.res_type, step.api,
                               [&scanner, work = step.work] { return (scanner.*work)(); });
}

// Listing public IPs needs both a token and read access, so one call tests both; no policy is
// needed for it.
ConnectionCheckOutcome check_connection(const ConnectionCheckInput& input) {
    const auto creds = read_creds(input.credentials);
    if (!creds) return ConnectionCheckOutcome::failure("Invalid Azure Credentials Format");
    const AzureScanner scanner = make_scanner(*creds, std::nullopt, input.cancel);
    if (auto probe = scanner.scan_public_ips(); !probe)
        return ConnectionCheckOutcome::failure(fmt::format("Azure Auth Failed: {}", probe.error()));
    return ConnectionCheckOutcome::success("Azure Connection Successful!");
}

// Idle VMs then unattached disks; a failing operation adds nothing and is not reported, while the
// other's rows are kept.
std::vector<models::WastedResource> live_rows(const providers::LiveInput& input) {
    const auto creds = read_creds(input.credentials);
    if (!creds) return {};
    const AzureScanner scanner = make_scanner(*creds, input.thresholds, input.cancel);
    std::vector<models::WastedResource> rows;
    for (auto operation : {&AzureScanner::scan_idle_vms, &AzureScanner::scan_disks})
        if (auto found = (scanner.*operation)()) rows.insert(rows.end(), found->begin(), found->end());
    return rows;
}

// The provider type of the resources a finding names by their name alone.
std::string_view provider_type(std::string_view resource_type) {
    struct Pair {
        std::string_view finding, provider;
    };
    static constexpr Pair kTypes[] = {
        {"Public IP", "Microsoft.Network/publicIPAddresses"},
        {"K8s Orphan IP (AKS)", "Microsoft.Network/publicIPAddresses"},
        {"Managed Disk", "Microsoft.Compute/disks"},
        {"K8s Orphan PV (AKS)", "Microsoft.Compute/disks"},
        {"Snapshot", "Microsoft.Compute/snapshots"},
        {"Virtual Machine", "Microsoft.Compute/virtualMachines"},
        {"App Service Plan", "Microsoft.Web/serverfarms"},
        {"Storage Account", "Microsoft.Storage/storageAccounts"},
    };
    for (const auto& t : kTypes)
        if (t.finding == resource_type) return t.provider;
    return {};
}

providers::Deletion delete_finding(const providers::DeletionInput& input) {
    const auto creds = read_creds(input.credentials);
    if (!creds) return providers::Deletion::failed("Invalid Azure Credentials Format");
    const AzureScanner scanner = make_scanner(*creds, std::nullopt, input.cancel);
    std::string path = input.finding.id;
    // This test is case-sensitive, while delete_resource compares the prefix without case.
    if (!path.starts_with("/subscriptions/")) {
        const std::string_view type = provider_type(input.finding.resource_type);
        if (type.empty())
            return providers::Deletion::skipped(
                fmt::format("Cleanup not supported for {}", input.finding.resource_type));
        // A bare name is turned into the one matching resource id before deleting; a lookup with
        // no match or several matches fails the deletion.
        auto resolved = scanner.resolve_resource_id(type, path);
        if (!resolved) return providers::Deletion::failed(resolved.error());
        path = std::move(*resolved);
    }
    if (auto deleted = scanner.delete_resource(path); !deleted) return providers::Deletion::failed(deleted.error());
    return providers::Deletion::deleted();
}

}  // namespace

// The scan, connection check, live metrics and cleanup deletion are all registered under the key
// "azure".
void register_azure() {
    scan::register_provider_scan("azure", scan_account);
    register_connection_check("azure", check_connection);
    providers::register_live_metrics("azure", live_rows);
    providers::register_cleanup_deletion("azure", delete_finding);
}

}  // namespace ovt::azure
