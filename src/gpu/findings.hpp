#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gpu/devices.hpp"
#include "model/finding.hpp"

namespace ovt::ai_runtime {

struct AiRecommendation {
    std::string id;
    std::string title;
    std::string rationale;
    double expected_monthly_savings = 0.0;
    double confidence = 0.0;

    bool operator==(const AiRecommendation&) const = default;
};

// Idle, stranded-memory and power-inefficiency findings, device by device.
std::vector<models::WastedResource> analyze_ai_devices(const std::vector<AiDeviceSnapshot>& devices);
// Never empty; savings are shares of the total of all findings given.
std::vector<AiRecommendation> build_ai_recommendations(const std::vector<AiDeviceSnapshot>& devices,
                                                       const std::vector<models::WastedResource>& findings);

nlohmann::ordered_json to_json(const AiRecommendation& recommendation);
nlohmann::ordered_json to_json(const std::vector<AiRecommendation>& recommendations);

}  // namespace ovt::ai_runtime
