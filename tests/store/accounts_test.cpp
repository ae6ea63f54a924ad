#include <gtest/gtest.h>

#include "store/accounts.hpp"
#include "store/policies.hpp"
#include "store_fixture.hpp"

namespace ovt::testing {
namespace {

using AccountsTest = StoreTest;

constexpr const char* kCredentials = R"({"access_key_id":"AKIAEXAMPLE","secret_access_key":"wJalrXUtnFEMI"})";

TEST_F(AccountsTest, CredentialsAreSealedAtRestAndReadBackOpened) {
    const std::string id = db::save_cloud_profile(pool(), "aws", "Prod", kCredentials, 30, std::nullopt, "__global__").value();
    EXPECT_EQ(id.size(), 36u);
    const std::string stored = raw_text("SELECT credentials FROM cloud_profiles");
    EXPECT_TRUE(stored.starts_with("enc:v1:"));
    EXPECT_EQ(stored.find("AKIAEXAMPLE"), std::string::npos);
    EXPECT_EQ(stored.find("wJalr"), std::string::npos);

    auto profiles = db::list_cloud_profiles(pool()).value();
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(profiles[0], (db::CloudProfile{id, "aws", "Prod", kCredentials, 1'700'000'000, 30, std::nullopt,
                                             "__global__"}));
    EXPECT_EQ(db::get_cloud_profile(pool(), id).value(), profiles[0]);
    EXPECT_EQ(db::get_cloud_profile(pool(), "nope").value(), std::nullopt);

    // A plain value from an older store still reads.
    raw().exec(std::string("UPDATE cloud_profiles SET credentials = '") + kCredentials + "'");
    EXPECT_EQ(db::list_cloud_profiles(pool()).value()[0].credentials, kCredentials);

}

constexpr const char* kTampered = "enc:v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==";
constexpr const char* kRefused = "The stored secret cannot be opened: it was changed, or it was sealed with another key.";

// One secret that cannot be opened marks its own row only: the lists go on
// with the others, a single read fails unless asked to mark, and a new secret
// saved over it reads again.
TEST_F(AccountsTest, AnUnreadableSecretMarksOnlyItsOwnRow) {
    const std::string good = db::save_cloud_profile(pool(), "azure", "Good", kCredentials, 30, std::nullopt, std::nullopt).value();
    const std::string bad = db::save_cloud_profile(pool(), "gcp", "Bad", kCredentials, 30, std::nullopt, std::nullopt).value();
    raw().exec(std::string("UPDATE cloud_profiles SET credentials = '") + kTampered + "' WHERE id = '" + bad + "'");

    auto profiles = db::list_cloud_profiles(pool());
    ASSERT_TRUE(profiles) << profiles.error();
    ASSERT_EQ(profiles->size(), 2u);
    EXPECT_EQ((*profiles)[0].credentials, kCredentials);
    EXPECT_EQ((*profiles)[0].secret_error, std::nullopt);
    EXPECT_EQ((*profiles)[1].name, "Bad");
    EXPECT_EQ((*profiles)[1].credentials, "");
    EXPECT_EQ((*profiles)[1].secret_error, kRefused);
    EXPECT_EQ(db::get_cloud_profile(pool(), bad).error(), kRefused);
    EXPECT_EQ(db::get_cloud_profile(pool(), bad, db::UnreadableSecret::mark).value()->secret_error, kRefused);
    EXPECT_EQ(db::get_cloud_profile(pool(), good).value()->credentials, kCredentials);

    ASSERT_TRUE(db::update_cloud_profile(pool(), bad, "gcp", "Bad", "{\"fresh\":1}", 30, std::nullopt, std::nullopt));
    EXPECT_EQ(db::get_cloud_profile(pool(), bad).value()->credentials, "{\"fresh\":1}");

    ASSERT_TRUE(db::save_proxy_profile(pool(), std::string("p1"), "One", "http", "a.local", 1, "u", std::string("pw-one")));
    ASSERT_TRUE(db::save_proxy_profile(pool(), std::string("p2"), "Two", "http", "b.local", 2, "u", std::string("pw-two")));
    raw().exec(std::string("UPDATE proxy_profiles SET auth_password = '") + kTampered + "' WHERE id = 'p1'");
    auto proxies = db::list_proxy_profiles(pool());
    ASSERT_TRUE(proxies) << proxies.error();
    ASSERT_EQ(proxies->size(), 2u);
    for (const auto& p : *proxies) {
        EXPECT_EQ(p.auth_password, p.id == "p1" ? std::nullopt : std::optional<std::string>("pw-two"));
        EXPECT_EQ(p.secret_error, p.id == "p1" ? std::optional<std::string>(kRefused) : std::nullopt);
    }
    EXPECT_FALSE(db::get_proxy_profile(pool(), "p1"));

    models::NotificationChannel channel{"c1", "Ops", "slack", R"({"webhook_url":"https://hooks.example/x"})", true};
    ASSERT_TRUE(db::save_notification_channel(pool(), channel));
    channel.id = "c2";
    ASSERT_TRUE(db::save_notification_channel(pool(), channel));
    raw().exec(std::string("UPDATE notification_channels SET config = '") + kTampered + "' WHERE id = 'c2'");
    auto channels = db::list_notification_channels(pool());
    ASSERT_TRUE(channels) << channels.error();
    ASSERT_EQ(channels->size(), 2u);
    EXPECT_EQ((*channels)[0].config, channel.config);
    EXPECT_EQ((*channels)[1].config, "");
    EXPECT_EQ((*channels)[1].secret_error, kRefused);
}

TEST_F(AccountsTest, UpdateKeepsCreationTimeAndDeleteAnswersTheName) {
    const std::string a = db::save_cloud_profile(pool(), "aws", "A", "{}", std::nullopt, std::nullopt, std::nullopt).value();
    clock_->advance_seconds(10);
    const std::string b = db::save_cloud_profile(pool(), "gcp", "B", "{}", std::nullopt, std::nullopt, std::nullopt).value();
    ASSERT_TRUE(db::update_cloud_profile(pool(), a, "azure", "A2", R"({"k":"v"})", 5, R"({"cpu_percent":1})", "p1"));
    ASSERT_TRUE(db::update_cloud_profile(pool(), "missing", "x", "x", "{}", std::nullopt, std::nullopt, std::nullopt));
    auto profiles = db::list_cloud_profiles(pool()).value();
    ASSERT_EQ(profiles.size(), 2u);
    EXPECT_EQ(profiles[0], (db::CloudProfile{a, "azure", "A2", R"({"k":"v"})", 1'700'000'000, 5,
                                             R"({"cpu_percent":1})", "p1"}));
    EXPECT_EQ(profiles[1].id, b);

    EXPECT_EQ(db::delete_cloud_profile(pool(), a).value(), "A2");
    EXPECT_EQ(db::delete_cloud_profile(pool(), a).value(), "Unknown Account");
    EXPECT_EQ(db::list_cloud_profiles(pool()).value().size(), 1u);
}

TEST_F(AccountsTest, ProxyProfilesKeepTheirFirstSaveTimeAndSealThePassword) {
    EXPECT_EQ(db::get_proxy_profile(pool(), "none").value(), std::nullopt);
    ASSERT_EQ(db::save_proxy_profile(pool(), std::string("p1"), "One", "http", "proxy.local", 3128, "user",
                                     std::string("hunter2secret"))
                  .value(),
              "p1");
    clock_->advance_seconds(60);
    const std::string p2 =
        db::save_proxy_profile(pool(), std::nullopt, "Two", "socks5", "s.local", 1080, std::nullopt, std::nullopt).value();
    EXPECT_EQ(p2.size(), 36u);
    clock_->advance_seconds(60);
    ASSERT_TRUE(db::save_proxy_profile(pool(), std::string("p1"), "One again", "https", "proxy2.local", 8443, "user",
                                       std::string("hunter2secret")));

    const std::string stored = raw_text("SELECT auth_password FROM proxy_profiles WHERE id = 'p1'");
    EXPECT_TRUE(stored.starts_with("enc:v1:"));
    EXPECT_EQ(stored.find("hunter2"), std::string::npos);

    auto list = db::list_proxy_profiles(pool()).value();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, p2);  // newest first: p1 kept its first time
    EXPECT_EQ(list[1], (db::ProxyProfile{"p1", "One again", "https", "proxy2.local", 8443, "user", "hunter2secret",
                                         1'700'000'000}));
    EXPECT_EQ(list[0].auth_password, std::nullopt);

    raw().exec("UPDATE proxy_profiles SET auth_password = 'plain' WHERE id = 'p1'");
    EXPECT_EQ(db::get_proxy_profile(pool(), "p1").value()->auth_password, "plain");
}

TEST_F(AccountsTest, DeletingAProxyClearsOnlyItsReferences) {
    ASSERT_TRUE(db::save_proxy_profile(pool(), std::string("gone"), "G", "http", "h", 1, std::nullopt, std::nullopt));
    const std::string a = db::save_cloud_profile(pool(), "aws", "A", "{}", std::nullopt, std::nullopt, "gone").value();
    const std::string b = db::save_cloud_profile(pool(), "aws", "B", "{}", std::nullopt, std::nullopt, "other").value();
    ASSERT_TRUE(db::save_notification_channel(pool(), {"c1", "C1", "slack", "{}", true, "gone", std::nullopt, std::nullopt, std::nullopt}));
    ASSERT_TRUE(db::save_notification_channel(pool(), {"c2", "C2", "slack", "{}", true, "__global__", std::nullopt, std::nullopt, std::nullopt}));

    ASSERT_TRUE(db::delete_proxy_profile(pool(), "gone"));
    EXPECT_EQ(db::get_proxy_profile(pool(), "gone").value(), std::nullopt);
    EXPECT_EQ(db::get_cloud_profile(pool(), a).value()->proxy_profile_id, std::nullopt);
    EXPECT_EQ(db::get_cloud_profile(pool(), b).value()->proxy_profile_id, "other");
    auto channels = db::list_notification_channels(pool()).value();
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_EQ(channels[0].proxy_profile_id, std::nullopt);
    EXPECT_EQ(channels[1].proxy_profile_id, "__global__");
}

TEST_F(AccountsTest, AFailedProxyDeleteChangesNothing) {
    ASSERT_TRUE(db::save_proxy_profile(pool(), std::string("p"), "P", "http", "h", 1, std::nullopt, std::nullopt));
    const std::string a = db::save_cloud_profile(pool(), "aws", "A", "{}", std::nullopt, std::nullopt, "p").value();
    raw().exec("CREATE TRIGGER refuse BEFORE UPDATE ON notification_channels BEGIN SELECT RAISE(ABORT, 'refused'); END");
    ASSERT_TRUE(db::save_notification_channel(pool(), {"c", "C", "slack", "{}", true, "p", std::nullopt, std::nullopt, std::nullopt}));
    auto deleted = db::delete_proxy_profile(pool(), "p");
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error(), "refused");
    EXPECT_NE(db::get_proxy_profile(pool(), "p").value(), std::nullopt);
    EXPECT_EQ(db::get_cloud_profile(pool(), a).value()->proxy_profile_id, "p");
}

TEST_F(AccountsTest, ChannelsSealTheirConfigurationAndKeepAbsentThresholds) {
    const models::NotificationChannel full{"c1", "Ops", "webhook", R"({"url":"https://hooks.example/T0KEN"})", false,
                                           "p1", "threshold", 12.5, 3};
    const models::NotificationChannel bare{"c2", "Mail", "email", R"({"to":"a@b.c"})", true, std::nullopt,
                                           std::nullopt, std::nullopt, std::nullopt};
    ASSERT_TRUE(db::save_notification_channel(pool(), full));
    ASSERT_TRUE(db::save_notification_channel(pool(), bare));
    EXPECT_EQ(raw_text("SELECT config FROM notification_channels WHERE id = 'c1'").find("T0KEN"), std::string::npos);
    EXPECT_EQ(db::list_notification_channels(pool()).value(), (std::vector<models::NotificationChannel>{full, bare}));

    auto replaced = bare;
    replaced.name = "Mail 2";
    ASSERT_TRUE(db::save_notification_channel(pool(), replaced));
    ASSERT_TRUE(db::delete_notification_channel(pool(), "c1"));
    EXPECT_EQ(db::list_notification_channels(pool()).value(), std::vector<models::NotificationChannel>{replaced});

    raw().exec("UPDATE notification_channels SET config = '{\"plain\":true}'");
    EXPECT_EQ(db::list_notification_channels(pool()).value()[0].config, R"({"plain":true})");
}

TEST_F(AccountsTest, PoliciesListByPriorityAndSkipUnreadableConditions) {
    auto defaults = db::list_policies(pool()).value();
    ASSERT_EQ(defaults.size(), 2u);
    EXPECT_EQ(defaults[0].name, "Orphaned EBS Volumes");
    EXPECT_EQ(defaults[1].name, "Aggressive Idle EC2 Check");
    EXPECT_EQ(defaults[1].conditions.size(), 2u);

    models::Policy mine{"mine", "Mine", std::nullopt, "all", {{"cpu", ">", 90.0, std::nullopt}}, "OR", true, 15};
    ASSERT_TRUE(db::save_policy(pool(), mine));
    mine.priority = 30;
    ASSERT_TRUE(db::save_policy(pool(), mine));
    raw().exec("INSERT INTO policies (id, name, target_type, conditions, logic, is_active, priority) "
               "VALUES ('broken', 'Broken', 'all', 'not json', 'AND', 1, 99)");
    auto listed = db::list_policies(pool()).value();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0], mine);
    EXPECT_EQ(listed[1].priority, 20);

    ASSERT_TRUE(db::delete_policy(pool(), "mine"));
    EXPECT_EQ(db::list_policies(pool()).value().size(), 2u);
}

}  // namespace
}  // namespace ovt::testing
