#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ovt::ai_runtime {

// One GPU's telemetry; a value the tool does not report reads as 0.
struct AiDeviceSnapshot {
    std::string device_id;
    std::string name;
    double utilization_gpu_pct = 0.0;
    std::int64_t memory_used_mib = 0;
    std::int64_t memory_total_mib = 0;
    double power_draw_w = 0.0;
    double temperature_c = 0.0;

    bool operator==(const AiDeviceSnapshot&) const = default;
};

// Output of `nvidia-smi --query-gpu=index,name,utilization.gpu,memory.used,
// memory.total,power.draw,temperature.gpu --format=csv,noheader,nounits`.
std::vector<AiDeviceSnapshot> parse_nvidia_smi_csv(std::string_view text);
// Output of `rocm-smi --showuse --showmemuse --showtemp --showpower --json`.
std::vector<AiDeviceSnapshot> parse_rocm_smi_json(std::string_view text);
// Trimmed optional sign and digits as a signed 64-bit integer; 0 otherwise.
std::int64_t parse_i64(std::string_view text);

// Non-finite floats are written as null.
nlohmann::ordered_json to_json(const AiDeviceSnapshot& device);
nlohmann::ordered_json to_json(const std::vector<AiDeviceSnapshot>& devices);

}  // namespace ovt::ai_runtime
