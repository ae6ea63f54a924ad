#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <chrono>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "log/log.hpp"
#include "platform/env.hpp"
#include "proxy/proxy_runtime.hpp"
#include "store/init.hpp"
#include "store/settings.hpp"
#include "support/temp_dir.hpp"
#include "fakes/ports.hpp"

namespace ovt::proxy_test {

// The lines the runtime would print on standard output.
class ConsoleCapture {
public:
    ConsoleCapture() {
        proxy_runtime::set_console_sink([this](std::string_view line) {
            std::lock_guard lk(mutex_);
            lines_.emplace_back(line);
        });
    }
    ~ConsoleCapture() { proxy_runtime::set_console_sink({}); }
    std::vector<std::string> lines() const {
        std::lock_guard lk(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard lk(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// What the log file gained since construction.
class LogTail {
public:
    LogTail() : path_(log::active_log_path()), start_(size()) {}
    std::string text() const {
        if (!std::filesystem::exists(path_)) return {};
        return testing::read_file(path_).substr(start_);
    }

private:
    std::uintmax_t size() const {
        std::error_code ec;
        const auto s = std::filesystem::file_size(path_, ec);
        return ec ? 0 : s;
    }
    std::filesystem::path path_;
    std::uintmax_t start_;
};

// A fresh store, an environment copy without proxy variables (put back
// afterwards) and captured console lines.
class ProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = proxy_runtime::capture_proxy_env();
        for (auto name : proxy_runtime::kProxyEnvVariables) platform::env::unset(name);
        auto opened = db::init_db(db_path());
        ASSERT_TRUE(opened) << opened.error();
        pool_.emplace(std::move(*opened));
    }
    void TearDown() override {
        for (std::size_t i = 0; i < saved_.values.size(); ++i) {
            if (saved_.values[i])
                platform::env::set(proxy_runtime::kProxyEnvVariables[i], *saved_.values[i]);
            else
                platform::env::unset(proxy_runtime::kProxyEnvVariables[i]);
        }
        proxy_runtime::set_system_proxy_env({});
    }

    std::filesystem::path db_path() const { return dir_ / "ovt_pro.db"; }
    const db::Pool& pool() const { return *pool_; }
    void setting(const std::string& key, const std::string& value) {
        auto saved = db::save_setting(pool(), key, value);
        ASSERT_TRUE(saved) << saved.error();
    }
    static std::optional<std::string> env(std::string_view name) { return platform::env::get(name); }

    testing::TempDir dir_;
    std::optional<db::Pool> pool_;
    ConsoleCapture console_;

private:
    proxy_runtime::ProxyEnvSnapshot saved_;
};

// Polls `condition` for at most `limit`.
template <class F>
bool wait_until(F condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

using fakes::closed_port;

}  // namespace ovt::proxy_test
