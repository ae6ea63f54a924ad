// Scan rule switches and custom policies through their commands.
#include "fixture.hpp"
#include "store/accounts.hpp"

namespace ovt::commands::test {
namespace {

// Linear search of a rules listing by id. It returns a null Json when no row has that id, so a
// missing rule fails the comparison it feeds.
Json rule(const Json& rows, std::string_view id) {
    for (const auto& row : rows)
        if (row["id"] == id) return row;
    return nullptr;
}

// Provider names are matched exactly: aws_local gets the same catalogue as aws, while AWS gets an
// empty one.
TEST_F(CommandsTest, ProviderAndAccountRuleConfigs) {
    const Json aws = ok("get_provider_rules_config", {{"provider", "aws"}});
    ASSERT_FALSE(aws.empty());
    EXPECT_EQ(ok("get_provider_rules_config", {{"provider", "aws_local"}}), aws);
    EXPECT_TRUE(ok("get_provider_rules_config", {{"provider", "AWS"}}).empty());
    // call_ordered keeps the command's own key order, so this pins the field order of each row.
    EXPECT_EQ(members(host.call_ordered("get_provider_rules_config", {{"provider", "aws"}})->at(0)),
              (Names{"description", "enabled", "id", "name", "params"}));

    // Returns the new account id used by the calls below.
    const std::string account =
        *db::save_cloud_profile(*pool, "azure", "a", "{}", std::nullopt, std::nullopt, std::nullopt);
    const Json fresh = ok("get_account_rules_config", {{"accountId", account}});
    ASSERT_FALSE(fresh.empty());
    const std::string rule_id = fresh[0]["id"];
    // Default params come back as a JSON string, not an object.
    const Json defaults = fresh[0]["params"];
    EXPECT_TRUE(defaults.is_string());
    for (const auto& row : fresh) EXPECT_EQ(row["enabled"], true);

    // Switching a rule off without params keeps its default params and its other fields.
    EXPECT_EQ(ok("update_account_rule_config", {{"accountId", account}, {"ruleId", rule_id}, {"enabled", false}}), nullptr);
    EXPECT_EQ(rule(ok("get_account_rules_config", {{"accountId", account}}), rule_id),
              (Json{{"description", fresh[0]["description"]}, {"enabled", false}, {"id", rule_id},
                    {"name", fresh[0]["name"]}, {"params", defaults}}));
    // params are stored as the string sent and read back unchanged.
    ok("update_account_rule_config",
       {{"accountId", account}, {"ruleId", rule_id}, {"enabled", true}, {"params", R"({"cpu":1})"}});
    const Json updated = rule(ok("get_account_rules_config", {{"accountId", account}}), rule_id);
    EXPECT_EQ(updated["enabled"], true);
    EXPECT_EQ(updated["params"], R"({"cpu":1})");
    // The provider catalogue is the same whatever an account switched off.
    EXPECT_EQ(ok("get_provider_rules_config", {{"provider", "azure"}}).size(), fresh.size());

    // An aws_local: id is accepted by both commands with no saved profile behind it, whereas the
    // plain unknown id below is refused on read.
    ok("update_account_rule_config",
       {{"accountId", "aws_local:nobody"}, {"ruleId", "aws_ebs_unattached"}, {"enabled", false}, {"params", nullptr}});
    EXPECT_EQ(rule(ok("get_account_rules_config", {{"accountId", "aws_local:nobody"}}), "aws_ebs_unattached")["enabled"],
              false);
    EXPECT_EQ(refused("get_account_rules_config", {{"accountId", "no-such-account"}}), "Account not found");
    // Updating an unknown account with params that are not JSON still succeeds.
    EXPECT_EQ(ok("update_account_rule_config", {{"accountId", "ghost"}, {"ruleId", "nothing"}, {"enabled", true}, {"params", "not json"}}),
              nullptr);
    // enabled must be a JSON boolean; a string is refused at argument parsing.
    EXPECT_TRUE(refused("update_account_rule_config", {{"accountId", "a"}, {"ruleId", "r"}, {"enabled", "yes"}})
                    .starts_with("invalid args `enabled` "));
    EXPECT_EQ(audit_count(), 0u);
}

TEST_F(CommandsTest, PoliciesAreStoredAsSent) {
    const Json builtin = ok("list_policies");
    // Two built-in policies exist before anything is saved.
    ASSERT_EQ(builtin.size(), 2u);
    EXPECT_EQ(members(host.call_ordered("list_policies")->at(0)),
              (Names{"id", "name", "description", "target_type", "conditions", "logic", "is_active", "priority"}));

    Json policy{{"id", "p1"},
                {"name", "idle disks"},
                {"target_type", "disk"},
                {"conditions", Json::array({{{"metric", "cpu"}, {"operator", "<"}, {"value", 1.5}}})},
                {"logic", "AND"},
                {"is_active", true},
                {"priority", 100}};
    // Fields left out come back null: description here, and unit inside each condition.
    EXPECT_EQ(ok("save_policy_cmd", {{"policy", policy}}), nullptr);
    // The saved policy lists first.
    Json listed = ok("list_policies").at(0);
    EXPECT_EQ(listed["description"], nullptr);
    EXPECT_EQ(listed["conditions"][0]["unit"], nullptr);

    // Saving under the same id replaces the row, so the count reaches three only once; an empty
    // name is accepted.
    policy["name"] = "";
    policy["priority"] = 200;
    policy["description"] = "second";
    ok("save_policy_cmd", {{"policy", policy}});
    listed = ok("list_policies");
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0]["name"], "");
    EXPECT_EQ(listed[0]["description"], "second");

    // logic is required in a policy.
    policy.erase("logic");
    EXPECT_TRUE(refused("save_policy_cmd", {{"policy", policy}}).starts_with("invalid args `policy` "));
    // Deleting an unknown id is not an error.
    EXPECT_EQ(ok("delete_policy_cmd", {{"id", "nothing"}}), nullptr);
    // Deletes the built-ins too.
    for (const auto& p : ok("list_policies")) ok("delete_policy_cmd", {{"id", p["id"]}});
    // The seed puts the two built-ins back under new ids at the next opening.
    const Json reseeded = ok("list_policies");
    ASSERT_EQ(reseeded.size(), 2u);
    // The reseeded built-ins do not reuse the ids listed at the start.
    EXPECT_NE(reseeded[0]["id"], builtin[0]["id"]);
    EXPECT_EQ(audit_count(), 0u);
}

}  // namespace
}  // namespace ovt::commands::test
