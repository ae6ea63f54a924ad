/*
 * Derives wasted-resource findings and summary recommendations from GPU snapshots.
 * analyze_ai_devices applies three independent threshold rules to each device, and prices each
 * finding as a fraction of a monthly base cost chosen by matching the model name.
 * build_ai_recommendations then splits the summed finding cost across fixed recommendation
 * entries. The to_json overloads render recommendations as ordered JSON, with non-finite numbers
 * as null.
 */
#include "gpu/findings.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "json/writer.hpp"
#include "util/text.hpp"

namespace ovt::ai_runtime {

namespace {

double monthly_base_cost(const std::string& name) {
    // The first marker found in the lower-cased name wins, in table order. "a100" comes before
    // "a10", so an A100 is not priced as an A10, while "NVIDIA A10G" matches "a10" at 900. Names
    // matching no marker cost 600.
    static constexpr std::array<std::pair<std::string_view, double>, 6> table{{
        {"h100", 2500.0},
        {"a100", 1800.0},
        {"a10", 900.0},
        {"a30", 900.0},
        {"t4", 320.0},
        {"l4", 320.0},
    }};
    const std::string lower = text::ascii_lower(name);
    for (const auto& [marker, cost] : table)
        if (lower.find(marker) != std::string::npos) return cost;
    return 600.0;
}

double memory_ratio(const AiDeviceSnapshot& d) {
    // A device with no usable total gets ratio 0, so the stranded-memory rule cannot fire for it.
    // The clamp caps a used value above the total at 1.
    if (d.memory_total_mib <= 0) return 0.0;
    return std::clamp(static_cast<double>(d.memory_used_mib) / static_cast<double>(d.memory_total_mib), 0.0, 1.0);
}

models::WastedResource gpu_finding(std::string id, std::string_view resource_type, std::string details, double cost) {
    models::WastedResource f;
    f.id = std::move(id);
    f.provider = "ai-runtime";
    f.region = "local";
    f.resource_type = std::string(resource_type);
    f.details = std::move(details);
    f.estimated_monthly_cost = cost;
    f.action_type = "RIGHTSIZE";
    return f;
}

}  // namespace

std::vector<models::WastedResource> analyze_ai_devices(const std::vector<AiDeviceSnapshot>& devices) {
    std::vector<models::WastedResource> findings;
    for (const auto& d : devices) {
        const double ratio = memory_ratio(d);
        const double base = monthly_base_cost(d.name);
        const double util = d.utilization_gpu_pct;
        // The rules are independent, so one device can yield all three findings. For example, an
        // A100 at 10% utilization, 80% memory and 250 W gives idle 630, stranded 450 and power
        // 324.
        if (util < 20.0)
            findings.push_back(gpu_finding(
                fmt::format("ai/{}/idle", d.device_id), "AI Idle GPU",
                fmt::format("GPU '{}' ({}) utilization is {:.1f}%, below 20% threshold.", d.device_id, d.name, util),
                base * 0.35));
        if (ratio > 0.75 && util < 30.0)
            findings.push_back(gpu_finding(
                fmt::format("ai/{}/memory-stranded", d.device_id), "AI Stranded GPU Memory",
                fmt::format("GPU '{}' ({}) memory usage is {:.0f}% while compute utilization is only {:.1f}%.",
                            d.device_id, d.name, ratio * 100.0, util),
                base * 0.25));
        if (util < 35.0 && d.power_draw_w > 220.0)
            findings.push_back(gpu_finding(fmt::format("ai/{}/power-inefficient", d.device_id), "AI Power Inefficiency",
                                           fmt::format("GPU '{}' ({}) draws {:.1f}W at only {:.1f}% utilization.",
                                                       d.device_id, d.name, d.power_draw_w, util),
                                           base * 0.18));
    }
    return findings;
}

std::vector<AiRecommendation> build_ai_recommendations(const std::vector<AiDeviceSnapshot>& devices,
                                                       const std::vector<models::WastedResource>& findings) {
    // With no devices, the findings are ignored and a single zero-savings entry is returned.
    if (devices.empty())
        return {{"ai/no-devices", "No AI device detected",
                 "No GPU telemetry was detected from local probe. Validate nvidia-smi availability.", 0.0, 0.95}};
    double total = 0.0;
    bool idle = false;
    // Costs are summed across all findings, and a single idle finding is enough to add the idle
    // entry.
    for (const auto& f : findings) {
        total += f.estimated_monthly_cost;
        idle = idle || f.resource_type == "AI Idle GPU";
    }
    std::vector<AiRecommendation> out;
    // Only the idle entry is conditional; the other two are always emitted, even with a zero
    // total. A total of 1404 gives 631.8, 491.4 and 280.8.
    if (idle)
        out.push_back({"ai/reclaim-idle-gpu", "Reclaim idle GPU windows",
                       "Idle GPU findings indicate underutilized devices. Shift batch jobs or stop idle nodes off-hours.",
                       total * 0.45, 0.82});
    out.push_back({"ai/rightsize-inference", "Right-size inference or training shape",
                   "Low compute utilization with high memory/power suggests workload and GPU class mismatch.",
                   total * 0.35, 0.76});
    out.push_back({"ai/power-thermal-guardrail", "Add power/thermal guardrail for low-throughput jobs",
                   "Power-inefficient runs should be scheduled or constrained to avoid waste in low-throughput windows.",
                   total * 0.2, 0.71});
    return out;
}

nlohmann::ordered_json to_json(const AiRecommendation& r) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = r.id;
    out["title"] = r.title;
    out["rationale"] = r.rationale;
    // Non-finite savings or confidence values are written as null.
    out["expected_monthly_savings"] = json::finite_or_null(r.expected_monthly_savings);
    out["confidence"] = json::finite_or_null(r.confidence);
    return out;
}

nlohmann::ordered_json to_json(const std::vector<AiRecommendation>& recommendations) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& r : recommendations) out.push_back(to_json(r));
    return out;
}

}  // namespace ovt::ai_runtime
