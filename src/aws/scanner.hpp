#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aws/client.hpp"
#include "aws/config.hpp"
#include "aws/error.hpp"
#include "model/finding.hpp"
#include "model/policy.hpp"

// The AWS waste checks of one identity and one region.
namespace ovt::aws {

using Findings = std::vector<models::WastedResource>;
using CheckResult = AwsResult<Findings>;

struct Scanner {
    std::shared_ptr<const QueryClient> ec2_client;
    std::shared_ptr<const QueryClient> elb_client;
    std::shared_ptr<const QueryClient> cloudwatch_client;
    std::shared_ptr<const QueryClient> rds_client;
    std::shared_ptr<const S3Client> s3_client;
    std::shared_ptr<const JsonClient> logs_client;  // CloudWatch Logs
    std::string region;
    std::vector<models::Policy> policies;
    double cpu_percent = 2.0;
    double network_mb = 5.0;
    std::int64_t lookback_days = 7;

    // The largest daily Maximum of one metric over the last `days` days (0.0
    // without datapoints); an error when the metric cannot be read, which
    // never counts as a measured zero.
    AwsResult<double> get_max_metric(std::string_view ns, std::string_view metric, std::string_view dimension_name,
                                     std::string_view dimension_value, std::int64_t days) const;

    static double ebs_price_per_gb(std::string_view volume_type);
    static double estimate_instance_monthly_cost(std::string_view instance_type);
    static double estimate_oversized_current_monthly_cost(std::string_view instance_type);
    static bool is_large_k8s_node_instance(std::string_view instance_type);
    static bool is_k8s_pv_tag_key(std::string_view key);
    static bool is_k8s_identity_tag_key(std::string_view key);

    CheckResult scan_idle_instances() const;
    CheckResult scan_oversized_instances() const;
    CheckResult scan_elastic_ips() const;
    CheckResult scan_old_amis() const;

    CheckResult scan_idle_rds() const;
    CheckResult scan_stopped_rds_instances() const;
    // Deletes the instance; a final snapshot "<id>-final-<YYYYMMDD>" is kept
    // unless the caller asks to skip it.
    AwsStatus terminate_rds_instance(std::string_view db_instance_identifier, bool skip_final_snapshot = false) const;

    // Releases the Elastic IP with that public address: DescribeAddresses,
    // then ReleaseAddress of the first address's allocation id. No address,
    // or one without an allocation id, is nothing to release.
    AwsStatus release_eip(std::string_view public_ip) const;

    CheckResult scan_eks_idle_nodes() const;
    CheckResult scan_eks_nodegroup_floor_risk() const;
    CheckResult scan_eks_requests_limits_drift_proxy() const;
    CheckResult scan_eks_missing_owner_tags() const;
    CheckResult scan_eks_orphan_enis() const;

    AwsResult<std::vector<models::ResourceMetric>> collect_ec2_metrics() const;

    CheckResult scan_ebs_volumes() const;
    CheckResult scan_snapshots(std::int64_t days) const;
    CheckResult scan_underutilized_ebs() const;
    CheckResult scan_eks_orphan_pv_volumes() const;

    CheckResult scan_s3_buckets() const;
    CheckResult scan_cloudwatch_logs() const;
    CheckResult scan_load_balancers() const;
    CheckResult scan_idle_nat_gateways() const;
};

// The record in one step from a loaded configuration: the clients (EC2,
// Elastic Load Balancing v2, CloudWatch, RDS, S3, CloudWatch Logs) for the configuration's
// region, else `fallback_region`, which is also the scanner's region then.
Scanner make_scanner(const SdkConfig& config, std::string_view fallback_region, std::vector<models::Policy> policies,
                     double cpu_percent, double network_mb, std::int64_t lookback_days);

// EC2 DescribeRegions: the credential check of a profile.
AwsStatus describe_regions(const QueryClient& ec2);

// One check of the local AWS profile loop, in run order.
struct ProfileCheck {
    int number;
    std::string_view rule_id;
    std::string_view progress_text;  // "AWS {}: ..." with the profile name; empty: no progress event
    std::string_view resource_code;
    std::string_view api_label;
    // Runs the check; `snapshot_days` is the scan's global day count (used by the snapshot check only).
    std::function<CheckResult(const Scanner&, std::int64_t snapshot_days)> run;
};

// The nineteen checks of a local AWS profile, in the order they run.
const std::vector<ProfileCheck>& profile_checks();

}  // namespace ovt::aws
