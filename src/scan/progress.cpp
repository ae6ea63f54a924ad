/*
 * Sends events through an optional sink and swallows its failures, numbering "scan-progress"
 * events from a counter shared by all copies.
 */
#include "scan/progress.hpp"

#include <algorithm>

#include "json/record.hpp"
#include "model/wire/scan_records.hpp"

namespace ovt {

ScanProgressEmitter::ScanProgressEmitter(EventSink sink, std::uint64_t total_steps)
    : sink_(std::move(sink)),
      counter_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      total_steps_(std::max<std::uint64_t>(total_steps, 1)) {}

void ScanProgressEmitter::send(std::string_view event, const nlohmann::ordered_json& payload) const {
    // With no sink nothing is sent, though emit has still advanced the counter.
    if (!sink_) return;
    try {
        sink_(event, payload);
    } catch (...) {
        // A failed announcement never stops the scan.
    }
}

void ScanProgressEmitter::emit(std::string_view event, const nlohmann::ordered_json& payload) const {
    if (event != kScanProgressEvent) {
        send(event, payload);
        return;
    }
    ScanProgress progress;
    progress.current = counter_->fetch_add(1) + 1;
    // When the counter reaches the estimate, the total is pushed one past it: with 10 steps the
    // 9th event reads 9/10, the 10th reads 10/11 and the 11th reads 11/12.
    progress.total = progress.current < total_steps_ ? total_steps_ : progress.current + 1;
    if (payload.is_object()) {
        if (auto it = payload.find("message"); it != payload.end() && it->is_string())
            progress.message = it->get<std::string>();
    }
    send(event, json::write_value(progress));
}

void ScanProgressEmitter::emit_progress(std::string_view message) const {
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["message"] = std::string(message);
    emit(kScanProgressEvent, payload);
}

void ScanProgressEmitter::emit_complete(std::string_view message) const {
    // Announcing 12 events against an estimate of 10 closes at 12/12; the counter is set there so
    // steps_announced matches the closing event.
    std::uint64_t final_step = std::max<std::uint64_t>({counter_->load(), total_steps_, 1});
    counter_->exchange(final_step);
    send(kScanProgressEvent, json::write_value(ScanProgress{final_step, final_step, std::string(message)}));
}

}  // namespace ovt
