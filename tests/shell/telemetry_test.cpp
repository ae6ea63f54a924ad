#include <gtest/gtest.h>

#include "scan/hooks.hpp"
#include "shell/startup.hpp"
#include "shell/telemetry.hpp"
#include "shell_fixture.hpp"
#include "store/init.hpp"
#include "store/settings.hpp"

namespace ovt::testing {
namespace {

class TelemetryTest : public ShellTest {
protected:
    void SetUp() override {
        auto opened = db::init_db(db_path());
        ASSERT_TRUE(opened) << opened.error();
        pool_.emplace(std::move(*opened));
    }

    std::vector<db::AuditLog> rows() const { return db::get_audit_logs(*pool_, std::nullopt, std::nullopt, -1, 0).value(); }
    std::string last_details() const {
        auto all = rows();
        return all.empty() ? std::string("<none>") : all.front().details.value_or("<null>");
    }

    std::optional<db::Pool> pool_;
};

TEST_F(TelemetryTest, ObjectMetaIsEnrichedAndWrittenInKeyOrder) {
    shell::report_telemetry(*pool_, "app_view_tab", {{"tab", "dashboard"}});
    const std::string id = db::get_setting(*pool_, "machine_id").value();
    ASSERT_EQ(id.size(), 36u);
    const auto all = rows();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].action, "TELEMETRY");
    EXPECT_EQ(all[0].target, "app_view_tab");
    EXPECT_EQ(all[0].details, R"({"machine_id":")" + id + R"(","os":"linux","tab":"dashboard","version":"3.1.0"})");

    // The id is reused; the caller's os and version are replaced.
    shell::report_telemetry(*pool_, "app_feature_used", {{"os", "plan9"}, {"version", "0"}, {"feature", "export_pdf"}});
    EXPECT_EQ(db::get_setting(*pool_, "machine_id").value(), id);
    EXPECT_EQ(last_details(), R"({"feature":"export_pdf","machine_id":")" + id + R"(","os":"linux","version":"3.1.0"})");
}

TEST_F(TelemetryTest, OtherMetaIsStoredWithoutEnrichment) {
    const std::pair<nlohmann::json, std::string> cases[] = {
        {nullptr, "null"},
        {"text", "\"text\""},
        {nlohmann::json::array({1, 2.5}), "[1,2.5]"},
        {42, "42"},
    };
    for (const auto& [meta, details] : cases) {
        shell::report_telemetry(*pool_, "", meta);
        EXPECT_EQ(last_details(), details);
    }
    EXPECT_EQ(rows().front().target, "");
}

TEST_F(TelemetryTest, DetailsAreShortenedAndBlanksCollapsed) {
    shell::report_telemetry(*pool_, "e", nlohmann::json::array({"two  blanks"}));
    EXPECT_EQ(last_details(), R"(["two blanks"])");
    shell::report_telemetry(*pool_, "e", nlohmann::json::array({std::string(300, 'x')}));
    const std::string expected = "[\"" + std::string(238, 'x') + "...";
    EXPECT_EQ(last_details(), expected);
}

TEST_F(TelemetryTest, TrackEventRecordsThroughTheCommand) {
    ASSERT_EQ(call("track_event", {{"event", "app_view_tab"}, {"meta", {{"tab", "support"}}}}).value(), nullptr);
    EXPECT_EQ(rows().front().target, "app_view_tab");
    EXPECT_EQ(call("track_event", {{"event", "x"}}).error(),
              "invalid args `meta` for command `track_event`: command track_event missing required key meta");
    // A null meta is a value, not a missing one.
    EXPECT_TRUE(call("track_event", {{"event", "x"}, {"meta", nullptr}}));
    EXPECT_EQ(last_details(), "null");
}

TEST_F(TelemetryTest, TheScanRecordsThroughTheShellOnceLinked) {
    shell::install_runtime_links();
    scan::report_telemetry(*pool_, "app_scan_complete", {{"findings", 2}});
    scan::set_telemetry_reporter(nullptr);
    const std::string id = db::get_setting(*pool_, "machine_id").value();
    EXPECT_EQ(last_details(), R"({"findings":2,"machine_id":")" + id + R"(","os":"linux","version":"3.1.0"})");
}

TEST(TrackEvent, AStoreThatCannotBeOpenedAnswersItsErrorAndRecordsNothing) {
    TempDir dir;
    shell::App app;
    app.manage(shell::AppState{dir / "missing-folder" / "ovt_pro.db"});
    shell::Dispatcher dispatcher(app);
    shell::register_commands(dispatcher);
    std::optional<shell::Answer> answer;
    std::mutex m;
    std::condition_variable cv;
    dispatcher.dispatch("track_event", {{"event", "e"}, {"meta", {}}}, [&](shell::Answer a) {
        std::lock_guard lock(m);
        answer = std::move(a);
        cv.notify_all();
    });
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return answer.has_value(); }));
    ASSERT_FALSE(*answer);
    EXPECT_EQ(answer->error(), db::init_db(dir / "missing-folder" / "ovt_pro.db").error());
    EXPECT_FALSE(std::filesystem::exists(dir / "missing-folder"));
}

}  // namespace
}  // namespace ovt::testing
