/*
 * Gives whole-scan tests a database opened fresh in a temporary folder, with HOME and OVT_LOG_PATH
 * pointed at temporary places by members that are built before SetUp runs. A test calls scan(),
 * which runs run_scan on a ScanApp made from the database path and the recorder's sink. The test
 * then inspects the outcome through audit rows, telemetry rows, log lines and the recorded
 * progress events. SetUp installs a short default retry policy. TearDown first waits up to 30 s
 * for background work, then clears the hooks and restores an empty policy.
 */
#pragma once

// A store, a fresh home folder, a log file and an event recorder for whole
// scans; the scan's hooks are reset around every test.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/tools/fake_tools.hpp"
#include "net/retry.hpp"
#include "scan/hooks.hpp"
#include "scan/provider_registry.hpp"
#include "scan/run.hpp"
#include "store/findings.hpp"
#include "store/init.hpp"
#include "store/settings.hpp"
#include "support/temp_dir.hpp"
#include "util/text.hpp"

namespace ovt::scan::test {

// One recorded scan-progress event; the defaulted equality lets a test compare a whole list of
// them with EXPECT_EQ.
struct Progress {
    std::uint64_t current = 0;
    std::uint64_t total = 0;
    std::string message;
    bool operator==(const Progress&) const = default;
};

// GoogleTest picks up this overload to print a Progress as "current/total message" when an
// expectation fails.
inline void PrintTo(const Progress& p, std::ostream* os) { *os << p.current << "/" << p.total << " " << p.message; }

class EventRecorder {
public:
    // The callback keeps a pointer to this recorder, so the recorder must outlive any scan using
    // the sink. It locks because events can arrive while other threads read. Only "scan-progress"
    // events are kept and every other name is dropped; a progress payload missing current, total
    // or message makes at() throw.
    EventSink sink() {
        return [this](std::string_view event, const nlohmann::ordered_json& payload) {
            std::lock_guard lock(mutex_);
            if (event == "scan-progress")
                progress_.push_back({payload.at("current").get<std::uint64_t>(),
                                     payload.at("total").get<std::uint64_t>(),
                                     payload.at("message").get<std::string>()});
        };
    }
    // Returns a copy taken under the lock, so callers can iterate without holding it.
    std::vector<Progress> progress() const {
        std::lock_guard lock(mutex_);
        return progress_;
    }
    // Message texts in the order the events arrived, used to compare single steps or count
    // matching suffixes.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& p : progress()) out.push_back(p.message);
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Progress> progress_;
};

class ScanFixture : public ::testing::Test {
protected:
    // If opening the database fails, the fatal assertion ends SetUp and GoogleTest skips the test
    // body, leaving pool empty. Hooks are cleared before the test so it starts from the defaults.
    void SetUp() override {
        auto opened = db::init_db(db_path);
        ASSERT_TRUE(opened.has_value()) << opened.error();
        pool.emplace(std::move(*opened));
        reset_hooks();
        // The 1 ms and 5 ms durations keep retried calls in tests from waiting long.
        net::set_default_retry_policy({3, std::chrono::milliseconds(1), std::chrono::milliseconds(5)});
    }
    void TearDown() override {
        // Background work is awaited before the hooks are cleared, so tasks still running after
        // the test body see the same hooks the test set.
        EXPECT_TRUE(wait_background_idle(std::chrono::seconds(30)));
        reset_hooks();
        net::set_default_retry_policy({});
    }

    static void reset_hooks() {
        set_connection_tester(nullptr);
        set_telemetry_reporter(nullptr);
        set_scan_notifier(nullptr);
        set_post_scan_metrics(nullptr);
        set_demo_findings(nullptr);
    }

    // Each call builds a new ScanApp from the same path and the same recorder sink.
    ScanApp app() { return {db_path, events.sink()}; }
    Result<std::vector<models::WastedResource>> scan(const ScanRequest& request) { return run_scan(app(), request); }

    // A failed save marks the test failed but returns only from this helper, not from the test.
    void setting(std::string_view key, std::string_view value) { ASSERT_TRUE(db::save_setting(*pool, key, value)); }

    // Audit rows of one action, oldest first.
    std::vector<db::AuditLog> audit(std::string_view action) const {
        // The list is walked backwards, reversing the order get_audit_logs gives; a failed read
        // gives an empty list.
        auto rows = db::get_audit_logs(*pool, std::nullopt, std::nullopt, -1, 0);
        std::vector<db::AuditLog> out;
        if (!rows) return out;
        for (auto it = rows->rbegin(); it != rows->rend(); ++it)
            if (it->action == action) out.push_back(*it);
        return out;
    }
    // The meta objects of the telemetry rows of one event, in writing order.
    std::vector<nlohmann::json> telemetry(std::string_view event) const {
        std::vector<nlohmann::json> out;
        for (const auto& row : audit("TELEMETRY"))
            if (row.target == event) out.push_back(nlohmann::json::parse(row.details.value_or("null"), nullptr, false));
        return out;
    }

    // Log lines (without their time stamps) that contain `needle`.
    std::vector<std::string> log_lines(std::string_view needle) const {
        std::vector<std::string> out;
        if (!std::filesystem::exists(log_file)) return out;
        for (const auto& line : text::split(testing::read_file(log_file), '\n')) {
            // Only lines holding "ms] " count, and the message is everything after that marker, so
            // a line such as "[12ms] scan done" yields "scan done".
            const auto at = line.find("ms] ");
            if (at == std::string::npos) continue;
            std::string message = line.substr(at + 4);
            if (message.find(needle) != std::string::npos) out.push_back(std::move(message));
        }
        return out;
    }

    testing::TempDir dir;
    testing::TempDir home;
    // Members are built in declaration order, so dir exists before db_path and log_file are formed
    // from it, and both paths exist before the environment overrides use them.
    std::filesystem::path db_path = dir / "ovt_pro.db";
    std::filesystem::path log_file = dir / "ovt.log";
    testing::ScopedEnv home_env{"HOME", home.path().string()};
    testing::ScopedEnv log_env{"OVT_LOG_PATH", log_file.string()};
    std::optional<db::Pool> pool;
    EventRecorder events;
};

}  // namespace ovt::scan::test
