#include <gtest/gtest.h>

#include "json/record.hpp"
#include "shell/support.hpp"
#include "shell_fixture.hpp"
#include "store/init.hpp"
#include "store/settings.hpp"

namespace ovt::testing {
namespace {

class SupportTest : public ShellTest {
protected:
    void SetUp() override {
        auto opened = db::init_db(db_path());
        ASSERT_TRUE(opened) << opened.error();
        pool_.emplace(std::move(*opened));
    }

    void write_lines(int count) {
        std::string text;
        for (int i = 1; i <= count; ++i) text += "[2026-03-01 08:00:00] [+" + std::to_string(i) + "ms] line " + std::to_string(i) + "\n";
        write_file(log_.path(), text);
    }

    std::optional<db::Pool> pool_;
};

TEST_F(SupportTest, RecentRecordsAreTheLastTwentyNewestFirst) {
    write_lines(5);
    auto small = shell::build_support_snapshot(*pool_, log_.path());
    ASSERT_TRUE(small) << small.error();
    ASSERT_EQ(small->recent_log_records.size(), 5u);
    EXPECT_EQ(small->recent_log_records.front().line_number, 5u);
    EXPECT_EQ(small->recent_log_records.back().line_number, 1u);

    write_lines(1000);
    auto big = shell::build_support_snapshot(*pool_, log_.path());
    ASSERT_TRUE(big);
    ASSERT_EQ(big->recent_log_records.size(), 20u);
    EXPECT_EQ(big->recent_log_records.front().line_number, 1000u);
    EXPECT_EQ(big->recent_log_records.back().line_number, 981u);
    EXPECT_EQ(big->system_log.total_lines, 1000u);
}

TEST_F(SupportTest, AuditRowsAreCappedAtOnePage) {
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(db::record_audit_log(*pool_, "A", "t", ""));
    EXPECT_EQ(shell::build_support_snapshot(*pool_, log_.path())->audit_rows, 7u);
    for (int i = 7; i < 250; ++i) ASSERT_TRUE(db::record_audit_log(*pool_, "A", "t", ""));
    EXPECT_EQ(shell::build_support_snapshot(*pool_, log_.path())->audit_rows, 100u);
}

TEST_F(SupportTest, FeedbackRecordsCountOnlyAJsonArray) {
    const std::pair<std::optional<std::string>, std::uint64_t> cases[] = {
        {R"([{"a":1},{"b":2},{"c":3}])", 3}, {R"({"a":1})", 0}, {"7", 0}, {"[1,", 0}, {"", 0}, {std::nullopt, 0},
    };
    for (const auto& [stored, count] : cases) {
        if (stored) {
            ASSERT_TRUE(db::save_setting(*pool_, "feedback_history_json", *stored));
        }
        EXPECT_EQ(shell::build_support_snapshot(*pool_, log_.path())->feedback_records, count) << stored.value_or("<unset>");
    }
}

TEST_F(SupportTest, SnapshotCarriesFiveSettingsAsStoredAndNoSecrets) {
    ASSERT_TRUE(db::save_setting(*pool_, "api_port", " 8080x"));
    ASSERT_TRUE(db::save_setting(*pool_, "proxy_mode", "custom"));
    ASSERT_TRUE(db::save_setting(*pool_, "proxy_url", "http://user:hunter2@proxy:8080"));
    ASSERT_TRUE(db::save_setting(*pool_, "api_access_token", "ovt_secret_token_value_123456"));
    auto answer = call("get_support_snapshot");
    ASSERT_TRUE(answer) << answer.error();
    const auto& s = *answer;
    std::vector<std::string> keys;
    for (const auto& [k, v] : s.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"generated_at", "app_version", "system_log", "recent_log_records",
                                              "audit_rows", "feedback_records", "settings"}));
    EXPECT_EQ(s["app_version"], "3.1.0");
    EXPECT_GT(s["generated_at"].get<std::int64_t>(), 1'600'000'000);
    EXPECT_EQ(json::dump_compact(s["settings"]),
              R"({"api_bind_host":"","api_port":" 8080x","api_tls_enabled":"","notification_trigger_mode":"","proxy_mode":"custom"})");
    const std::string text = json::dump_compact(s);
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    EXPECT_EQ(text.find("ovt_secret_token"), std::string::npos);
}

TEST_F(SupportTest, NoLogFileIsNoFailureButUnreadableContentIs) {
    auto snapshot = shell::build_support_snapshot(*pool_, dir_ / "none.log");
    ASSERT_TRUE(snapshot);
    EXPECT_FALSE(snapshot->system_log.exists);
    EXPECT_EQ(snapshot->system_log.path, (dir_ / "none.log").string());
    EXPECT_TRUE(snapshot->recent_log_records.empty());

    write_file(dir_ / "bad.log", "\xc3\x28\n");
    EXPECT_EQ(shell::build_support_snapshot(*pool_, dir_ / "bad.log").error(), "stream did not contain valid UTF-8");
}

}  // namespace
}  // namespace ovt::testing
