#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "gpu/devices.hpp"
#include "util/result.hpp"

namespace ovt {

struct AiProbeOptions {
    // Per tool; the failure texts always name the standard 20 seconds.
    std::chrono::milliseconds deadline{20'000};
    // Standard output beyond this fails the tool's run.
    std::size_t output_cap = 4u * 1024u * 1024u;
};

struct AiProbeResult {
    std::string probe;  // "nvidia-smi" or "rocm-smi"
    std::vector<ai_runtime::AiDeviceSnapshot> devices;  // never empty
};

// nvidia-smi first, rocm-smi only when that yields no device. A tool that
// outlives the deadline is killed.
Result<AiProbeResult> probe_ai_devices(const AiProbeOptions& options = {});
Result<std::vector<ai_runtime::AiDeviceSnapshot>> probe_ai_devices_via_nvidia_smi(const AiProbeOptions& options = {});
Result<std::vector<ai_runtime::AiDeviceSnapshot>> probe_ai_devices_via_rocm_smi(const AiProbeOptions& options = {});

}  // namespace ovt
