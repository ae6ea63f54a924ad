/*
 * Keeps the process-wide clock in one atomic shared pointer, created as a SystemClock on first
 * use. now_unix and now_millis read it, and set_clock swaps it. ScopedFakeClock swaps in a
 * FakeClock and puts the clock it found back when it is destroyed.
 */
#include "platform/clock.hpp"

#include <chrono>

namespace ovt::platform {

namespace {

std::atomic<std::shared_ptr<Clock>>& clock_slot() {
    static std::atomic<std::shared_ptr<Clock>> slot{std::make_shared<SystemClock>()};
    return slot;
}

}  // namespace

std::int64_t Clock::now_unix() const {
    // Example: 1500 ms gives 1, and -1500 ms gives -((1500 + 999) / 1000) = -2.
    const std::int64_t ms = now_millis();
    // Round towards minus infinity so times before 1970 stay consistent.
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

std::int64_t SystemClock::now_millis() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::shared_ptr<Clock> current_clock() { return clock_slot().load(); }

void set_clock(std::shared_ptr<Clock> clock) {
    if (!clock) clock = std::make_shared<SystemClock>();
    clock_slot().store(std::move(clock));
}

std::int64_t now_unix() { return current_clock()->now_unix(); }
std::int64_t now_millis() { return current_clock()->now_millis(); }

ScopedFakeClock::ScopedFakeClock(std::int64_t unix_seconds)
    : fake_(std::make_shared<FakeClock>(unix_seconds)), previous_(current_clock()) {
    set_clock(fake_);
}

ScopedFakeClock::~ScopedFakeClock() { set_clock(previous_); }

}  // namespace ovt::platform
