/*
 * Builds the fixed catalogue of built-in scan rule templates and writes it into the
 * scan_rule_templates table. Two static tables hold rules written out in full, one for most
 * providers and one for ionos. A third table lists S3-compatible object stores, and each store is
 * expanded at build time into four rules with derived ids and descriptions. build_catalogue joins
 * these in a fixed order, and builtin_scan_rules caches the result for the life of the program.
 * Both seeding functions read that cached vector and insert each rule, leaving rows that already
 * exist untouched.
 */
#include "store/catalogue.hpp"

#include <fmt/format.h>

#include "store/sql.hpp"

namespace ovt::db {

namespace {

// A rule template spelled out as string literals so that whole tables of it can be constexpr. The
// fields map one to one, in the same order, onto the five columns seeded below; params is the JSON
// text stored as default_params.
struct Entry {
    const char* id;
    const char* provider;
    const char* name;
    const char* description;
    const char* params;
};

// Default params for a rule with nothing to tune: an empty JSON object, not an empty string. Any
// code that reads default_params as JSON therefore always gets an object. Rules with thresholds
// give their own literal instead, such as {"days": 30}.
constexpr const char* kNone = "{}";

// Every rule of the keys that are not object stores, in insertion order.
constexpr Entry kComputeRules[] = {
    // aws
    {"aws_ec2_idle", "aws", "Idle EC2 Instances", "Check for stopped or low-usage EC2 instances.", R"({"cpu_threshold": 2.0})"},
    {"aws_ebs_unattached", "aws", "Unattached EBS Volumes", "Identify volumes not attached to any instance.", kNone},
    {"aws_eip_unused", "aws", "Unused Elastic IPs", "Find allocated IPs not associated with a running instance.", kNone},
    {"aws_snapshot_old", "aws", "Old Snapshots", "List snapshots older than configured days.", R"({"days": 30})"},
    {"aws_elb_idle", "aws", "Idle Load Balancers", "Check for ELBs with no targets or low request count.", kNone},
    {"aws_rds_idle", "aws", "Idle/Stopped RDS", "Identify stopped or low-connection RDS instances.", kNone},
    {"aws_nat_idle", "aws", "Idle NAT Gateways", "Check for NAT Gateways with little to no traffic.", kNone},
    {"aws_ami_old", "aws", "Old AMIs", "Identify old machine images safe for cleanup.", kNone},
    {"aws_ebs_underutilized", "aws", "Underutilized EBS", "Find EBS volumes with low real utilization.", kNone},
    {"aws_ec2_oversized", "aws", "Oversized EC2 Instances", "Detect oversized EC2 instances for rightsizing recommendations.", kNone},
    {"aws_s3_no_lifecycle", "aws", "S3 Buckets without Lifecycle", "Detect S3 buckets missing lifecycle policies.", kNone},
    {"aws_log_retention", "aws", "CloudWatch Logs Cleanup", "Detect log groups with oversized retention cost.", kNone},
    {"aws_eks_node_idle", "aws", "EKS Node Baseline Review",
     "Detect EKS-tagged nodes with sustained low utilization for node-group rightsizing review.", R"({"cpu_threshold": 2.0})"},
    {"aws_eks_nodegroup_floor_risk", "aws", "EKS NodeGroup Floor Risk",
     "Detect EKS node groups with high baseline floor and low average utilization.", kNone},
    {"aws_eks_orphan_pv", "aws", "EKS Orphan PV Volumes",
     "Detect unattached Kubernetes-tagged EBS volumes likely left by stale PV/PVC lifecycle.", kNone},
    {"aws_eks_orphan_eni", "aws", "EKS Orphan Network Interfaces",
     "Detect available ENIs with Kubernetes/EKS footprint that are likely stale CNI attachments.", kNone},
    {"aws_eks_owner_gap", "aws", "EKS Ownership Tag Gaps",
     "Detect EKS nodes without owner/team/cost tags, blocking chargeback and lifecycle accountability.", kNone},
    {"aws_eks_requests_limits_drift", "aws", "EKS Requests/Limits Drift Proxy",
     "Detect EKS node groups with heavy instance classes, persistent floor, and low utilization as a proxy for "
     "requests/limits imbalance.",
     kNone},
    // azure
    {"azure_vm_idle", "azure", "Idle Virtual Machines", "Check for stopped or low-usage VMs.", R"({"cpu_threshold": 5.0})"},
    {"azure_disk_unused", "azure", "Unattached Managed Disks", "Find disks with 'Unattached' status.", kNone},
    {"azure_ip_unused", "azure", "Unused Public IPs", "Identify Public IP addresses not associated with any resource.", kNone},
    {"azure_nic_orphan", "azure", "Orphaned NICs", "Find Network Interfaces not attached to any VM.", kNone},
    {"azure_sql_idle", "azure", "Idle SQL Databases", "Check for SQL Databases with low DTU usage.", kNone},
    {"azure_snapshot_old", "azure", "Old Snapshots", "Find stale snapshots for cleanup.", kNone},
    {"azure_plan_idle", "azure", "Idle App Service Plans", "Detect underutilized App Service Plans.", kNone},
    {"azure_blob_no_lifecycle", "azure", "Blob Containers without Lifecycle",
     "Detect Blob containers/storage accounts missing lifecycle policies.", kNone},
    {"azure_aks_nodepool_review", "azure", "AKS Node Pool Baseline Review",
     "Detect AKS node pools with high baseline or scaling floor for rightsizing review.", kNone},
    {"azure_aks_nodepool_floor_risk", "azure", "AKS Node Pool Floor Risk",
     "Detect AKS node pools where autoscaling min floor or fixed node count is likely overbuilt.", kNone},
    {"azure_aks_orphan_pv", "azure", "AKS Orphan PV Disks",
     "Detect unattached AKS/Kubernetes-like managed disks for PV/PVC cleanup review.", kNone},
    {"azure_aks_orphan_ip", "azure", "AKS Orphan Public IPs",
     "Detect unattached AKS/Kubernetes-like Public IPs likely left by stale Service LoadBalancer lifecycle.", kNone},
    {"azure_aks_owner_gap", "azure", "AKS Ownership Tag Gaps",
     "Detect AKS node pools without owner/team/cost tags, blocking team chargeback and accountability.", kNone},
    {"azure_aks_requests_limits_drift", "azure", "AKS Requests/Limits Drift Proxy",
     "Detect AKS node pools with large VM classes and narrow autoscaling span as a proxy for requests/limits "
     "imbalance.",
     kNone},
    // gcp
    {"gcp_vm_idle", "gcp", "Idle VM Recommendations", "Retrieve Google's native idle VM recommendations.", kNone},
    {"gcp_disk_orphan", "gcp", "Orphaned Persistent Disks", "Find disks not attached to any instance.", kNone},
    {"gcp_ip_unused", "gcp", "Unused External IPs", "Identify static IPs not bound to a resource.", kNone},
    {"gcp_snapshot_old", "gcp", "Old Snapshots", "Find stale GCP snapshots for cleanup.", kNone},
    {"gcp_storage_no_lifecycle", "gcp", "Cloud Storage without Lifecycle",
     "Detect Cloud Storage buckets missing lifecycle policies.", kNone},
    {"gcp_gke_nodepool_review", "gcp", "GKE Node Pool Baseline Review",
     "Detect GKE node pools with fixed baseline capacity and disabled autoscaling.", kNone},
    {"gcp_gke_nodepool_floor_risk", "gcp", "GKE Node Pool Floor Risk",
     "Detect GKE node pools with high baseline floor in fixed or autoscaling mode.", kNone},
    {"gcp_gke_orphan_pv", "gcp", "GKE Orphan PV Disks",
     "Detect unattached Kubernetes-labeled persistent disks likely left from stale PV/PVC lifecycle.", kNone},
    {"gcp_gke_orphan_ip", "gcp", "GKE Orphan External IPs",
     "Detect reserved unattached external IPs with Kubernetes/GKE labels from stale service lifecycles.", kNone},
    {"gcp_gke_owner_gap", "gcp", "GKE Ownership Label Gaps",
     "Detect GKE node pools without owner/team/cost labels, blocking namespace/team chargeback.", kNone},
    {"gcp_gke_requests_limits_drift", "gcp", "GKE Requests/Limits Drift Proxy",
     "Detect GKE node pools with large machine classes and narrow autoscaling span as a proxy for requests/limits "
     "imbalance.",
     kNone},
    // alibaba
    {"ali_disk_orphan", "alibaba", "Orphaned ECS Disks", "Find ECS disks not attached to any instance.", kNone},
    {"ali_eip_unused", "alibaba", "Unused EIPs", "Find EIPs in 'Available' status.", kNone},
    {"ali_oss_unused", "alibaba", "Empty/Idle OSS Buckets", "Detect empty or idle OSS buckets.", kNone},
    {"ali_slb_idle", "alibaba", "Idle SLB", "Check for SLB instances with no backend servers.", kNone},
    {"ali_snapshot_old", "alibaba", "Old Snapshots", "Find ECS snapshots older than 30 days.", kNone},
    {"ali_rds_idle", "alibaba", "Idle RDS", "Check for stopped or low-connection RDS instances.", kNone},
    // tencent
    {"tc_cvm_idle", "tencent", "Idle CVM Instances", "Check for stopped instances.", kNone},
    {"tc_cbs_orphan", "tencent", "Unattached CBS Disks", "Find CBS disks not attached to any instance.", kNone},
    {"tc_eip_unused", "tencent", "Unused EIPs", "Find unbound EIPs.", kNone},
    {"tc_clb_idle", "tencent", "Idle CLB", "Check for CLB instances with no backend targets.", kNone},
    {"tc_cdb_idle", "tencent", "Idle CDB", "Check for stopped or idle CDB instances.", kNone},
    {"tc_cos_unused", "tencent", "Idle COS Buckets", "Detect low-value object storage buckets.", kNone},
    // baidu
    {"bd_bcc_idle", "baidu", "Idle BCC Instances", "Check for stopped BCC instances.", kNone},
    {"bd_cds_orphan", "baidu", "Unattached CDS Disks", "Find CDS disks not attached to any instance.", kNone},
    {"bd_eip_unused", "baidu", "Unused EIPs", "Find EIPs not bound to any resource.", kNone},
    {"bd_blb_idle", "baidu", "Idle BLB", "Check for BLB instances with no backend servers.", kNone},
    {"bd_bos_unused", "baidu", "Idle BOS Buckets", "Detect empty or idle BOS buckets.", kNone},
    // huawei
    {"hw_ecs_idle", "huawei", "Idle ECS Instances", "Check for stopped ECS instances.", kNone},
    {"hw_evs_orphan", "huawei", "Unattached EVS Disks", "Find EVS disks not attached to any server.", kNone},
    {"hw_eip_unused", "huawei", "Unused EIPs", "Find unbound EIPs.", kNone},
    {"hw_rds_idle", "huawei", "Idle RDS Instances", "Check for stopped or idle RDS instances.", kNone},
    {"hw_elb_idle", "huawei", "Idle Load Balancers", "Check for load balancers with no backend members.", kNone},
    {"hw_obs_unused", "huawei", "OBS Buckets without Lifecycle", "Detect OBS buckets without lifecycle rules.", kNone},
    // volcengine
    {"volc_ecs_idle", "volcengine", "Idle ECS Instances", "Check for stopped ECS instances.", kNone},
    {"volc_ebs_orphan", "volcengine", "Unattached EBS Volumes", "Find EBS volumes not attached to any instance.", kNone},
    {"volc_eip_unused", "volcengine", "Unused EIPs", "Find unbound EIPs.", kNone},
    {"volc_clb_idle", "volcengine", "Idle CLB", "Check for CLB instances with no backend servers.", kNone},
    {"volc_redis_idle", "volcengine", "Idle Redis Instances", "Find Redis instances with no active connections.", kNone},
    {"volc_tos_unused", "volcengine", "Idle TOS Buckets", "Detect empty or idle TOS buckets.", kNone},
    // digitalocean
    {"dig_droplet_idle", "digitalocean", "Idle Droplets", "Check for powered-off or low-usage Droplets.", kNone},
    {"dig_vol_unused", "digitalocean", "Unattached Volumes", "Find volumes not attached to any Droplet.", kNone},
    {"dig_ip_unused", "digitalocean", "Unused Floating IPs", "Find floating IPs not assigned to a Droplet.", kNone},
    {"dig_lb_idle", "digitalocean", "Idle Load Balancers", "Check for load balancers with no Droplets.", kNone},
    {"dig_snap_old", "digitalocean", "Old Snapshots", "Find snapshots older than 30 days.", kNone},
    {"dig_spaces_unused", "digitalocean", "Idle Spaces", "Detect empty or idle Spaces buckets.", kNone},
    // linode
    {"lin_linode_idle", "linode", "Idle Linodes", "Check for offline or low-usage Linodes.", kNone},
    {"lin_vol_unused", "linode", "Unattached Volumes", "Find volumes not attached to any Linode.", kNone},
    {"lin_ip_unused", "linode", "Unused Reserved IPs", "Find reserved IPs not assigned to a Linode.", kNone},
    {"lin_nodebal_unused", "linode", "Idle NodeBalancers", "Check for NodeBalancers with no active backends.", kNone},
    {"lin_snap_old", "linode", "Old Snapshots", "Find backup snapshots older than 30 days.", kNone},
    {"lin_oversized", "linode", "Oversized Linodes", "Find running Linodes with low CPU and high memory profile.", kNone},
    {"lin_obj_unused", "linode", "Idle Object Storage", "Detect low-value object storage buckets.", kNone},
    // akamai
    {"akamai_instance_idle", "akamai", "Idle Instances", "Check for offline or low-usage instances.", kNone},
    {"akamai_volume_orphan", "akamai", "Unattached Volumes", "Find volumes not attached to any instance.", kNone},
    {"akamai_ip_unused", "akamai", "Unused Reserved IPs", "Find reserved IPs not assigned to an instance.", kNone},
    {"akamai_lb_idle", "akamai", "Idle NodeBalancers", "Check for NodeBalancers with no active backends.", kNone},
    {"akamai_snapshot_old", "akamai", "Old Snapshots", "Find backup snapshots older than 30 days.", kNone},
    {"akamai_instance_oversized", "akamai", "Oversized Instances",
     "Find running instances with low CPU and high memory profile.", kNone},
    {"akamai_obj_unused", "akamai", "Idle Object Storage", "Detect low-value object storage buckets.", kNone},
    // vultr
    {"vultr_vps_idle", "vultr", "Idle Instances", "Check for stopped or low-usage instances.", kNone},
    {"vultr_blk_unused", "vultr", "Unattached Block Storage", "Find block storage not attached to any instance.", kNone},
    {"vultr_snap_old", "vultr", "Old Snapshots", "Find snapshots older than 30 days.", kNone},
    {"vultr_ip_unused", "vultr", "Unused Reserved IPs", "Find reserved IPs not attached to an instance.", kNone},
    {"vultr_lb_idle", "vultr", "Idle Load Balancers", "Check for load balancers with no attached instances.", kNone},
    {"vultr_obj_unused", "vultr", "Idle Object Storage", "Detect empty or idle object storage.", kNone},
    // oracle
    {"oracle_compute_idle", "oracle", "Idle Compute", "Check for stopped compute instances.", kNone},
    {"oracle_boot_orphan", "oracle", "Orphaned Boot Volumes", "Find boot volumes not attached to any instance.", kNone},
    {"oracle_block_orphan", "oracle", "Unattached Block Volumes", "Find block volumes not attached to any instance.", kNone},
    {"oracle_lb_idle", "oracle", "Idle Load Balancers", "Find OCI load balancers with no backend sets.", kNone},
    {"oracle_ip_unused", "oracle", "Unused Reserved IPs", "Find reserved public IPs not assigned to a resource.", kNone},
    {"oracle_obj_unused", "oracle", "Idle Object Storage", "Detect empty or idle object storage buckets.", kNone},
    // ibm
    {"ibm_vpc_idle", "ibm", "Idle VPC Instances", "Check for stopped instances.", kNone},
    {"ibm_fip_unused", "ibm", "Unused Floating IPs", "Find floating IPs not bound to a network interface.", kNone},
    {"ibm_block_orphan", "ibm", "Orphaned Block Storage", "Find block storage volumes not attached to any instance.", kNone},
    {"ibm_lb_idle", "ibm", "Idle Load Balancers", "Check for load balancers with no active members.", kNone},
    {"ibm_snap_old", "ibm", "Old Snapshots", "Find snapshots older than 30 days.", kNone},
    {"ibm_cos_unused", "ibm", "Idle COS Buckets", "Detect empty or idle COS buckets.", kNone},
    // cloudflare
    {"cloudflare_dns_exposed", "cloudflare", "Exposed DNS Records", "Check for A records pointing to private IPs.", kNone},
    {"cloudflare_r2_unused", "cloudflare", "R2 Buckets Review", "List R2 buckets for lifecycle and usage review.", kNone},
    {"cloudflare_tunnel_unused", "cloudflare", "Unused Tunnels", "Find inactive Cloudflare tunnels.", kNone},
    {"cloudflare_worker_unused", "cloudflare", "Unused Workers", "Find workers with no active usage.", kNone},
    {"cloudflare_pages_unused", "cloudflare", "Unused Pages Projects", "Find pages projects with low activity.", kNone},
    // tianyi
    {"tianyi_host_idle", "tianyi", "Idle Cloud Hosts", "Check for stopped cloud hosts.", kNone},
    {"tianyi_disk_orphan", "tianyi", "Unattached Hard Disks", "Find hard disks not attached to any host.", kNone},
    {"tianyi_eip_unused", "tianyi", "Unused EIPs", "Find EIPs not bound to any resource.", kNone},
    {"tianyi_lb_idle", "tianyi", "Idle Load Balancers", "Check for load balancers with no backend hosts.", kNone},
    {"tianyi_oos_unused", "tianyi", "Idle OOS Buckets", "Detect empty or idle OOS buckets.", kNone},
    // ovh
    {"ovh_instance_idle", "ovh", "Idle Instances", "Check for stopped OVH instances.", kNone},
    {"ovh_volume_orphan", "ovh", "Unattached Volumes", "Find OVH volumes not attached to any instance.", kNone},
    {"ovh_ip_unused", "ovh", "Unused Public IPs", "Find OVH public IPs not assigned to an instance.", kNone},
    {"ovh_snapshot_old", "ovh", "Old Snapshots", "Find OVH snapshots older than 30 days.", kNone},
    // hetzner
    {"hetzner_server_idle", "hetzner", "Idle Servers", "Check for stopped Hetzner servers.", kNone},
    {"hetzner_volume_orphan", "hetzner", "Unattached Volumes", "Find Hetzner volumes not attached to any server.", kNone},
    {"hetzner_ip_unused", "hetzner", "Unused Floating IPs", "Find Hetzner floating IPs not assigned to a server.", kNone},
    {"hetzner_snapshot_old", "hetzner", "Old Snapshots", "Find Hetzner snapshots older than 30 days.", kNone},
    // scaleway
    {"scw_server_idle", "scaleway", "Idle Instances", "Check for stopped Scaleway instances.", kNone},
    {"scw_volume_orphan", "scaleway", "Unattached Volumes", "Find Scaleway volumes not attached to any instance.", kNone},
    {"scw_ip_unused", "scaleway", "Unused Public IPs", "Find Scaleway public IPs not attached to an instance.", kNone},
    {"scw_snapshot_old", "scaleway", "Old Snapshots", "Find Scaleway snapshots older than 30 days.", kNone},
    // exoscale
    {"exo_instance_idle", "exoscale", "Idle Instances", "Check for stopped Exoscale instances.", kNone},
    {"exo_volume_orphan", "exoscale", "Unattached Volumes", "Find Exoscale block volumes not attached to any instance.", kNone},
    {"exo_ip_unused", "exoscale", "Unused Public IPs", "Find Exoscale elastic IPs not attached to an instance.", kNone},
    {"exo_snapshot_old", "exoscale", "Old Snapshots", "Find Exoscale snapshots older than 30 days.", kNone},
    // leaseweb
    {"lw_instance_idle", "leaseweb", "Idle Instances", "Check for stopped Leaseweb instances.", kNone},
    {"lw_volume_orphan", "leaseweb", "Unattached Volumes", "Find Leaseweb volumes not attached to any instance.", kNone},
    {"lw_ip_unused", "leaseweb", "Unused Public IPs", "Find Leaseweb public IPs not assigned to an instance.", kNone},
    {"lw_snapshot_old", "leaseweb", "Old Snapshots", "Find Leaseweb snapshots older than 30 days.", kNone},
    // upcloud
    {"upc_instance_idle", "upcloud", "Idle Instances", "Check for stopped UpCloud servers.", kNone},
    {"upc_volume_orphan", "upcloud", "Unattached Volumes", "Find UpCloud storage devices not attached to any server.", kNone},
    {"upc_ip_unused", "upcloud", "Unused Public IPs", "Find UpCloud floating IPs not assigned to a server.", kNone},
    {"upc_snapshot_old", "upcloud", "Old Snapshots", "Find UpCloud snapshots older than 30 days.", kNone},
    // gcore
    {"gcore_instance_idle", "gcore", "Idle Instances", "Check for stopped Gcore instances.", kNone},
    {"gcore_volume_orphan", "gcore", "Unattached Volumes", "Find Gcore volumes not attached to any instance.", kNone},
    {"gcore_ip_unused", "gcore", "Unused Public IPs", "Find Gcore floating IPs not assigned to an instance.", kNone},
    {"gcore_snapshot_old", "gcore", "Old Snapshots", "Find Gcore snapshots older than 30 days.", kNone},
    // contabo
    {"contabo_instance_idle", "contabo", "Idle Instances", "Check for stopped Contabo instances.", kNone},
    {"contabo_volume_orphan", "contabo", "Unattached Volumes", "Find Contabo volumes not attached to any instance.", kNone},
    {"contabo_ip_unused", "contabo", "Unused Public IPs", "Find Contabo additional IPs not assigned to an instance.", kNone},
    {"contabo_snapshot_old", "contabo", "Old Snapshots", "Find Contabo snapshots older than 30 days.", kNone},
    // civo
    {"civo_instance_idle", "civo", "Idle Instances", "Check for stopped Civo instances.", kNone},
    {"civo_volume_orphan", "civo", "Unattached Volumes", "Find Civo volumes not attached to any instance.", kNone},
    {"civo_ip_unused", "civo", "Unused Public IPs", "Find Civo reserved IPs not assigned to an instance.", kNone},
    {"civo_snapshot_old", "civo", "Old Snapshots", "Find Civo snapshots older than 30 days.", kNone},
    // equinix
    {"equinix_instance_idle", "equinix", "Idle Devices", "Check for inactive Equinix devices.", kNone},
    {"equinix_volume_orphan", "equinix", "Unattached Volumes", "Find Equinix volumes not attached to any device.", kNone},
    {"equinix_ip_unused", "equinix", "Unused Reserved IPs", "Find Equinix reserved IPs not assigned to a device.", kNone},
    {"equinix_snapshot_old", "equinix", "Old Snapshots", "Find Equinix volume snapshots older than 30 days.", kNone},
    // rackspace
    {"rackspace_instance_idle", "rackspace", "Idle Instances", "Check for stopped Rackspace servers.", kNone},
    {"rackspace_volume_orphan", "rackspace", "Unattached Volumes", "Find Rackspace volumes not attached to any server.", kNone},
    {"rackspace_ip_unused", "rackspace", "Unused Floating IPs", "Find Rackspace floating IPs not associated with a port.", kNone},
    {"rackspace_snapshot_old", "rackspace", "Old Snapshots", "Find Rackspace snapshots older than 30 days.", kNone},
    // openstack
    {"openstack_instance_idle", "openstack", "Idle Instances", "Check for stopped OpenStack servers.", kNone},
    {"openstack_volume_orphan", "openstack", "Unattached Volumes", "Find OpenStack volumes not attached to any server.", kNone},
    {"openstack_ip_unused", "openstack", "Unused Floating IPs", "Find OpenStack floating IPs not associated with a port.", kNone},
    {"openstack_snapshot_old", "openstack", "Old Snapshots", "Find OpenStack snapshots older than 30 days.", kNone},
};

// Kept apart from kComputeRules only because build_catalogue appends these after the expanded
// object-store rules. Moving them into kComputeRules would change where they fall in the catalogue
// order, but the reserve total would stay the same.
constexpr Entry kIonosRules[] = {
    {"ionos_instance_idle", "ionos", "Idle Instances", "Check for stopped IONOS servers.", kNone},
    {"ionos_volume_orphan", "ionos", "Unattached Volumes", "Find IONOS volumes not attached to any server.", kNone},
    {"ionos_ipblock_unused", "ionos", "Unused IP Blocks", "Find IONOS IP blocks with no address in use.", kNone},
    {"ionos_snapshot_old", "ionos", "Old Snapshots", "Find IONOS snapshots older than 30 days.", kNone},
};

// One object store to expand. key becomes both the provider value and the prefix of each generated
// id, and label is spliced into the generated descriptions. A key reused here, or one that clashes
// with a compute id prefix, would produce duplicate ids, and the seed would silently drop the
// later copy.
struct ObjectStore {
    const char* key;
    const char* label;
};

// The S3-compatible object stores, in insertion order, with their labels.
constexpr ObjectStore kObjectStores[] = {
    {"wasabi", "Wasabi"},
    {"backblaze", "Backblaze B2"},
    {"idrive", "IDrive e2"},
    {"storj", "Storj DCS"},
    {"dreamhost", "DreamHost DreamObjects"},
    {"cloudian", "Cloudian HyperStore"},
    {"s3compatible", "S3-compatible"},
    {"minio", "MinIO"},
    {"ceph", "Ceph RGW"},
    {"lyve", "Seagate Lyve Cloud"},
    {"dell", "Dell EMC ECS"},
    {"storagegrid", "NetApp StorageGRID"},
    {"scality", "Scality"},
    {"hcp", "Hitachi HCP"},
    {"qumulo", "Qumulo"},
    {"nutanix", "Nutanix Objects"},
    {"flashblade", "FlashBlade"},
    {"greenlake", "HPE GreenLake"},
};

// Copies the literals into a RuleTemplate by position. The brace order must match RuleTemplate's
// field order: id, provider, name, description, params.
RuleTemplate to_template(const Entry& e) { return {e.id, e.provider, e.name, e.description, e.params}; }

// The order is kComputeRules as written, then the object stores in table order with four rules
// each, then kIonosRules. builtin_scan_rules returns this order unchanged, and it is also the
// order in which the seed inserts rows.
std::vector<RuleTemplate> build_catalogue() {
    std::vector<RuleTemplate> rules;
    // The exact final size: 168 compute rules, plus 18 stores × 4 = 72 generated rules, plus 4
    // ionos rules, gives 244. Adding a rule without raising this number still works and only costs
    // a reallocation.
    rules.reserve(244);
    for (const auto& e : kComputeRules) rules.push_back(to_template(e));
    // Each store yields ids of the form key plus a fixed suffix. For example, "wasabi" gives
    // wasabi_bucket_empty, wasabi_lifecycle_missing, wasabi_multipart_orphan and
    // wasabi_old_versions, all with provider "wasabi".
    for (const auto& s : kObjectStores) {
        const std::string key = s.key;
        // key is a std::string, so + builds the id. The description takes the label, not the key,
        // so "backblaze" reads "Find Backblaze B2 buckets with no objects."
        rules.push_back({key + "_bucket_empty", key, "Empty Buckets", fmt::format("Find {} buckets with no objects.", s.label),
                         kNone});
        rules.push_back({key + "_lifecycle_missing", key, "Missing Lifecycle Policies",
                         fmt::format("Find {} buckets without lifecycle rules.", s.label), kNone});
        rules.push_back({key + "_multipart_orphan", key, "Orphan Multipart Uploads",
                         "Find incomplete multipart uploads that may incur storage cost.", kNone});
        // nutanix is the one store whose old-versions text is not made from its label. The generic
        // format would give "Find Nutanix Objects object versions older than 30 days.", repeating
        // the word, so a fixed string is used instead. The other three nutanix rules still use the
        // generic pattern.
        rules.push_back({key + "_old_versions", key, "Old Object Versions",
                         key == "nutanix" ? std::string("Find Nutanix Objects versions older than 30 days.")
                                          : fmt::format("Find {} object versions older than 30 days.", s.label),
                         kNone});
    }
    // Appended last, after all 72 generated object-store rules.
    for (const auto& e : kIonosRules) rules.push_back(to_template(e));
    return rules;
}

}  // namespace

// Returns a reference to a single shared vector. Callers may hold it for the life of the program,
// but can never modify it.
const std::vector<RuleTemplate>& builtin_scan_rules() {
    // A function-local static is initialised on the first call only, and C++ makes that
    // initialisation thread-safe. Every later call, including each seeding run, reuses the same
    // vector without rebuilding it.
    static const std::vector<RuleTemplate> rules = build_catalogue();
    return rules;
}

namespace detail {

// Inserts the whole catalogue on a connection the caller already holds. It opens no transaction
// itself, so atomicity depends on the caller. The public overload below supplies one.
void seed_scan_rules(SQLite::Database& db) {
    // OR IGNORE skips any row whose id already exists. Seeding can therefore run again and again
    // without error, and any existing template row keeps its stored name, description and
    // default_params even after the text here changes. Only ids not yet in the table get the
    // catalogue values.
    SQLite::Statement insert(db,
                             "INSERT OR IGNORE INTO scan_rule_templates (id, provider, name, description, default_params) "
                             "VALUES (?, ?, ?, ?, ?)");
    // One prepared statement serves every rule. Each pass rebinds all five parameters before
    // running it, so no value can carry over from the previous rule.
    for (const auto& rule : builtin_scan_rules()) {
        sql::bind_text(insert, 1, rule.id);
        sql::bind_text(insert, 2, rule.provider);
        sql::bind_text(insert, 3, rule.name);
        sql::bind_text(insert, 4, rule.description);
        sql::bind_text(insert, 5, rule.default_params);
        insert.exec();
        // Resets the statement after each exec so it can run again. Without this, the next exec
        // would fail instead of inserting the next rule.
        insert.reset();
    }
}

}  // namespace detail

// Runs the seed inside one transaction on a pooled connection. All 244 inserts then commit
// together, so a failure part way through does not leave a partly seeded table committed.
Status seed_scan_rules(const Pool& pool) {
    return sql::with_connection(pool, [](SQLite::Database& db) {
        // The transaction is opened before any insert, so every row is written within it.
        sql::Transaction tx(db);
        detail::seed_scan_rules(db);
        // Commit is reached only if every exec in the loop succeeded. An exception from an insert
        // skips this line, and the inserts made so far are never committed.
        tx.commit();
    });
}

}  // namespace ovt::db
