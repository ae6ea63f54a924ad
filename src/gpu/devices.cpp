/*
 * Turns the text output of the NVIDIA and ROCm command-line probes into AiDeviceSnapshot rows, and
 * writes snapshots back out as ordered JSON. Both parsers are lenient: unusable lines are skipped,
 * and unusable cells or members read as zero, so a partly garbled probe still yields the devices
 * it can read. Non-finite readings become JSON null on output.
 */
#include "gpu/devices.hpp"

#include <optional>

#include "json/writer.hpp"
#include "util/decimal_text.hpp"
#include "util/text.hpp"

namespace ovt::ai_runtime {

namespace {

// Sign, digits, optional fraction and exponent, or inf/infinity/nan; 0 otherwise.
double parse_f64_or_zero(std::string_view text) { return num::parse_decimal(text).value_or(0.0); }

// The ROCm parser reads memory only as a percentage, so every ROCm device is given this total,
// which is then used to turn that percentage into MiB.
constexpr std::int64_t kRocmMemoryTotalMib = 16384;

// A JSON string member read as a number; "%" signs at its end dropped for percents.
double member_number(const nlohmann::json& object, std::string_view key, bool percent) {
    auto it = object.find(key);
    // Only string members are parsed; a missing member, or one of any other JSON type, reads as 0.
    if (it == object.end() || !it->is_string()) return 0.0;
    std::string_view value = it->get_ref<const std::string&>();
    // Trailing percent signs are removed, so "45%" reads as 45.
    if (percent)
        while (!value.empty() && value.back() == '%') value.remove_suffix(1);
    return parse_f64_or_zero(text::trim_view(value));
}

}  // namespace

std::int64_t parse_i64(std::string_view raw) { return num::parse_signed_integer(text::trim_view(raw)).value_or(0); }

std::vector<AiDeviceSnapshot> parse_nvidia_smi_csv(std::string_view text) {
    std::vector<AiDeviceSnapshot> devices;
    // One device per line. Lines with fewer than seven comma-separated cells are skipped, and any
    // extra cells are ignored.
    for (const std::string& raw_line : text::split(text, '\n')) {
        const std::string line = text::trim(raw_line);
        if (line.empty()) continue;
        std::vector<std::string> cells = text::split(line, ',');
        if (cells.size() < 7) continue;
        for (auto& cell : cells) cell = text::trim(cell);
        AiDeviceSnapshot d;
        d.device_id = cells[0];
        d.name = cells[1];
        // Non-numeric cells, such as the tool's N/A markers, read as 0.
        d.utilization_gpu_pct = parse_f64_or_zero(cells[2]);
        d.memory_used_mib = parse_i64(cells[3]);
        d.memory_total_mib = parse_i64(cells[4]);
        d.power_draw_w = parse_f64_or_zero(cells[5]);
        d.temperature_c = parse_f64_or_zero(cells[6]);
        devices.push_back(std::move(d));
    }
    return devices;
}

std::vector<AiDeviceSnapshot> parse_rocm_smi_json(std::string_view text) {
    // Parses without exceptions. Malformed text, or a top-level value that is not an object, gives
    // no devices.
    const nlohmann::json doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return {};
    // nlohmann::json keeps members in ascending byte order of their names.
    std::vector<AiDeviceSnapshot> devices;
    // Each top-level member is one card, and its member name becomes the device id.
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        AiDeviceSnapshot d;
        d.device_id = it.key();
        // These defaults stand when the card value is not an object or lacks a series name.
        d.name = "AMD GPU";
        d.memory_total_mib = kRocmMemoryTotalMib;
        const nlohmann::json& card = it.value();
        if (card.is_object()) {
            if (auto series = card.find("Card series"); series != card.end() && series->is_string())
                d.name = series->get<std::string>();
            d.utilization_gpu_pct = member_number(card, "GPU use (%)", true);
            const double memory_pct = member_number(card, "GPU memory use (%)", true);
            // For example, 50% becomes 0.5 × 16384 = 8192 MiB.
            d.memory_used_mib = num::round_to_i64(memory_pct / 100.0 * static_cast<double>(kRocmMemoryTotalMib));
            d.temperature_c = member_number(card, "Temperature (Sensor edge) (C)", false);
            d.power_draw_w = member_number(card, "Average Graphics Package Power (W)", false);
        }
        devices.push_back(std::move(d));
    }
    return devices;
}

nlohmann::ordered_json to_json(const AiDeviceSnapshot& device) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["device_id"] = device.device_id;
    out["name"] = device.name;
    // Non-finite readings are written as null, which JSON output needs because JSON has no
    // representation for NaN or infinity.
    out["utilization_gpu_pct"] = json::finite_or_null(device.utilization_gpu_pct);
    out["memory_used_mib"] = device.memory_used_mib;
    out["memory_total_mib"] = device.memory_total_mib;
    out["power_draw_w"] = json::finite_or_null(device.power_draw_w);
    out["temperature_c"] = json::finite_or_null(device.temperature_c);
    return out;
}

nlohmann::ordered_json to_json(const std::vector<AiDeviceSnapshot>& devices) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& d : devices) out.push_back(to_json(d));
    return out;
}

}  // namespace ovt::ai_runtime
