/*
 * Turns one scan finding plus its lifecycle context into six plain-language fields. The lowercased
 * resource type is sorted into a family by ordered substring rules. The lowercased details are
 * searched for three independent keyword groups: unattached, idle and retention. The detection
 * reason, action caution, cost rationale and confidence are picked by first-match if/else chains
 * over these flags, the family and the uppercased action. Review priority is chosen last because
 * it reads the confidence level already stored in the result.
 */
#include "governance/explanation.hpp"

#include <array>
#include <initializer_list>
#include <string_view>

#include <fmt/format.h>

#include "util/text.hpp"

namespace ovt {

namespace {

// Coarse resource groups that drive wording, cautions and scoring; Other means no keyword in
// family_of matched.
enum class Family { Compute, Snapshot, ObjectStorage, Traffic, Network, Database, Storage, Other };

// Plain substring search with no word boundaries, so a short word such as "ip" also matches inside
// longer words; an empty word list gives false.
bool has_any(std::string_view text, std::initializer_list<std::string_view> words) {
    for (auto w : words)
        if (text.find(w) != std::string_view::npos) return true;
    return false;
}

// The first matching rule wins, so order decides overlaps: "vm snapshot" is Compute because "vm"
// is tested first, and "database snapshot" is Snapshot because snapshots are tested before
// databases. Matching is case-sensitive, so callers pass the lowercased type.
Family family_of(std::string_view type) {
    if (has_any(type, {"instance", "vm", "virtual machine", "compute", "ec2", "cloud host", "gke node", "ecs"}))
        return Family::Compute;
    if (has_any(type, {"snapshot"})) return Family::Snapshot;
    if (has_any(type, {"bucket", "multipart upload", "object version"})) return Family::ObjectStorage;
    if (has_any(type, {"load balancer", "nat gateway", "blb"})) return Family::Traffic;
    if (has_any(type, {"public ip", "floating ip", "eip", "external ip", "ip"})) return Family::Network;
    if (has_any(type, {"rds", "database"})) return Family::Database;
    if (has_any(type, {"volume", "disk", "storage", "ebs"})) return Family::Storage;
    return Family::Other;
}

// Short word placed into generic sentences; Other and any unlisted value read as "resource".
std::string_view family_label(Family f) {
    switch (f) {
        case Family::Compute: return "compute";
        case Family::Snapshot: return "snapshot";
        case Family::ObjectStorage: return "object storage";
        case Family::Traffic: return "traffic";
        case Family::Network: return "network";
        case Family::Database: return "database";
        case Family::Storage: return "storage";
        case Family::Other: break;
    }
    return "resource";
}

// Noun used after "this" in detection and cost sentences; for Other it reuses the lowercased type
// itself, or "resource" when the type is blank.
std::string family_noun(Family f, const std::string& lower_type) {
    switch (f) {
        case Family::Compute: return "compute resource";
        case Family::Snapshot: return "snapshot set";
        case Family::ObjectStorage: return "object storage dataset";
        case Family::Traffic: return "traffic resource";
        case Family::Network: return "network allocation";
        case Family::Database: return "database resource";
        case Family::Storage: return "storage asset";
        case Family::Other: break;
    }
    return lower_type.empty() ? "resource" : lower_type;
}

// Fold over the listed families, e.g. in(Snapshot, Storage, ObjectStorage, Snapshot) is true; an
// empty list would give false.
template <class... F>
bool in(Family f, F... any) {
    return ((f == any) || ...);
}

}  // namespace

FindingExplanation build_finding_explanation(const models::WastedResource& finding,
                                             const std::optional<std::string>& lifecycle_status, bool owner_assigned,
                                             bool is_overdue, bool was_reopened) {
    using enum Family;
    const std::string type = text::trim(finding.resource_type);
    const std::string details = text::trim(finding.details);
    const std::string provider = text::trim(finding.provider);
    // A blank provider reads as the word "provider" so sentences stay grammatical; otherwise it is
    // uppercased, e.g. "aws" becomes "AWS".
    const std::string provider_word = provider.empty() ? "provider" : text::to_upper(provider);
    // Trimmed and uppercased so the DELETE, ARCHIVE and RIGHTSIZE checks ignore the input's case
    // and surrounding spaces.
    const std::string action = text::to_upper(text::trim(finding.action_type));
    const double cost = finding.estimated_monthly_cost;
    // A missing status becomes empty, which open_status treats as open.
    const std::string status = lifecycle_status ? text::ascii_lower(text::trim(*lifecycle_status)) : std::string();
    const bool open_status =
        status.empty() || status == "detected" || status == "triaged" || status == "assigned" || status == "in_progress";

    // These lowercased copies are only for matching; sentences keep the trimmed original text.
    const std::string lower_type = text::to_lower(type);
    const std::string lower_details = text::to_lower(details);
    const Family family = family_of(lower_type);
    const std::string_view label = family_label(family);
    const std::string noun = family_noun(family, lower_type);
    const bool blank = details.empty();
    // The three flags are computed independently and may all be true; the chains below give
    // unattached precedence over idle, and idle over retention.
    const bool unattached =
        has_any(lower_details, {"unattached", "unassigned", "detached", "orphan", "unbound", "unused static ip"});
    const bool idle = has_any(lower_details, {"idle", "stopped", "low usage", "utilization <", "cpu <",
                                              "0 bytes / 7 days", "no backend pools"});
    const bool retention = has_any(lower_details, {"no lifecycle", "older than", "old ", "cold data", "archive tier",
                                                   "glacier", "multipart uploads", "object versions older"});

    FindingExplanation e;
    // Without details there is nothing to quote, so both sentences fall back to type, family label
    // and action, and confidence ends up "low".
    if (blank) {
        e.detection_reason = fmt::format(
            "{} was flagged because the scan found a likely {} optimization candidate for a {} action.", type, label,
            action);
        e.evidence_summary = fmt::format("Evidence came from the current {} scan result and the matched action type {}.",
                                         provider_word, action);
    } else {
        if (unattached) {
            e.detection_reason = fmt::format(
                "{} was flagged because this {} appears to be allocated but not attached to an active workload or "
                "routing path.",
                type, noun);
        } else if (idle && family == Compute) {
            e.detection_reason = fmt::format(
                "{} was flagged because recent runtime signals suggest this compute capacity is idle or materially "
                "underused.",
                type);
        } else if (idle && family == Traffic) {
            e.detection_reason = fmt::format(
                "{} was flagged because this traffic-handling resource appears provisioned without enough active "
                "backend or traffic demand.",
                type);
        } else if (idle) {
            e.detection_reason = fmt::format(
                "{} was flagged because scan signals suggest this {} is idle, oversized, or underused for its current "
                "state.",
                type, noun);
        } else if (retention && in(family, Storage, ObjectStorage, Snapshot)) {
            e.detection_reason = fmt::format(
                "{} was flagged because retention, tiering, or cleanup controls look weaker than expected for this {}.",
                type, noun);
        } else {
            e.detection_reason = fmt::format(
                "{} was flagged because the current scan matched a {} waste pattern for this resource type.", type,
                label);
        }
        // Details are quoted verbatim after trimming, in their original case.
        e.evidence_summary = fmt::format("Evidence from the current {} scan: {}", provider_word, details);
    }

    constexpr std::string_view kStatefulCaution =
        "Delete only after confirming this asset is not part of a production, stateful, or recovery path.";
    // For DELETE, risk keywords in the details outrank the family, so a network item whose details
    // mention "production" gets the stateful caution, not the routing one.
    if (action == "DELETE") {
        if (has_any(lower_details, {"production", "primary", "database", "stateful", "rollback", "recovery"}))
            e.action_caution = kStatefulCaution;
        else if (in(family, Network, Traffic))
            e.action_caution =
                "Delete only after confirming no ingress, egress, routing rule, firewall policy, or DNS dependency "
                "still points to this resource.";
        else if (in(family, Storage, ObjectStorage))
            e.action_caution =
                "Delete only after confirming retention, restore, and owner handoff requirements are already satisfied.";
        else if (in(family, Database, Snapshot))
            e.action_caution = kStatefulCaution;
        else
            e.action_caution =
                "Delete only after confirming no active workload, retention policy, or recovery plan still depends on "
                "this asset.";
    } else if (action == "ARCHIVE") {
        e.action_caution = in(family, Storage, ObjectStorage, Snapshot)
                               ? "Confirm retention policy, restore time objective, and access frequency before moving "
                                 "this data to a colder tier."
                               : "Confirm retention, restore expectations, and access frequency before moving this item "
                                 "to a colder tier.";
    } else if (action == "RIGHTSIZE") {
        e.action_caution = in(family, Compute, Database)
                               ? "Validate performance headroom, peak usage pattern, and rollback path before resizing "
                                 "live capacity."
                               : "Validate performance headroom, traffic pattern, and change window before resizing.";
    } else {
        // Any other action, including an empty one, gets this neutral caution.
        e.action_caution = "Review owner intent and operational context before applying the suggested action.";
    }

    // Only a positive cost is quoted, to two decimals with no currency, e.g. 123.456 prints as
    // "123.46"; zero, negative and NaN all take the zero branch.
    e.estimation_rationale =
        cost > 0 ? fmt::format("Estimated monthly impact is {:.2f} based on the scanner's {} heuristics for this {} and "
                               "its observed state.",
                               cost, provider_word, noun)
                 : "Estimated monthly impact is currently zero or unavailable; treat this as a control or hygiene "
                   "signal first.";

    // First match wins. An unattached Storage finding is "high", but an unattached Compute finding
    // is not: it goes on to the idle test and becomes "medium" only if also idle, otherwise it
    // falls to the DELETE or final rule.
    if (blank) e.confidence_level = "low";
    else if (unattached && in(family, Storage, Network, Traffic, ObjectStorage)) e.confidence_level = "high";
    else if (idle && (action == "RIGHTSIZE" || in(family, Compute, Network, Traffic))) e.confidence_level = "medium";
    else if (retention && in(family, Storage, ObjectStorage, Snapshot)) e.confidence_level = "medium";
    else if (action == "DELETE") e.confidence_level = "medium";
    else e.confidence_level = "low";

    const bool confident = e.confidence_level == "medium" || e.confidence_level == "high";
    const bool high = e.confidence_level == "high";
    // Priority escalates by first match: overdue is always "urgent", and a reopened finding is
    // "urgent" unless it has an owner. An unassigned, open, confident finding stops at "high"
    // before the cost rules, so an unassigned high-confidence storage deletion costing 1200 is
    // "high", while the same finding with an owner reaches the 1000 rule and becomes "urgent".
    // Database and snapshot findings never reach "low", since every earlier rule gives at least
    // "medium".
    if (is_overdue) e.review_priority = "urgent";
    else if (was_reopened) e.review_priority = owner_assigned ? "high" : "urgent";
    else if (!owner_assigned && open_status && confident) e.review_priority = "high";
    else if (high && action == "DELETE" && cost >= 1000 && in(family, Storage, Network, Traffic, ObjectStorage))
        e.review_priority = "urgent";
    else if (cost >= 500 && confident) e.review_priority = "high";
    else if (action == "DELETE" && high) e.review_priority = "high";
    else if (action == "RIGHTSIZE" && cost >= 200) e.review_priority = "high";
    else if (status == "in_progress") e.review_priority = "medium";
    else if (confident || cost > 0 || in(family, Database, Snapshot)) e.review_priority = "medium";
    else e.review_priority = "low";
    return e;
}

}  // namespace ovt
