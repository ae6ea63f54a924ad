#pragma once

// Records the events an App sends to the front end, for the download tests.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app.hpp"

namespace ovt::testing {

struct SeenEvent {
    std::string name;
    nlohmann::ordered_json payload;

    bool is_detail(std::string_view stage) const {
        return name == "update-progress-detail" && payload.value("stage", "") == stage;
    }
};

class EventLog {
public:
    void attach(shell::App& app) {
        app.set_event_sink([this](std::string_view name, const nlohmann::ordered_json& payload) {
            {
                std::lock_guard lock(mutex_);
                events_.push_back({std::string(name), payload});
            }
            changed_.notify_all();
        });
    }

    std::vector<SeenEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

    // Waits until an event matches; false when the time ran out.
    bool wait_for(const std::function<bool(const SeenEvent&)>& match,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            for (const auto& e : events_)
                if (match(e)) return true;
            return false;
        });
    }

    // The events as words: "%<progress>" for "update-progress", the stage for
    // a detail; a run of ("%v", "downloading") pairs becomes one "downloading*".
    std::vector<std::string> outline() const {
        std::vector<std::string> words;
        for (const auto& e : events()) {
            if (e.name == "update-progress") {
                words.push_back("%" + std::to_string(static_cast<int>(e.payload.get<double>())));
            } else if (e.name == "update-progress-detail") {
                const std::string stage = e.payload.value("stage", "");
                if (stage == "downloading") {
                    if (!words.empty() && words.back().starts_with("%")) words.pop_back();
                    if (!words.empty() && words.back() == "downloading*") continue;
                    words.push_back("downloading*");
                } else {
                    words.push_back(stage);
                }
            } else {
                words.push_back(e.name);
            }
        }
        return words;
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<SeenEvent> events_;
};

}  // namespace ovt::testing
