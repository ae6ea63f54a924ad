/*
 * Tests per-account scan rule settings. Each account gets its provider's rule catalogue with
 * default values, and the account's saved overrides are merged over them. Rules come back as JSON
 * objects whose params field is JSON text, kept as stored. Account ids come from
 * save_cloud_profile, while local profiles use a key starting with "aws_local:".
 */
#include <gtest/gtest.h>

#include "store/accounts.hpp"
#include "store/rules.hpp"
#include "store_fixture.hpp"

namespace ovt::testing {
namespace {

using RulesTest = StoreTest;

// Returns the first rule with that id, or nullptr.
const nlohmann::json* rule(const std::vector<nlohmann::json>& rules, const std::string& id) {
    for (const auto& r : rules)
        if (r["id"] == id) return &r;
    return nullptr;
}

// The Azure catalogue has 14 rules, all enabled by default. The dump lists keys alphabetically.
TEST_F(RulesTest, AnAccountWithoutOverridesGetsEveryRuleOfItsProvider) {
    const std::string id = db::save_cloud_profile(pool(), "azure", "Az", "{}", std::nullopt, std::nullopt, std::nullopt).value();
    auto rules = db::get_account_rules_config(pool(), id).value();
    ASSERT_EQ(rules.size(), 14u);
    EXPECT_EQ(rules.front().dump(),
              R"({"description":"Check for stopped or low-usage VMs.","enabled":true,"id":"azure_vm_idle","name":"Idle Virtual Machines","params":"{\"cpu_threshold\": 5.0}"})");
    // A rule without parameters reports "{}".
    EXPECT_EQ(rules[1]["params"], "{}");
}

// Overrides are stored for one account and one rule each.
TEST_F(RulesTest, OverridesMergeOverTheCatalogue) {
    const std::string id = db::save_cloud_profile(pool(), "aws", "A", "{}", std::nullopt, std::nullopt, std::nullopt).value();
    ASSERT_TRUE(db::update_account_rule_config(pool(), id, "aws_ebs_unattached", false, std::nullopt));
    ASSERT_TRUE(db::update_account_rule_config(pool(), id, "aws_snapshot_old", true, std::string(R"({ "days":90 })")));
    // An override for another account must not affect this one.
    ASSERT_TRUE(db::update_account_rule_config(pool(), "someone-else", "aws_ec2_idle", false, std::nullopt));

    auto rules = db::get_account_rules_config(pool(), id).value();
    ASSERT_EQ(rules.size(), 18u);
    EXPECT_EQ((*rule(rules, "aws_ebs_unattached"))["enabled"], false);
    EXPECT_EQ((*rule(rules, "aws_ebs_unattached"))["params"], "{}");
    // Override parameters are returned exactly as saved, spacing included.
    EXPECT_EQ((*rule(rules, "aws_snapshot_old"))["params"], R"({ "days":90 })");
    EXPECT_EQ((*rule(rules, "aws_ec2_idle"))["enabled"], true);
    EXPECT_EQ((*rule(rules, "aws_ec2_idle"))["params"], R"({"cpu_threshold": 2.0})");

    // Saving again replaces the override; NULL parameters fall back to the defaults.
    ASSERT_TRUE(db::update_account_rule_config(pool(), id, "aws_snapshot_old", false, std::nullopt));
    rules = db::get_account_rules_config(pool(), id).value();
    EXPECT_EQ((*rule(rules, "aws_snapshot_old"))["params"], R"({"days": 30})");
    EXPECT_EQ((*rule(rules, "aws_snapshot_old"))["enabled"], false);
    // Saving again replaces the stored row rather than adding a second one.
    EXPECT_EQ(raw_int("SELECT COUNT(*) FROM account_scan_config WHERE rule_id = 'aws_snapshot_old'"), 1);
}

// The whole "aws_local:dev" key is the account, so the dev override does not reach prod. Both keys
// get the 18 AWS rules.
TEST_F(RulesTest, LocalProfilesReadTheAwsRulesUnderTheirFullKey) {
    ASSERT_TRUE(db::update_account_rule_config(pool(), "aws_local:dev", "aws_nat_idle", false, std::nullopt));
    auto rules = db::get_account_rules_config(pool(), "aws_local:dev").value();
    ASSERT_EQ(rules.size(), 18u);
    EXPECT_EQ((*rule(rules, "aws_nat_idle"))["enabled"], false);
    // The prod profile still shows the default, enabled.
    EXPECT_EQ((*rule(db::get_account_rules_config(pool(), "aws_local:prod").value(), "aws_nat_idle"))["enabled"], true);
}

// A bare "aws_local" and a misspelled prefix both count as unknown accounts. Provider names are
// matched case-sensitively: "AWS" has no catalogue and gives an empty list, not an error.
TEST_F(RulesTest, UnknownAccountsAndProvidersWithoutRules) {
    for (const char* key : {"nope", "aws_local", "aws_loca:x"}) {
        auto rules = db::get_account_rules_config(pool(), key);
        ASSERT_FALSE(rules) << key;
        EXPECT_EQ(rules.error(), "Account not found");
    }
    const std::string id = db::save_cloud_profile(pool(), "AWS", "Upper", "{}", std::nullopt, std::nullopt, std::nullopt).value();
    EXPECT_TRUE(db::get_account_rules_config(pool(), id).value().empty());
}

// The provider list returns only the catalogue defaults. An unknown provider gives an empty list
// rather than an error.
TEST_F(RulesTest, ProviderListShowsTheDefaults) {
    auto rules = db::get_provider_rules_config(pool(), "aws_local").value();
    ASSERT_EQ(rules.size(), 18u);
    EXPECT_EQ(rules[0]["id"], "aws_ec2_idle");
    EXPECT_EQ(rules[0]["params"], R"({"cpu_threshold": 2.0})");
    EXPECT_EQ(db::get_provider_rules_config(pool(), "s3compatible").value().size(), 4u);
    EXPECT_TRUE(db::get_provider_rules_config(pool(), "nowhere").value().empty());
}

}  // namespace
}  // namespace ovt::testing
