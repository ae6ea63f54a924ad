#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/env.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"
#include "support/temp_dir.hpp"
#include "util/result.hpp"

namespace ovt::testing {

// Stands in for the desktop opener: records every target, optionally fails.
class RecordingOpener {
public:
    shell::Opener opener() {
        return [this](const std::string& target) -> Status {
            std::lock_guard lock(mutex_);
            targets_.push_back(target);
            if (failure_) return fail(*failure_);
            return {};
        };
    }
    void fail_with(std::string text) { failure_ = std::move(text); }
    std::vector<std::string> targets() const {
        std::lock_guard lock(mutex_);
        return targets_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> targets_;
    std::optional<std::string> failure_;
};

// Sets a variable of the environment copy for one scope.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value)
        : name_(std::move(name)), previous_(platform::env::get(name_)) {
        if (value) platform::env::set(name_, *value);
        else platform::env::unset(name_);
    }
    ~ScopedEnv() {
        if (previous_) platform::env::set(name_, *previous_);
        else platform::env::unset(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// Points the logger at a file of its own for one test.
class ScopedLogFile {
public:
    explicit ScopedLogFile(std::filesystem::path path) : path_(std::move(path)), previous_(platform::env::get("OVT_LOG_PATH")) {
        platform::env::set("OVT_LOG_PATH", path_.string());
    }
    ~ScopedLogFile() {
        if (previous_) platform::env::set("OVT_LOG_PATH", *previous_);
        else platform::env::unset("OVT_LOG_PATH");
    }
    const std::filesystem::path& path() const { return path_; }
    std::string text() const { return read_file(path_); }

private:
    std::filesystem::path path_;
    std::optional<std::string> previous_;
};

// Polls `condition` every few milliseconds until it holds or `limit` passes.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// An application whose store lives in a fresh folder, with a recording
// opener, a log file of its own and every command registered.
class ShellTest : public ::testing::Test {
protected:
    ShellTest() {
        app_.manage(shell::AppState{db_path()});
        app_.set_opener(opener_.opener());
        shell::register_commands(dispatcher_);
    }

    std::filesystem::path db_path() const { return dir_ / "ovt_pro.db"; }

    // Dispatches and waits (bounded) for the answer.
    shell::Answer call(std::string_view name, nlohmann::json args = nlohmann::json::object()) {
        std::mutex m;
        std::condition_variable cv;
        std::optional<shell::Answer> answer;
        dispatcher_.dispatch(name, std::move(args), [&](shell::Answer a) {
            std::lock_guard lock(m);
            answer = std::move(a);
            cv.notify_all();
        });
        std::unique_lock lock(m);
        if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return answer.has_value(); }))
            return fail("no answer within 30 s");
        return std::move(*answer);
    }

    TempDir dir_;
    ScopedLogFile log_{dir_ / "logs" / "ovt.log"};
    RecordingOpener opener_;
    shell::App app_;
    shell::Dispatcher dispatcher_{app_};
};

}  // namespace ovt::testing
