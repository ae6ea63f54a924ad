#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

// Wall-clock time behind an interface, so tests can fix "now".
namespace ovt::platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since the Unix epoch (UTC).
    virtual std::int64_t now_millis() const = 0;
    // Whole seconds since the Unix epoch, rounded down.
    std::int64_t now_unix() const;
};

class SystemClock final : public Clock {
public:
    std::int64_t now_millis() const override;
};

// A clock that moves only when told to; safe to use from several threads.
class FakeClock final : public Clock {
public:
    explicit FakeClock(std::int64_t unix_seconds = 1'700'000'000) : millis_(unix_seconds * 1000) {}
    std::int64_t now_millis() const override { return millis_.load(); }
    void set_unix(std::int64_t seconds) { millis_.store(seconds * 1000); }
    void set_millis(std::int64_t millis) { millis_.store(millis); }
    void advance_millis(std::int64_t delta) { millis_.fetch_add(delta); }
    void advance_seconds(std::int64_t delta) { millis_.fetch_add(delta * 1000); }

private:
    std::atomic<std::int64_t> millis_;
};

// The process-wide clock (a SystemClock unless replaced).
std::shared_ptr<Clock> current_clock();
// Replaces the process-wide clock; null restores the system clock.
void set_clock(std::shared_ptr<Clock> clock);

// Shorthands for current_clock()->now_unix() / now_millis().
std::int64_t now_unix();
std::int64_t now_millis();

// Installs a fake clock for one scope and restores the previous clock after it.
class ScopedFakeClock {
public:
    explicit ScopedFakeClock(std::int64_t unix_seconds = 1'700'000'000);
    ~ScopedFakeClock();
    ScopedFakeClock(const ScopedFakeClock&) = delete;
    ScopedFakeClock& operator=(const ScopedFakeClock&) = delete;

    FakeClock& operator*() const { return *fake_; }
    FakeClock* operator->() const { return fake_.get(); }

private:
    std::shared_ptr<FakeClock> fake_;
    std::shared_ptr<Clock> previous_;
};

}  // namespace ovt::platform
