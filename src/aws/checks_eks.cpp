// EC2 side of EKS clusters: nodes, node groups, ownership tags, interfaces.
#include <cmath>
#include <fmt/format.h>
#include <map>

#include "aws/scanner.hpp"
#include "aws/scanner_detail.hpp"
#include "util/text.hpp"

namespace ovt::aws {

using detail::finding;

namespace {

// Running instances that carry an eks:cluster-name tag key, whatever its value.
const Params& node_filters() {
    static const Params p = detail::filters({{"instance-state-name", "running"}, {"tag-key", "eks:cluster-name"}});
    return p;
}

// A describe error is passed through. Instances with no id or an empty id are removed, so callers
// may dereference id.
AwsResult<std::vector<detail::Ec2Instance>> list_nodes(const Scanner& s) {
    auto nodes = detail::describe_instances(*s.ec2_client, node_filters());
    if (!nodes) return nodes;
    std::erase_if(*nodes, [](const detail::Ec2Instance& i) { return !i.id || i.id->empty(); });
    return nodes;
}

// The last tag with the key whose value is not blank, untrimmed.
std::string last_nonblank(const detail::Ec2Instance& i, std::string_view key, std::string_view fallback) {
    // A later matching tag overwrites an earlier one. Blankness is judged on the trimmed value,
    // but the stored value is not trimmed. With values "  " then "prod" the result is "prod"; with
    // none, it is the fallback.
    std::optional<std::string> found;
    for (const auto& t : i.tags)
        if (t.key && *t.key == key && t.value && !text::trim(*t.value).empty()) found = *t.value;
    return found.value_or(std::string(fallback));
}

AwsResult<double> cpu_of(const Scanner& s, const std::string& id) {
    return s.get_max_metric("AWS/EC2", "CPUUtilization", "InstanceId", id, s.lookback_days);
}

// Per-key totals over the nodes of one cluster and node group; large counts nodes that
// is_large_k8s_node_instance accepts.
struct Group {
    std::uint64_t nodes = 0;
    double cpu_sum = 0.0;
    double cost_sum = 0.0;
    std::uint64_t large = 0;
    bool unread = false;  // a node's CPU could not be read: the mean is unknown
};

AwsResult<std::map<std::string, Group>> gather_groups(const Scanner& s) {
    auto nodes = list_nodes(s);
    if (!nodes) return std::unexpected(nodes.error());
    std::map<std::string, Group> groups;
    for (const auto& n : *nodes) {
        const std::string type = n.type.value_or("unknown");
        const std::string key = fmt::format("{}/{}", last_nonblank(n, "eks:cluster-name", "unknown-cluster"),
                                            last_nonblank(n, "eks:nodegroup-name", "unknown-nodegroup"));
        // Keys look like "prod/workers", or "unknown-cluster/unknown-nodegroup" without tags. The
        // ordered map makes findings come out in key order.
        Group& g = groups[key];
        g.nodes += 1;
        // An unreadable CPU marks the group but does not stop the loop. Its node count and cost
        // are still added.
        if (const auto cpu = cpu_of(s, *n.id))
            g.cpu_sum += *cpu;
        else
            g.unread = true;
        g.cost_sum += Scanner::estimate_instance_monthly_cost(type);
        if (Scanner::is_large_k8s_node_instance(type)) g.large += 1;
    }
    return groups;
}

}  // namespace

CheckResult Scanner::scan_eks_idle_nodes() const {
    auto nodes = list_nodes(*this);
    if (!nodes) return std::unexpected(nodes.error());
    Findings out;
    for (const auto& n : *nodes) {
        // Unlike last_nonblank, only the first eks:cluster-name tag is looked at. If it is blank,
        // "unknown" stays.
        std::string cluster = "unknown";
        for (const auto& t : n.tags)
            if (t.key && *t.key == "eks:cluster-name") {
                if (t.value && !text::trim(*t.value).empty()) cluster = *t.value;
                break;
            }
        // Nodes whose CPU cannot be read are skipped. A node is reported when CPU is strictly
        // below cpu_percent, with 0.35 of its monthly cost as the saving.
        const auto cpu_read = cpu_of(*this, *n.id);
        if (!cpu_read) continue;
        const double cpu = *cpu_read;
        if (!(cpu < cpu_percent)) continue;
        out.push_back(finding(*this, *n.id, "K8s Node (EKS)",
                              fmt::format("EKS cluster '{}' node with low utilization (Max CPU {:.1f}% over {}d). "
                                          "Review node-group rightsize/drain plan.",
                                          cluster, cpu, lookback_days),
                              0.35 * estimate_instance_monthly_cost(n.type.value_or("unknown")), "RIGHTSIZE"));
    }
    return out;
}

CheckResult Scanner::scan_eks_missing_owner_tags() const {
    auto nodes = list_nodes(*this);
    if (!nodes) return std::unexpected(nodes.error());
    Findings out;
    for (const auto& n : *nodes) {
        // Any tag key that is_k8s_identity_tag_key accepts marks the node owned, whatever its
        // value.
        bool owned = false;
        for (const auto& t : n.tags)
            if (t.key && is_k8s_identity_tag_key(*t.key)) owned = true;
        if (owned) continue;
        // The first eks:cluster-name tag sets the name even when its value is blank. The saving is
        // 0.1 of the node's monthly cost.
        std::string cluster = "unknown-cluster";
        for (const auto& t : n.tags)
            if (t.key && *t.key == "eks:cluster-name") {
                if (t.value) cluster = *t.value;
                break;
            }
        out.push_back(finding(*this, *n.id, "K8s Ownership Gap (EKS)",
                              fmt::format("EKS node in cluster '{}' has no owner/team/cost tag. Add ownership tags to "
                                          "enable namespace/team chargeback.",
                                          cluster),
                              0.1 * estimate_instance_monthly_cost(n.type.value_or("unknown")), "RIGHTSIZE"));
    }
    return out;
}

CheckResult Scanner::scan_eks_nodegroup_floor_risk() const {
    auto groups = gather_groups(*this);
    if (!groups) return std::unexpected(groups.error());
    // Twice the idle threshold, but at least 5: cpu_percent 2 gives 5, and 10 gives 20.
    const double limit = std::max(2.0 * cpu_percent, 5.0);
    Findings out;
    for (const auto& [key, g] : *groups) {
        // A group exists only after a node was counted, so nodes is at least 1 and the division is
        // defined.
        const double mean = g.cpu_sum / static_cast<double>(g.nodes);
        // Four nodes reading 3, 4, 5 and 4 give a mean of 4, below 5, so the group is reported
        // with 0.3 of its summed cost.
        if (g.unread || g.nodes < 3 || !(mean < limit)) continue;
        out.push_back(finding(*this, key, "K8s NodeGroup (EKS)",
                              fmt::format("Node group '{}' has {} running nodes with low average CPU ({:.1f}% over {}d). "
                                          "Review baseline node-group floor.",
                                          key, g.nodes, mean, lookback_days),
                              0.3 * g.cost_sum, "RIGHTSIZE"));
    }
    return out;
}

CheckResult Scanner::scan_eks_requests_limits_drift_proxy() const {
    auto groups = gather_groups(*this);
    if (!groups) return std::unexpected(groups.error());
    Findings out;
    for (const auto& [key, g] : *groups) {
        const double mean = g.cpu_sum / static_cast<double>(g.nodes);
        // Needs every CPU read, at least two nodes, at least one large node, and a mean of at most
        // 12 (inclusive). The saving is 0.2 of the group's summed cost.
        if (g.unread || g.nodes < 2 || g.large < 1 || !(mean <= 12.0)) continue;
        out.push_back(finding(*this, key, "K8s Requests/Limits Drift Proxy (EKS)",
                              fmt::format("Node group '{}' runs {} node(s) ({} large class) with low avg CPU {:.1f}% over "
                                          "{}d. Review pod requests/limits and binpack policy.",
                                          key, g.nodes, g.large, mean, lookback_days),
                              0.2 * g.cost_sum, "RIGHTSIZE"));
    }
    return out;
}

CheckResult Scanner::scan_eks_orphan_enis() const {
    Findings out;
    auto st = detail::ec2_each(
        *ec2_client, "DescribeNetworkInterfaces", detail::filters({{"status", "available"}}), "networkInterfaceSet",
        [&](const pugi::xml_node& eni) {
            const std::string id = xml::text(eni, "networkInterfaceId");
            if (id.empty()) return;
            const std::string description = xml::text(eni, "description");
            // The description is lowercased so the substring tests ignore case. Any description
            // containing "eks" counts as a footprint.
            const std::string lower = text::ascii_lower(description);
            bool footprint = text::contains(lower, "eks") || text::contains(lower, "kubernetes") ||
                             text::contains(lower, "aws-k8s");
            for (const auto& t : xml::tags(xml::child(eni, "tagSet")))
                if (t.key && is_k8s_pv_tag_key(*t.key)) footprint = true;
            // Interfaces with neither a matching description nor a tag key that is_k8s_pv_tag_key
            // accepts are skipped. Each match is reported with a flat 3.0.
            if (!footprint) return;
            out.push_back(finding(*this, id, "K8s Orphan ENI (EKS)",
                                  fmt::format("Available network interface with Kubernetes/EKS footprint ('{}'). Review "
                                              "stale CNI attachment lifecycle.",
                                              description),
                                  3.0, "DELETE"));
        });
    if (!st) return std::unexpected(st.error());
    return out;
}

}  // namespace ovt::aws
