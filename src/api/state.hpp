#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "api/report_artifact.hpp"
#include "model/wire/scan_records.hpp"

namespace ovt::api {

// What the local API reaches of the running application: the store's file
// and the package version. Copies share one immutable record.
class AppHandle {
public:
    struct AppState {
        std::filesystem::path db_path;
        std::string package_version;
    };

    AppHandle() : state_(std::make_shared<const AppState>()) {}
    AppHandle(std::filesystem::path db_path, std::string package_version)
        : state_(std::make_shared<const AppState>(AppState{std::move(db_path), std::move(package_version)})) {}

    const AppState& state() const { return *state_; }
    const std::filesystem::path& db_path() const { return state_->db_path; }
    const std::string& package_version() const { return state_->package_version; }

private:
    std::shared_ptr<const AppState> state_;
};

// A hash map with text keys behind its own reader-writer lock. Copies share
// the map; each call holds the lock only while `fn` runs.
template <class V>
class SharedMap {
public:
    using Map = std::unordered_map<std::string, V>;

    SharedMap() : inner_(std::make_shared<Inner>()) {}

    template <class F>
    decltype(auto) read(F&& fn) const {
        std::shared_lock lock(inner_->mutex);
        return std::forward<F>(fn)(std::as_const(inner_->map));
    }

    template <class F>
    decltype(auto) write(F&& fn) const {
        std::unique_lock lock(inner_->mutex);
        return std::forward<F>(fn)(inner_->map);
    }

    bool shares_with(const SharedMap& other) const { return inner_ == other.inner_; }

private:
    struct Inner {
        mutable std::shared_mutex mutex;
        Map map;
    };
    std::shared_ptr<Inner> inner_;
};

// The one state of the local API. Copies share the four maps and the
// application handle; the texts, port and flags are fixed at start.
struct LocalApiState {
    AppHandle app_handle;
    std::string app_version;
    std::string bind_host;
    std::uint16_t port = 0;
    std::string access_token;
    bool api_enabled = true;
    bool tls_enabled = false;
    SharedMap<ApiScanJob> scan_jobs;
    SharedMap<ApiSchedule> schedules;
    SharedMap<std::deque<std::int64_t>> auth_failures;
    SharedMap<ApiReportArtifactStored> report_artifacts;
    std::filesystem::path reports_dir;
};

}  // namespace ovt::api
