#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/event_sink.hpp"

namespace ovt {

inline constexpr std::string_view kScanProgressEvent = "scan-progress";

// Numbers the "scan-progress" events of one scan from one shared step
// counter: while the scan runs the announced total stays above the current
// step; the closing event shows both equal. Copies share the counter.
class ScanProgressEmitter {
public:
    // A total of 0 is kept as 1.
    ScanProgressEmitter(EventSink sink, std::uint64_t total_steps);

    // "scan-progress" gets `current` and `total` from the counter (the payload's
    // "message" is kept); any other event is sent unchanged.
    void emit(std::string_view event, const nlohmann::ordered_json& payload) const;
    // One numbered "scan-progress" event with this message.
    void emit_progress(std::string_view message) const;
    // The closing event: current = total = max(counter, total steps, 1).
    void emit_complete(std::string_view message) const;

    std::uint64_t total_steps() const { return total_steps_; }
    std::uint64_t steps_announced() const { return counter_->load(); }

private:
    void send(std::string_view event, const nlohmann::ordered_json& payload) const;

    EventSink sink_;
    std::shared_ptr<std::atomic<std::uint64_t>> counter_;
    std::uint64_t total_steps_;
};

}  // namespace ovt
