#include "model/wire/scan_records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ovt {
namespace {

constexpr const char* kAllNull =
    R"({"aws_profile":null,"aws_region":null,"selected_accounts":null,"demo_mode":null,"report_emails":null,)"
    R"("include_kubernetes":null,"kubeconfig_path":null,"kube_context":null,"include_ai_runtime":null})";

TEST(ScanRequestJson, EmptyObjectReadsAllAbsentAndWritesAllNull) {
    auto r = json::read_text<ApiScanRequest>("{}");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, ApiScanRequest{});
    EXPECT_EQ(json::write_text(*r), kAllNull);
    EXPECT_EQ(json::read_text<ApiScanRequest>(R"({"demo_mode":null,"extra":1})").value(), ApiScanRequest{});

    auto full = json::read_text<ApiScanRequest>(
        R"({"aws_profile":" dev ","selected_accounts":["aws:a","aws:a"],"demo_mode":false,"report_emails":[]})");
    ASSERT_TRUE(full.has_value()) << full.error();
    EXPECT_EQ(full->aws_profile, " dev ");  // taken as it is
    EXPECT_EQ(full->selected_accounts, (std::vector<std::string>{"aws:a", "aws:a"}));
    EXPECT_EQ(full->demo_mode, false);
    EXPECT_EQ(full->report_emails, std::vector<std::string>{});

    EXPECT_EQ(json::read_text<ApiScanRequest>(R"({"aws_profile":"a","aws_profile":"b"})").error(),
              "duplicate field `aws_profile` at line 1 column 20");
    EXPECT_FALSE(json::read_text<ApiScanRequest>(R"({"selected_accounts":["a",1]})").has_value());
}

TEST(ScheduleJson, RequiredMembersAndRoundTrip) {
    const std::string stored =
        R"({"id":"s1","name":"nightly","enabled":true,"run_at":100,"interval_minutes":60,"timezone":"UTC",)"
        R"("next_run_at":3700,"last_run_at":null,"last_scan_id":null,"last_error":null,"created_at":1,)"
        R"("updated_at":2,"scan":{"aws_profile":null,"aws_region":null,"selected_accounts":["aws:prod"],)"
        R"("demo_mode":null,"report_emails":null,"include_kubernetes":null,"kubeconfig_path":null,)"
        R"("kube_context":null,"include_ai_runtime":null}})";
    auto s = json::read_text<ApiSchedule>(stored);
    ASSERT_TRUE(s.has_value()) << s.error();
    EXPECT_EQ(s->interval_minutes, 60);
    EXPECT_EQ(s->scan.selected_accounts, std::vector<std::string>{"aws:prod"});
    EXPECT_EQ(json::write_text(*s), stored);

    auto minimal = json::read_text<ApiSchedule>(
        R"({"id":"s","name":"n","enabled":false,"run_at":5,"created_at":1,"updated_at":1,"scan":{}})");
    ASSERT_TRUE(minimal.has_value()) << minimal.error();
    EXPECT_FALSE(minimal->interval_minutes || minimal->next_run_at || minimal->timezone);

    auto no_run_at = json::read_text<ApiSchedule>(
        R"({"id":"s","name":"n","enabled":false,"created_at":1,"updated_at":1,"scan":{}})");
    ASSERT_FALSE(no_run_at.has_value());
    EXPECT_TRUE(no_run_at.error().starts_with("missing field `run_at`")) << no_run_at.error();
    EXPECT_FALSE(json::read_text<ApiSchedule>(
                     R"({"id":"s","name":"n","enabled":"yes","run_at":5,"created_at":1,"updated_at":1,"scan":{}})")
                     .has_value());
}

TEST(WebhookJson, SecretFlagDefaultsAndAnswersNeverCarryTheSecret) {
    auto w = json::read_text<ApiWebhookConfig>(
        R"({"id":"w","name":"ops","url":"https://h/x","events":[],"is_active":true,"created_at":9})");
    ASSERT_TRUE(w.has_value()) << w.error();
    EXPECT_FALSE(w->has_secret);
    EXPECT_FALSE(w->secret.has_value());
    EXPECT_TRUE(json::read_text<ApiWebhookConfig>(R"({"id":"w","name":"ops","url":"u","events":[],"created_at":9})")
                    .error()
                    .starts_with("missing field `is_active`"));

    ApiWebhookConfig sealed{"w", "ops", "https://h/x", {"scan.completed"}, true, 9, false, "enc:v1:AAAA"};
    const ApiWebhookConfig shown = public_webhook(sealed);
    EXPECT_EQ(json::write_text(shown),
              R"({"id":"w","name":"ops","url":"https://h/x","events":["scan.completed"],"is_active":true,)"
              R"("created_at":9,"has_secret":true,"secret":null})");
    sealed.secret = "  ";
    EXPECT_FALSE(public_webhook(sealed).has_secret);
    sealed.secret.reset();
    sealed.has_secret = true;  // a flag without a secret to sign with
    EXPECT_FALSE(public_webhook(sealed).has_secret);
}

TEST(ScanJobJson, WritesEveryMemberAndNonFiniteAsNull) {
    ApiScanJob job{"j1", "completed", "api:manual", 10, 11, 12, 3, std::numeric_limits<double>::quiet_NaN(),
                   std::nullopt, std::nullopt, "skipped: demo_mode enabled"};
    EXPECT_EQ(json::write_text(job),
              R"({"id":"j1","status":"completed","trigger_source":"api:manual","created_at":10,"started_at":11,)"
              R"("finished_at":12,"resources_found":3,"estimated_monthly_savings":null,"selected_accounts":null,)"
              R"("error":null,"report_email_status":"skipped: demo_mode enabled"})");
    job.estimated_monthly_savings = std::numeric_limits<double>::infinity();
    EXPECT_EQ(json::write_sorted_value(job)["estimated_monthly_savings"], nullptr);

    EXPECT_EQ(json::write_text(ScanProgress{7, 7, "Scan complete"}), R"({"current":7,"total":7,"message":"Scan complete"})");
    EXPECT_EQ(json::write_text(ApiScanProgressSnapshot{"j", "running", "scanning", 42.5, false, "m", 1, std::nullopt}),
              R"({"scan_id":"j","status":"running","phase":"scanning","progress_percent":42.5,)"
              R"("indeterminate":false,"message":"m","started_at":1,"finished_at":null})");
}

}  // namespace
}  // namespace ovt
