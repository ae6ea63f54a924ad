/*
 * Builds the demo findings, dashboard statistics and monitoring samples from literals. The
 * statistics are derived from the findings list itself, so editing a finding's cost changes the
 * demo totals. The cleanup count and the savings curve are fixed numbers, with the curve anchored
 * to the current clock. The metrics list is separate from the findings, although four of its ids
 * repeat finding ids.
 */
#include "demo/demo_data.hpp"

#include <cstdint>

#include "platform/clock.hpp"

namespace ovt::demo_data {

// Entries are brace-initialised in models::WastedResource's member order. The number is the
// estimated monthly cost that generate_demo_stats sums, and the last value is an action keyword:
// DELETE, RIGHTSIZE or ARCHIVE.
std::vector<models::WastedResource> generate_demo_data() {
    return {
        {"vol-0abc123def456", "AWS", "us-east-1", "EBS Volume", "Available (Unattached) - 500GB gp3", 40.0, "DELETE"},
        {"i-0987654321fedcba", "AWS", "eu-central-1", "Oversized EC2",
         "Utilization < 12%. Suggest Downgrade c5.2xlarge -> c5.xlarge.", 170.0, "RIGHTSIZE"},
        {"bucket-logs-2022-archive", "AWS", "us-west-2", "S3 Bucket",
         "14TB Cold Data (>180d). Suggest Move Standard -> Glacier Deep Archive.", 315.0, "ARCHIVE"},
        {"nat-gateway-0a1b2c3d", "AWS", "ap-southeast-1", "NAT Gateway", "Idle Traffic (0 Bytes / 7 Days)", 32.85,
         "DELETE"},
        {"disk-unused-azure-1", "Azure", "East US", "Managed Disk", "Unattached Premium SSD 128GB", 19.2, "DELETE"},
        {"vm-sql-replica-04", "Azure", "West Europe", "Virtual Machine",
         "CPU < 5% avg. Suggest Resize D4s_v3 -> D2s_v3", 140.0, "RIGHTSIZE"},
        {"vm-dev-test-box", "GCP", "asia-northeast1", "Idle VM", "Idle Recommendation: Stop Instance (n1-standard-4)",
         48.5, "DELETE"},
        {"ip-frontend-legacy", "GCP", "us-central1", "External IP", "Unused Static IP Address", 7.2, "DELETE"},
        {"d-bp1j...", "Alibaba", "cn-hangzhou", "Cloud Disk", "Unattached ESSD PL1 (200GB)", 25.0, "DELETE"},
        {"oss-backup-video-raw", "Alibaba", "cn-shanghai", "OSS Bucket",
         "50TB Inactive. Suggest Move Standard -> Archive Tier.", 800.0, "ARCHIVE"},
        {"vol-554433", "Linode", "eu-west", "Volume", "Unattached Volume (100GB)", 10.0, "DELETE"},
        {"192.168.x.x", "DigitalOcean", "nyc1", "Floating IP", "Unassigned IP Address", 4.0, "DELETE"},
        {"ocid1.instance.oc1...", "Oracle", "us-ashburn-1", "Compute Instance", "Stopped (Idle) - k8s-node-3", 0.0,
         "DELETE"},
    };
}

db::DashboardStats generate_demo_stats() {
    db::DashboardStats stats;
    // Calls generate_demo_data again rather than sharing a list. Its costs sum to 1611.75 over 13
    // findings, and these are added to the default-constructed totals.
    for (const auto& f : generate_demo_data()) {
        stats.total_savings += f.estimated_monthly_cost;
        ++stats.wasted_resource_count;
    }
    // A fixed number, not counted from the findings.
    stats.cleanup_count = 15;
    const std::int64_t now = platform::now_unix();
    double running = 120.0;
    // Produces thirty daily points, oldest first, starting at now minus 29 days. The value starts
    // at 120 and steps up by 2 * d + 50 on days divisible by 5: +100 at d = 25 gives 220, then
    // 310, 390, 460 and 520, and +50 at d = 0 ends at 570.
    for (std::int64_t d = 29; d >= 0; --d) {
        if (d % 5 == 0) running += static_cast<double>(2 * d + 50);
        // Uses 86'400 seconds per day, so every point has the same time of day as now.
        stats.history.emplace_back(now - d * 86'400, running);
    }
    return stats;
}

std::vector<models::ResourceMetric> generate_demo_metrics() {
    using models::ResourceMetric;
    // Account rows use region "global", type "Connected Account" and status "configured", with no
    // cpu, network or connection values.
    auto account = [](const char* id, const char* provider, const char* name) {
        return ResourceMetric{id, provider, "global", "Connected Account", std::string(name), "configured",
                              std::nullopt, std::nullopt, std::nullopt};
    };
    // The last three arguments fill cpu, network and connection count, in that order.
    auto sample = [](const char* id, const char* provider, const char* region, const char* type, const char* name,
                     const char* status, double cpu, double net, std::int64_t connections) {
        return ResourceMetric{id, provider, region, type, std::string(name), status, cpu, net, connections};
    };
    // Three account rows come first, then ten samples. Four sample ids equal finding ids in
    // generate_demo_data; the volume sample's id differs from its finding's id.
    return {
        account("acct-aws-prod-main", "AWS", "aws-prod-main"),
        account("acct-azure-finance", "Azure", "azure-finance"),
        account("acct-gcp-analytics", "GCP", "gcp-analytics"),
        sample("i-0987654321fedcba", "AWS", "eu-central-1", "EC2", "prod-web-01", "running", 12.5, 450.0, 80),
        sample("i-0123456789abcdef0", "AWS", "us-west-2", "EC2", "legacy-worker", "running", 0.1, 0.0, 0),
        sample("i-0aaaabbbbccccdddd", "AWS", "ap-southeast-1", "EC2", "batch-converter-02", "running", 1.4, 12.0, 2),
        sample("db-prod-replica-02", "AWS", "us-east-1", "RDS", "analytics-db", "available", 28.0, 1500.0, 5),
        sample("nat-gateway-0a1b2c3d", "AWS", "ap-southeast-1", "NAT Gateway", "egress-nat-legacy", "running", 0.3, 2.5,
               1),
        sample("vm-sql-replica-04", "Azure", "West Europe", "VM", "sql-secondary", "running", 4.2, 120.0, 12),
        sample("vm-finance-batch-03", "Azure", "East US", "VM", "finance-batch", "running", 86.2, 860.0, 190),
        sample("vm-dev-test-box", "GCP", "asia-northeast1", "VM", "dev-sandbox", "running", 0.0, 0.0, 0),
        sample("gke-nodepool-legacy", "GCP", "us-central1", "GKE Node", "legacy-nodepool", "running", 78.4, 430.0, 61),
        sample("linode-vol-554433", "Linode", "eu-west", "Volume", "archive-volume", "active", 0.4, 1.1, 0),
    };
}

}  // namespace ovt::demo_data
