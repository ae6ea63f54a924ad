/*
 * Builds the fixed, ordered table of AWS scan checks. Each entry pairs a number with a finding id,
 * a progress text with a {} slot, a short key, the AWS actions it needs and a function. That
 * function runs the check on a Scanner, given an age in days. The table is built on the first call
 * and shared afterwards.
 */
#include "aws/scanner.hpp"

namespace ovt::aws {

namespace {

// Wraps a no-argument Scanner member in the shared (scanner, days) signature so every entry has
// one function type; days is ignored.
template <CheckResult (Scanner::*Check)() const>
CheckResult plain(const Scanner& s, std::int64_t) {
    return (s.*Check)();
}

// Among the entries here, only the snapshot check uses the days argument.
CheckResult snapshots(const Scanner& s, std::int64_t days) { return s.scan_snapshots(days); }

}  // namespace

const std::vector<ProfileCheck>& profile_checks() {
    // The function-local static is initialized once, even with concurrent first calls, and the
    // returned reference stays valid for the program's life. Entry 1 has an empty progress text,
    // and entries 5 and 7 share the finding id aws_rds_idle. Actions are joined with "+" when a
    // check needs more than one.
    static const std::vector<ProfileCheck> checks{
        {1, "aws_ebs_unattached", "", "ebs", "ec2:DescribeVolumes", plain<&Scanner::scan_ebs_volumes>},
        {2, "aws_eip_unused", "AWS {}: Analyzing Elastic IPs...", "eip", "ec2:DescribeAddresses",
         plain<&Scanner::scan_elastic_ips>},
        {3, "aws_snapshot_old", "AWS {}: Checking Snapshots...", "snapshot", "ec2:DescribeSnapshots", snapshots},
        {4, "aws_elb_idle", "AWS {}: Inspecting Load Balancers...", "elb", "elasticloadbalancing:DescribeLoadBalancers",
         plain<&Scanner::scan_load_balancers>},
        {5, "aws_rds_idle", "AWS {}: Finding Stopped RDS...", "rds_stop", "rds:DescribeDBInstances",
         plain<&Scanner::scan_stopped_rds_instances>},
        {6, "aws_ec2_idle", "AWS {}: Identifying Idle EC2...", "ec2_idle",
         "ec2:DescribeInstances+cloudwatch:GetMetricStatistics", plain<&Scanner::scan_idle_instances>},
        {7, "aws_rds_idle", "AWS {}: Checking Idle RDS...", "rds_idle",
         "rds:DescribeDBInstances+cloudwatch:GetMetricStatistics", plain<&Scanner::scan_idle_rds>},
        {8, "aws_nat_idle", "AWS {}: Scanning NAT Gateways...", "nat", "ec2:DescribeNatGateways",
         plain<&Scanner::scan_idle_nat_gateways>},
        {9, "aws_ami_old", "AWS {}: Cleaning up AMIs...", "ami", "ec2:DescribeImages", plain<&Scanner::scan_old_amis>},
        {10, "aws_ebs_underutilized", "AWS {}: Checking Volume IOPS...", "ebs_low_iops",
         "ec2:DescribeVolumes+cloudwatch:GetMetricStatistics", plain<&Scanner::scan_underutilized_ebs>},
        {11, "aws_ec2_oversized", "AWS {}: Finding Oversized EC2...", "ec2_oversized",
         "ec2:DescribeInstances+cloudwatch:GetMetricStatistics", plain<&Scanner::scan_oversized_instances>},
        {12, "aws_s3_no_lifecycle", "AWS {}: Checking S3 Lifecycle...", "s3_lifecycle",
         "s3:ListBuckets+s3:GetBucketLifecycleConfiguration", plain<&Scanner::scan_s3_buckets>},
        {13, "aws_log_retention", "AWS {}: Analyzing CloudWatch Logs...", "cw_logs", "logs:DescribeLogGroups",
         plain<&Scanner::scan_cloudwatch_logs>},
        {14, "aws_eks_node_idle", "AWS {}: Reviewing EKS Node Baseline...", "eks_node",
         "ec2:DescribeInstances+cloudwatch:GetMetricStatistics", plain<&Scanner::scan_eks_idle_nodes>},
        {15, "aws_eks_nodegroup_floor_risk", "AWS {}: Reviewing EKS NodeGroup Floor Risk...", "eks_nodegroup_floor",
         "ec2:DescribeInstances+cloudwatch:GetMetricStatistics", plain<&Scanner::scan_eks_nodegroup_floor_risk>},
        {16, "aws_eks_orphan_pv", "AWS {}: Scanning EKS Orphan PV Volumes...", "eks_orphan_pv", "ec2:DescribeVolumes",
         plain<&Scanner::scan_eks_orphan_pv_volumes>},
        {17, "aws_eks_orphan_eni", "AWS {}: Scanning EKS Orphan ENIs...", "eks_orphan_eni",
         "ec2:DescribeNetworkInterfaces", plain<&Scanner::scan_eks_orphan_enis>},
        {18, "aws_eks_owner_gap", "AWS {}: Auditing EKS Ownership Tags...", "eks_owner_gap", "ec2:DescribeInstances",
         plain<&Scanner::scan_eks_missing_owner_tags>},
        {19, "aws_eks_requests_limits_drift", "AWS {}: Detecting EKS Requests/Limits Drift...", "eks_req_limit_drift",
         "ec2:DescribeInstances+cloudwatch:GetMetricStatistics", plain<&Scanner::scan_eks_requests_limits_drift_proxy>},
    };
    return checks;
}

}  // namespace ovt::aws
