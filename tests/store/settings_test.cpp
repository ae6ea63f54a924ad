/*
 * Checks the settings table and audit journal of the store through the db functions, each test on
 * a fresh StoreTest store with a fake clock. Raw SQL puts in rows that save_setting never writes
 * (NULL, blobs, unsealed secrets, bad times) and reads back the stored form, so each test compares
 * what sits on disk with what the functions return.
 */
#include <gtest/gtest.h>

#include <regex>

#include "model/wire/stored_lists.hpp"
#include "store/records_json.hpp"
#include "store/secrets.hpp"
#include "store/settings.hpp"
#include "store_fixture.hpp"

namespace ovt::testing {
namespace {

using SettingsTest = StoreTest;

TEST_F(SettingsTest, ReadsWritesAndReplacesValues) {
    // A key never saved reads as an empty string, not as an error.
    EXPECT_EQ(db::get_setting(pool(), "never_saved").value(), "");
    ASSERT_TRUE(db::save_setting(pool(), "currency", "EUR"));
    ASSERT_TRUE(db::save_setting(pool(), "currency", "USD"));
    EXPECT_EQ(db::get_setting(pool(), "currency").value(), "USD");
    // One row after two saves shows that a save replaces the value rather than adding a row.
    EXPECT_EQ(raw_int("SELECT COUNT(*) FROM settings WHERE key = 'currency'"), 1);

    ASSERT_TRUE(db::save_setting(pool(), "currency", ""));
    EXPECT_EQ(db::get_setting(pool(), "currency").value(), "");
    // Raw SQL is needed to store a NULL and a blob, and both read back as empty.
    raw().exec("INSERT INTO settings (key, value) VALUES ('nulled', NULL), ('blob', x'0102')");
    EXPECT_EQ(db::get_setting(pool(), "nulled").value(), "");
    EXPECT_EQ(db::get_setting(pool(), "blob").value(), "");
}

// Several keys read at once answer what each single read answers, in the order asked.
TEST_F(SettingsTest, SeveralKeysReadTogetherAnswerAsSingleReads) {
    ASSERT_TRUE(db::save_setting(pool(), "currency", "EUR"));
    ASSERT_TRUE(db::save_setting(pool(), "api_access_token", "tok-0123456789abcdef"));
    raw().exec("INSERT INTO settings (key, value) VALUES ('nulled', NULL), ('blob', x'0102')");
    // Missing, NULL, blob and repeated keys each keep their own slot in the answer, in the order
    // asked.
    const std::vector<std::string_view> keys{"never_saved", "api_access_token", "nulled", "currency", "blob",
                                             "currency"};
    auto values = db::get_settings(pool(), keys);
    ASSERT_TRUE(values) << values.error();
    EXPECT_EQ(*values, (std::vector<std::string>{"", "tok-0123456789abcdef", "", "EUR", "", "EUR"}));
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ((*values)[i], db::get_setting(pool(), keys[i]).value());
    // No keys gives an empty vector, not a failure.
    EXPECT_TRUE(db::get_settings(pool(), {}).value().empty());
}

TEST_F(SettingsTest, SecretSettingsAreSealedAtRestAndOlderPlainValuesStillRead) {
    const std::string token = "tok-0123456789abcdefghijklmnop";
    for (const char* key : {"api_access_token", "api_webhooks_json", "proxy_url", "slack_webhook"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(db::save_setting(pool(), key, token));
        const std::string raw_value = raw_text(std::string("SELECT value FROM settings WHERE key = '") + key + "'");
        // A sealed row carries the "enc:v1:" prefix and no run of the token's characters, yet it
        // reads back unchanged.
        EXPECT_TRUE(raw_value.starts_with("enc:v1:")) << raw_value;
        EXPECT_EQ(raw_value.find("0123456789"), std::string::npos);
        EXPECT_EQ(db::get_setting(pool(), key).value(), token);
    }
    // A row without the prefix is read as plain text, so values stored before sealing stay usable.
    raw().exec("UPDATE settings SET value = 'plain-old-token' WHERE key = 'api_access_token'");
    EXPECT_EQ(db::get_setting(pool(), "api_access_token").value(), "plain-old-token");
    // Other settings stay readable as they are.
    ASSERT_TRUE(db::save_setting(pool(), "api_port", "8787"));
    EXPECT_EQ(raw_text("SELECT value FROM settings WHERE key = 'api_port'"), "8787");
}

// Every key the masking rule treats as secret is sealed by the same rule, and
// so is the backup of a sealed value.
TEST_F(SettingsTest, SettingsShownMaskedAndBackupsOfSealedValuesAreSealedToo) {
    const std::string secret = "s3cr3t-value-0123456789";
    // A different letter case and the "_backup" keys of sealed lists fall under the secret rule
    // too.
    for (const char* key : {"github_token", "db_password", "GITHUB_TOKEN", "smtp_secret", "teams_webhook_url",
                            "openai_api_key", "api_webhooks_json_backup", "proxy_url_backup"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(db::save_setting(pool(), key, secret));
        const std::string raw_value = raw_text(std::string("SELECT value FROM settings WHERE key = '") + key + "'");
        EXPECT_TRUE(raw_value.starts_with("enc:v1:")) << raw_value;
        EXPECT_EQ(db::get_setting(pool(), key).value(), secret);
    }
    raw().exec("UPDATE settings SET value = 'older-plain' WHERE key = 'github_token'");
    EXPECT_EQ(db::get_setting(pool(), "github_token").value(), "older-plain");
    // A "_backup" suffix alone does not make a key secret.
    for (const char* key : {"currency", "api_schedules_json_backup", "scan_interval"})
        EXPECT_FALSE(db::secrets::is_secret_setting(key)) << key;

    // An unreadable sealed list is kept as a sealed backup before it is replaced.
    const wire::SettingsText settings{[&](std::string_view k) { return db::get_setting(pool(), k); },
                                      [&](std::string_view k, std::string_view v) { return db::save_setting(pool(), k, v); }};
    // This unterminated JSON is not a readable webhook list, and its "T0KEN" text lets the raw
    // backup be checked for leaks.
    const std::string damaged = R"([{"url":"https://hooks.example/T0KEN-in-the-clear", "broken")";
    ASSERT_TRUE(db::save_setting(pool(), "api_webhooks_json", damaged));
    // Saving an empty list first keeps the unreadable text under "api_webhooks_json_backup".
    // Because settings writes through save_setting, that backup is sealed.
    ASSERT_TRUE(wire::webhook_list(settings).save({}));
    const std::string backup = raw_text("SELECT value FROM settings WHERE key = 'api_webhooks_json_backup'");
    EXPECT_TRUE(backup.starts_with("enc:v1:")) << backup;
    EXPECT_EQ(backup.find("T0KEN"), std::string::npos);
    EXPECT_EQ(db::get_setting(pool(), "api_webhooks_json_backup").value(), damaged);
}

TEST_F(SettingsTest, MachineIdIsMadeOnceAndReplacesAnEmptyValue) {
    const std::string id = db::get_or_create_machine_id(pool()).value();
    // The pattern is the version 4 UUID text form: 4 opens the third group, and one of 8, 9, a or
    // b opens the fourth.
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_EQ(db::get_or_create_machine_id(pool()).value(), id);

    // An empty stored id counts as missing, so the next call makes and saves a new one.
    ASSERT_TRUE(db::save_setting(pool(), "machine_id", ""));
    const std::string fresh = db::get_or_create_machine_id(pool()).value();
    EXPECT_EQ(fresh.size(), 36u);
    EXPECT_NE(fresh, id);
    EXPECT_EQ(db::get_setting(pool(), "machine_id").value(), fresh);
}

TEST_F(SettingsTest, AuditPagesComeNewestFirstWithInclusiveBounds) {
    for (int i = 0; i < 120; ++i) {
        // i / 2 spreads the rows over seconds 1000 to 1059, so rows 119 and 118 share 1059 and
        // only the id orders them.
        clock_->set_unix(1000 + i / 2);  // two rows per second: ties broken by id
        ASSERT_TRUE(db::record_audit_log(pool(), "CONFIG", "System", "row " + std::to_string(i)));
    }
    auto page1 = db::get_audit_logs(pool(), std::nullopt, std::nullopt, 50, 0).value();
    // Offset 50 skips rows 119 down to 70, so the second page opens at row 69.
    auto page2 = db::get_audit_logs(pool(), std::nullopt, std::nullopt, 50, 50).value();
    ASSERT_EQ(page1.size(), 50u);
    ASSERT_EQ(page2.size(), 50u);
    EXPECT_EQ(page1.front().details, "row 119");
    EXPECT_EQ(page1[1].details, "row 118");
    EXPECT_EQ(page1.front().created_at, 1059);
    EXPECT_EQ(page2.front().details, "row 69");

    // Both bounds are inclusive: seconds 1010 to 1012 hold rows 20 to 25, which is six rows,
    // newest first.
    auto window = db::get_audit_logs(pool(), 1010, 1012, 100, 0).value();
    ASSERT_EQ(window.size(), 6u);
    EXPECT_EQ(window.front().details, "row 25");
    EXPECT_EQ(window.back().details, "row 20");

    // A negative limit and offset still give all 120 rows.
    EXPECT_EQ(db::get_audit_logs(pool(), std::nullopt, std::nullopt, -1, -5).value().size(), 120u);
}

TEST_F(SettingsTest, AuditDetailsKeepEmptyTextAndNullReadsAbsent) {
    ASSERT_TRUE(db::record_audit_log(pool(), "RESET", "ALL", ""));
    raw().exec("INSERT INTO audit_logs (action, target, details, created_at) VALUES ('X', 'Y', NULL, 5)");
    auto logs = db::get_audit_logs(pool(), std::nullopt, std::nullopt, 10, 0).value();
    ASSERT_EQ(logs.size(), 2u);
    // With the fixture clock at 1700000000, the saved row is newer than the raw one at 5, so it
    // comes first and keeps "" as its details.
    EXPECT_EQ(logs[0].details, std::optional<std::string>(""));
    EXPECT_EQ(json::write_text(logs[0]), R"({"id":1,"action":"RESET","target":"ALL","details":"","created_at":1700000000})");
    // NULL details read as absent and write as JSON null, unlike the empty text.
    EXPECT_EQ(json::write_text(logs[1]), R"({"id":2,"action":"X","target":"Y","details":null,"created_at":5})");
}

TEST_F(SettingsTest, ClearingTheJournalStartsIdsAgain) {
    ASSERT_TRUE(db::record_audit_log(pool(), "CONFIG", "a", "b"));
    ASSERT_TRUE(db::record_audit_log(pool(), "CONFIG", "a", "b"));
    ASSERT_TRUE(db::clear_audit_logs(pool()));
    ASSERT_TRUE(db::record_audit_log(pool(), "CONFIG", "a", "b"));
    auto logs = db::get_audit_logs(pool(), std::nullopt, std::nullopt, 10, 0).value();
    ASSERT_EQ(logs.size(), 1u);
    // The next row after clear_audit_logs takes id 1, so the id counter is reset along with the
    // rows.
    EXPECT_EQ(logs[0].id, 1);
}

TEST_F(SettingsTest, AnUnreadableAuditRowFailsTheWholePage) {
    // 'soon' in created_at is not a number, so the whole page fails with an error naming that
    // column rather than skipping the row.
    raw().exec("INSERT INTO audit_logs (action, target, details, created_at) VALUES ('X', 'Y', 'z', 'soon')");
    auto logs = db::get_audit_logs(pool(), std::nullopt, std::nullopt, 10, 0);
    ASSERT_FALSE(logs);
    EXPECT_NE(logs.error().find("created_at"), std::string::npos);
}

}  // namespace
}  // namespace ovt::testing
