/*
 * Drives the scan and schedule routes through ApiTest's call helper, with scan jobs written
 * directly into the shared state instead of started by a scan. Six seeded jobs hit the job limit,
 * so every scan-starting path is refused, while listing, cancelling and schedule creation and
 * deletion work on those stored records.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "api_fixture.hpp"

namespace ovt::testing {
namespace {

class ScanRoutes : public ApiTest {};

TEST_F(ScanRoutes, RefusalsStatusCancelAndSchedules) {
    // No job threads in this state; six active jobs refuse before that matters.
    state_.scan_jobs.write([](auto& m) {
        // j0 is running and j1 to j5 are queued, with created_at rising in id order.
        for (int i = 0; i < 6; ++i) {
            ApiScanJob j;
            j.id = fmt::format("j{}", i);
            j.status = i == 0 ? "running" : "queued";
            j.created_at = i;
            m.emplace(j.id, j);
        }
    });
    for (const char* path : {"/scan", "/api/scan", "/v1/scans", "/v1/ai/scans", "/v1/k8s/scans"}) {
        auto r = call("POST", path);
        EXPECT_EQ(r.status, 429) << path;
        EXPECT_EQ(r.body, R"({"error":"Too many scan jobs are in progress. Please retry in a moment."})") << path;
    }
    // An invalid report_emails body gets 400, not 429, so the body check runs before the job
    // limit.
    EXPECT_EQ(call("POST", "/v1/scans", R"({"report_emails":["a@b"]})").status, 400);

    auto list = call("GET", "/v1/scans?limit=2&envelope=true");
    // Six jobs with a limit of 2 give a first page whose next_cursor is "2".
    EXPECT_EQ(nlohmann::json::parse(list.body)["page"]["next_cursor"], "2");
    EXPECT_EQ(call("GET", "/v1/scans/j9").status, 404);
    // A running job cannot be cancelled (409), while the queued j1 can.
    EXPECT_EQ(call("POST", "/v1/scans/j0/cancel").status, 409);
    auto canceled = call("POST", "/v1/scans/j1/cancel");
    EXPECT_EQ(canceled.body, R"({"message":"Queued scan was canceled.","scan_id":"j1","status":"canceled"})");
    auto progress = nlohmann::json::parse(call("GET", "/v1/scans/j1/progress").body);
    EXPECT_EQ(progress["message"], "Canceled via API.");

    auto created = call("POST", "/v1/schedules", "{}");
    ASSERT_EQ(created.status, 200) << created.body;
    const auto id = nlohmann::json::parse(created.body)["id"].get<std::string>();
    EXPECT_EQ(nlohmann::json::parse(call("GET", "/v1/schedules").body).size(), 1u);
    EXPECT_EQ(call("POST", "/v1/schedules", R"({"interval_minutes":0})").body,
              R"({"error":"interval_minutes must be > 0"})");
    EXPECT_EQ(call("DELETE", "/v1/schedules/" + id).status, 200);
    // A second delete finds nothing and gets 404.
    EXPECT_EQ(call("DELETE", "/v1/schedules/" + id).status, 404);
}

}  // namespace
}  // namespace ovt::testing
