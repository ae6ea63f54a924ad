#pragma once

#include <optional>
#include <string>

#include "model/finding.hpp"

// A plain-language explanation of one finding by fixed keyword rules.
namespace ovt {

struct FindingExplanation {
    std::string detection_reason;
    std::string evidence_summary;
    std::string action_caution;
    std::string estimation_rationale;
    std::string confidence_level;  // "low", "medium", "high"
    std::string review_priority;   // "low", "medium", "high", "urgent"

    bool operator==(const FindingExplanation&) const = default;
};

FindingExplanation build_finding_explanation(const models::WastedResource& finding,
                                             const std::optional<std::string>& lifecycle_status, bool owner_assigned,
                                             bool is_overdue, bool was_reopened);

}  // namespace ovt
