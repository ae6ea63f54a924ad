// Notification channel commands: normalisation before the store, upsert by
// id, deletion, and masked secrets sent back.
#include "fixture.hpp"
#include "store/accounts.hpp"

namespace ovt::commands::test {
namespace {

// Wraps a channel under the channel key, with members in extra overriding the defaults; a null
// extra, as {} gives in a Case, is skipped by the is_object check.
Json channel(std::string id, std::string method, Json extra = Json::object()) {
    Json c{{"id", std::move(id)},
           {"name", "ops"},
           {"method", std::move(method)},
           {"config", R"({"url":"https://hooks.example/x","token":"bot-token-0123456789"})"},
           {"is_active", true}};
    if (extra.is_object()) c.update(extra);
    return {{"channel", c}};
}

// Each case saves a channel under id c0, c1 and so on, then checks the entry at that position in
// the listing.
TEST_F(CommandsTest, ChannelsAreNormalisedWhenSaved) {
    struct Case {
        std::string method;
        Json extra;
        std::string method_stored;
        Json trigger, min_savings, min_findings;
    };
    // Methods are trimmed and lowercased, custom stored as webhook; inherit, empty or null trigger
    // modes become scan_complete and " Waste_Found " becomes waste_only; zero thresholds are
    // listed as null, positive ones kept.
    const std::vector<Case> cases{
        {" Custom ", {}, "webhook", "scan_complete", nullptr, nullptr},
        {"SLACK", {{"trigger_mode", "inherit"}}, "slack", "scan_complete", nullptr, nullptr},
        {"email", {{"trigger_mode", ""}, {"min_savings", 0.0}, {"min_findings", 0}}, "email", "scan_complete", nullptr,
         nullptr},
        {"Teams", {{"trigger_mode", " Waste_Found "}, {"min_savings", 12.5}, {"min_findings", 3}}, "teams",
         "waste_only", 12.5, 3},
        {"telegram", {{"proxy_profile_id", "__direct__"}, {"trigger_mode", nullptr}}, "telegram", "scan_complete",
         nullptr, nullptr},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.method);
        EXPECT_EQ(ok("save_notification_channel", channel("c" + std::to_string(i), c.method, c.extra)), nullptr);
        const Json listed = ok("list_notification_channels").at(i);
        EXPECT_EQ(listed["method"], c.method_stored);
        EXPECT_EQ(listed["trigger_mode"], c.trigger);
        EXPECT_EQ(listed["min_savings"], c.min_savings);
        EXPECT_EQ(listed["min_findings"], c.min_findings);
        // Config text is stored and listed as given, secrets included.
        EXPECT_EQ(listed["config"], R"({"url":"https://hooks.example/x","token":"bot-token-0123456789"})");
    }
    EXPECT_EQ(members(host.call_ordered("list_notification_channels")->at(0)),
              (Names{"id", "name", "method", "config", "is_active", "proxy_profile_id", "trigger_mode", "min_savings",
                     "min_findings"}));
    // Saving a channel writes no audit row.
    EXPECT_EQ(audit_count(), 0u);
}

// Validation errors come from the unreachable host, showing the checks run before the store would
// be opened.
TEST_F(CommandsTest, RefusedChannelsLeaveTheStoreUnopened) {
    struct Case {
        Json args;
        std::string error;
    };
    const std::vector<Case> cases{
        {channel("a", "fax"), "unsupported notification method."},
        {channel("a", "slack", {{"trigger_mode", "daily"}}), "channel trigger_mode must be scan_complete or waste_only."},
        {channel("a", "slack", {{"min_savings", -1}}), "channel min_savings must be >= 0."},
        {channel("a", "slack", {{"min_findings", -1}}), "channel min_findings must be >= 0."},
    };
    for (const auto& c : cases) {
        auto answer = unreachable.call("save_notification_channel", c.args);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), c.error);
    }
    // A fractional min_findings and a missing is_active fail earlier, while decoding the channel
    // argument.
    Json fraction = channel("a", "slack", {{"min_findings", 2.5}});
    EXPECT_TRUE(refused("save_notification_channel", fraction)
                    .starts_with("invalid args `channel` for command `save_notification_channel`: "));
    Json inactive = channel("a", "slack");
    inactive["channel"].erase("is_active");
    EXPECT_TRUE(refused("save_notification_channel", inactive)
                    .starts_with("invalid args `channel` for command `save_notification_channel`: "));
    EXPECT_TRUE(ok("list_notification_channels").empty());
    // The refused calls did not create the missing folder.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

// A second save with id one replaces name, method and active flag in place rather than adding a
// row.
TEST_F(CommandsTest, ChannelsUpsertByIdAndDelete) {
    ok("save_notification_channel", channel("one", "slack"));
    ok("save_notification_channel", channel("one", "webhook", {{"name", "second"}, {"is_active", false}}));
    ok("save_notification_channel", channel("two", "slack"));
    Json listed = ok("list_notification_channels");
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["name"], "second");
    EXPECT_EQ(listed[0]["is_active"], false);
    // Deleting an unknown id succeeds without error.
    EXPECT_EQ(ok("delete_notification_channel", {{"id", "nobody"}}), nullptr);
    EXPECT_EQ(ok("delete_notification_channel", {{"id", "one"}}), nullptr);
    listed = ok("list_notification_channels");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["id"], "two");
    // The test command is only checked for registration; sending is not exercised.
    EXPECT_TRUE(host.dispatcher.is_registered("test_notification_channel"));
}

// A token masked as "bot***89" is matched back to the stored one, while the changed url is taken
// as sent.
TEST_F(CommandsTest, MaskedChannelSecretsSentBackKeepTheStoredOnes) {
    ok("save_notification_channel", channel("one", "telegram"));
    Json masked = channel("one", "telegram");
    masked["channel"]["config"] = R"({"url":"https://hooks.example/y","token":"bot***89"})";
    ok("save_notification_channel", masked);
    const auto stored = db::list_notification_channels(*pool);
    ASSERT_TRUE(stored && stored->size() == 1);
    EXPECT_EQ(Json::parse(stored->front().config),
              (Json{{"url", "https://hooks.example/y"}, {"token", "bot-token-0123456789"}}));
}

}  // namespace
}  // namespace ovt::commands::test
