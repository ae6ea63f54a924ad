/*
 * Runs a GPU vendor's command-line tool under a deadline and an output cap, makes its output valid
 * UTF-8, and passes it to a parser that turns it into device snapshots. run_tool turns each way a
 * run can fail into a failure text that names the tool: a failed launch, a timeout, a nonzero exit
 * or a signal, truncated output, or nothing parsed. probe_ai_devices tries nvidia-smi first. It
 * falls back to rocm-smi only when that fails, and joins both error texts when neither tool gives
 * a device.
 */
#include "gpu/probe.hpp"

#include <string_view>

#include <fmt/format.h>

#include "model/runtime_helpers.hpp"
#include "platform/process.hpp"
#include "util/text.hpp"

namespace ovt {

namespace {

// Valid input is returned as it is. Anything else is decoded and encoded again, so the parsers and
// the error summary are handed UTF-8 from encode_utf8.
std::string utf8_lossy(std::string bytes) {
    if (text::is_valid_utf8(bytes)) return bytes;
    return text::encode_utf8(text::decode_utf8(bytes));
}

using Reader = std::vector<ai_runtime::AiDeviceSnapshot> (*)(std::string_view);

Result<std::vector<ai_runtime::AiDeviceSnapshot>> run_tool(std::vector<std::string> argv, Reader read,
                                                           const AiProbeOptions& options) {
    // argv must not be empty; both callers pass fixed lists. The tool's name is copied first
    // because every failure text uses it.
    const std::string tool = argv.front();
    platform::ProcessOptions process;
    process.deadline = options.deadline;
    process.output_cap = options.output_cap;
    auto run = platform::run_process(argv, process);
    if (!run) return fail(fmt::format("failed to execute {}: {}", tool, run.error()));
    // The timeout is checked before the exit status, so a run cut off at the deadline reports the
    // timeout, not a generic failure.
    if (run->timed_out) return fail(fmt::format("{} probe timed out after 20 seconds", tool));
    // A nonzero exit or any signal fails the probe even if stdout held device lines. The message
    // is built from stderr, summarized with a limit of 500.
    if (run->exit_code != 0 || run->signal != 0)
        return fail(fmt::format("{} probe failed: {}", tool,
                                runtime_helpers::summarize_error_text(utf8_lossy(std::move(run->stderr_text)), 500)));
    // Truncated output is refused, never parsed in part.
    if (run->stdout_truncated)
        return fail(fmt::format("{} probe failed: output larger than {} bytes", tool, options.output_cap));
    auto devices = read(utf8_lossy(std::move(run->stdout_text)));
    // An empty parse counts as a failure. This is what lets probe_ai_devices fall back to rocm-smi
    // when nvidia-smi runs but reports nothing.
    if (devices.empty()) return fail(fmt::format("no GPU devices parsed from {} output", tool));
    return devices;
}

}  // namespace

Result<std::vector<ai_runtime::AiDeviceSnapshot>> probe_ai_devices_via_nvidia_smi(const AiProbeOptions& options) {
    return run_tool({"nvidia-smi",
                     "--query-gpu=index,name,utilization.gpu,memory.used,memory.total,power.draw,temperature.gpu",
                     "--format=csv,noheader,nounits"},
                    &ai_runtime::parse_nvidia_smi_csv, options);
}

Result<std::vector<ai_runtime::AiDeviceSnapshot>> probe_ai_devices_via_rocm_smi(const AiProbeOptions& options) {
    return run_tool({"rocm-smi", "--showuse", "--showmemuse", "--showtemp", "--showpower", "--json"},
                    &ai_runtime::parse_rocm_smi_json, options);
}

Result<AiProbeResult> probe_ai_devices(const AiProbeOptions& options) {
    auto nvidia = probe_ai_devices_via_nvidia_smi(options);
    if (nvidia) return AiProbeResult{"nvidia-smi", std::move(*nvidia)};
    auto rocm = probe_ai_devices_via_rocm_smi(options);
    if (rocm) return AiProbeResult{"rocm-smi", std::move(*rocm)};
    // Reached only when both tools failed. Both errors are kept so the caller can see why each one
    // gave nothing.
    return fail(fmt::format("GPU probe failed for both nvidia-smi and rocm-smi. nvidia-smi: {}; rocm-smi: {}",
                            nvidia.error(), rocm.error()));
}

}  // namespace ovt
