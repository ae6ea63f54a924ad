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
#include "jobs/queue.hpp"
#include "model/event_sink.hpp"
#include "model/wire/scan_records.hpp"
#include "platform/shared_map.hpp"
#include "platform/tasks.hpp"

namespace ovt::api {

// What the local API reaches of the running application: the store's file,
// the package version and where scan events go. Copies share one immutable
// record.
class AppHandle {
public:
    struct AppState {
        std::filesystem::path db_path;
        std::string package_version;
        EventSink events;  // unset: scan events go nowhere
    };

    AppHandle() : state_(std::make_shared<const AppState>()) {}
    AppHandle(std::filesystem::path db_path, std::string package_version, EventSink events = {})
        : state_(std::make_shared<const AppState>(
              AppState{std::move(db_path), std::move(package_version), std::move(events)})) {}

    const AppState& state() const { return *state_; }
    const std::filesystem::path& db_path() const { return state_->db_path; }
    const std::string& package_version() const { return state_->package_version; }
    const EventSink& events() const { return state_->events; }

private:
    std::shared_ptr<const AppState> state_;
};

using platform::SharedMap;

// The one state of the local API. Copies share the four maps and the
// application handle; the texts, port and flags are fixed at start. The scan
// jobs' threads belong to the server handle; the state only reaches them
// (expired once the server is dropped, and unset in tests of the routes).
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
    std::weak_ptr<platform::ThreadGroup> job_threads;
};

// What the scan jobs and the scheduler share of the state.
inline jobs::JobContext job_context(const LocalApiState& state) {
    jobs::JobContext ctx;
    ctx.db_path = state.app_handle.db_path();
    ctx.events = state.app_handle.events();
    ctx.scan_jobs = state.scan_jobs;
    ctx.schedules = state.schedules;
    ctx.threads = state.job_threads;
    return ctx;
}

}  // namespace ovt::api
