/*
 * Handles scan schedules kept in the state's schedules map. Each change is made in the map first,
 * then the whole schedule set is written to the store through jobs::persist_schedules_to_db; a
 * failed save answers 500 while the map keeps the change. Run-now stamps the schedule, enqueues
 * its stored scan request like any submission, and then records the new scan id on the schedule.
 */
#include "api/routes/schedules.hpp"

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/route_table.hpp"
#include "api/routes/scans.hpp"
#include "jobs/queue.hpp"
#include "jobs/schedules.hpp"
#include "json/record.hpp"

namespace ovt::api {

namespace {

using Schedules = SharedMap<ApiSchedule>::Map;

ApiResponse not_found() { return api_error(404, jobs::kScheduleNotFound).to_response(); }

ApiResponse list_schedules(RouteContext& ctx) {
    const auto sorted = ctx.state().schedules.read(
        [](const Schedules& map) { return local_api_runtime::list_schedules_sorted(map); });
    return json_response(ovt::json::write_value(sorted));
}

ApiResponse create_schedule(RouteContext& ctx) {
    auto body = ctx.json_body<ApiScheduleRequest>();
    if (!body) return std::move(body.error());
    // make_schedule checks the request against the current time; its refusal text answers 400 and
    // nothing is stored.
    auto made = jobs::make_schedule(*body, jobs::now_seconds());
    if (!made) return api_error(400, made.error()).to_response();
    // insert_or_assign replaces any schedule already held under the same id.
    ctx.state().schedules.write([&](Schedules& map) { map.insert_or_assign(made->id, *made); });
    if (auto saved = jobs::persist_schedules_to_db(job_context(ctx.state())); !saved)
        return api_error(500, saved.error()).to_response();
    return json_response(ovt::json::write_value(*made));
}

ApiResponse get_schedule(RouteContext& ctx) {
    auto id = ctx.path_param("schedule_id");
    if (!id) return std::move(id.error());
    auto found = ctx.state().schedules.read([&](const Schedules& map) -> std::optional<ApiSchedule> {
        const auto it = map.find(*id);
        if (it == map.end()) return std::nullopt;
        return it->second;
    });
    if (!found) return not_found();
    return json_response(ovt::json::write_value(*found));
}

ApiResponse delete_schedule(RouteContext& ctx) {
    auto id = ctx.path_param("schedule_id");
    if (!id) return std::move(id.error());
    const bool removed =
        ctx.state().schedules.write([&](Schedules& map) { return local_api_runtime::remove_schedule(map, *id); });
    if (!removed) return not_found();
    if (auto saved = jobs::persist_schedules_to_db(job_context(ctx.state())); !saved)
        return api_error(500, saved.error()).to_response();
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["schedule_id"] = *id;
    out["status"] = "deleted";
    return json_response(out);
}

ApiResponse run_schedule_now(RouteContext& ctx) {
    auto id = ctx.path_param("schedule_id");
    if (!id) return std::move(id.error());
    const std::int64_t now = jobs::now_seconds();
    // The run is stamped and last_error cleared before enqueueing, and the schedule's scan request
    // is copied out for the submission.
    auto scan = ctx.state().schedules.write([&](Schedules& map) -> std::optional<ApiScanRequest> {
        const auto it = map.find(*id);
        if (it == map.end()) return std::nullopt;
        it->second.last_run_at = now;
        it->second.updated_at = now;
        it->second.last_error.reset();
        return it->second.scan;
    });
    if (!scan) return not_found();

    const jobs::JobContext jobs_ctx = job_context(ctx.state());
    // The trigger label names the schedule: for id nightly it reads schedule:nightly:run-now.
    auto submitted = jobs::enqueue_scan_job(jobs_ctx, std::move(*scan), fmt::format("schedule:{}:run-now", *id));
    // A refused submission answers through submission_response; the stamps from the first write
    // stay in the map and are not saved here.
    if (!submitted) return submission_response(submitted);
    const std::int64_t after = jobs::now_seconds();
    ctx.state().schedules.write([&](Schedules& map) {
        const auto it = map.find(*id);
        // The schedule may have been deleted while the job was being queued; then no scan id is
        // recorded.
        if (it == map.end()) return;
        it->second.last_scan_id = submitted->scan_id;
        it->second.updated_at = after;
    });
    if (auto saved = jobs::persist_schedules_to_db(jobs_ctx); !saved) return api_error(500, saved.error()).to_response();
    // The answer is the same accepted record a direct submission returns.
    return submission_response(submitted);
}

}  // namespace

void register_schedule_routes(Router& router) {
    mount(router, Method::Get, "/v1/schedules", list_schedules);
    mount(router, Method::Post, "/v1/schedules", create_schedule);
    mount(router, Method::Get, "/v1/schedules/:schedule_id", get_schedule);
    mount(router, Method::Delete, "/v1/schedules/:schedule_id", delete_schedule);
    mount(router, Method::Post, "/v1/schedules/:schedule_id/run-now", run_schedule_now);
}

}  // namespace ovt::api
