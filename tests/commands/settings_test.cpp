// Settings commands and the operator role guard: the port, bind host and role checks,
// who may change the role, audited keys, and secrets read masked.
#include "api/bind_host.hpp"
#include "commands/role_guard.hpp"
#include "fixture.hpp"
#include "util/text.hpp"

namespace ovt::commands::test {
namespace {

// The user variables of the environment copy for one test.
class User {
public:
    // Sets SUDO_USER and USER for the object's lifetime; a nullopt leaves that variable unset.
    User(std::optional<std::string> sudo_user, std::optional<std::string> user)
        : sudo_("SUDO_USER", std::move(sudo_user)), user_("USER", std::move(user)) {}

private:
    testing::ScopedEnv sudo_;
    testing::ScopedEnv user_;
};

// SUDO_USER wins when it trims to something non-blank; otherwise USER is used, trimmed, even when
// that leaves an empty string. 'unknown' comes only when both are unset, and a SUDO_USER holding
// the single byte 0xFF falls back to USER.
TEST(RoleGuard, CurrentUserAndRoleReading) {
    struct Case {
        std::optional<std::string> sudo_user, user;
        std::string expected;
    };
    const std::vector<Case> cases{
        {" bob ", "carol", "bob"},
        {"   ", "carol", "carol"},
        {std::nullopt, "  ", ""},
        {std::nullopt, " Dave ", "Dave"},
        {std::string("\xff"), "carol", "carol"},
        {std::nullopt, std::nullopt, "unknown"},
    };
    for (const auto& c : cases) {
        const User user(c.sudo_user, c.user);
        EXPECT_EQ(current_local_username(), c.expected);
    }
    // Roles are trimmed and lowercased; anything but manager, including admin, an empty string or
    // no value, reads as owner.
    for (const auto& [stored, role] : std::vector<std::pair<std::optional<std::string>, std::string>>{
             {" Manager ", "manager"}, {"MANAGER", "manager"}, {"admin", "owner"}, {"", "owner"}, {std::nullopt, "owner"}})
        EXPECT_EQ(normalize_operator_role(stored), role);
    // Splits on commas, trims, drops empty entries, and keeps case, order and entries that differ
    // only in case.
    EXPECT_EQ(parse_role_admin_users(" Alice , ,bob,alice,"), (Names{"Alice", "bob", "alice"}));
    // An empty list makes nobody an admin.
    EXPECT_FALSE(is_role_admin("alice", ""));
    EXPECT_FALSE(is_role_admin("alicé", "ALICÉ"));  // only A to Z fold
}

// With no stored list the current user cannot manage the role; once the list holds the same name
// in other case, the match ignores ASCII case.
TEST_F(CommandsTest, RoleGuardAnswers) {
    const User user(std::nullopt, "ALICE");
    Json guard = ok("get_runtime_role_admin_guard");
    EXPECT_EQ(guard, (Json{{"current_user", "ALICE"}, {"can_manage_runtime_role", false}, {"admin_users", Json::array()}}));
    EXPECT_EQ(members(*host.call_ordered("get_runtime_role_admin_guard")),
              (Names{"current_user", "can_manage_runtime_role", "admin_users"}));

    ASSERT_TRUE(db::save_setting(*pool, "runtime_role_admin_users", " Alice , ,bob,alice"));
    guard = ok("get_runtime_role_admin_guard");
    EXPECT_EQ(guard["admin_users"], (Json{"Alice", "bob", "alice"}));
    EXPECT_EQ(guard["can_manage_runtime_role"], true);

    // The role defaults to owner and is read through normalize_operator_role's rules.
    EXPECT_EQ(ok("get_runtime_operator_role"), "owner");
    ASSERT_TRUE(db::save_setting(*pool, "runtime_operator_role", " Manager "));
    EXPECT_EQ(ok("get_runtime_operator_role"), "manager");
    // Both reads need the store and fail through unreachable.
    EXPECT_FALSE(unreachable.call("get_runtime_operator_role").has_value());
    EXPECT_FALSE(unreachable.call("get_runtime_role_admin_guard").has_value());
}

// The refusal shows the current user lowercased, and a stored entry in capitals matches that user.
TEST_F(CommandsTest, RoleSettingsNeedAMappedAdmin) {
    const User dave(std::nullopt, "Dave");
    // Without a list nobody may change them; the refusal comes before the value check.
    EXPECT_EQ(refused("save_setting", {{"key", "runtime_operator_role"}, {"value", "boss"}}),
              "Only mapped admin users can change role settings. current_user='dave'.");
    EXPECT_EQ(refused("save_setting", {{"key", "runtime_role_admin_users"}, {"value", "dave"}}),
              "Only mapped admin users can change role settings. current_user='dave'.");

    ASSERT_TRUE(db::save_setting(*pool, "runtime_role_admin_users", "DAVE"));
    // Once the user is mapped, the value is checked: only owner or manager, trimmed and lowercased
    // before storing.
    EXPECT_EQ(refused("save_setting", {{"key", "runtime_operator_role"}, {"value", "boss"}}),
              "runtime_operator_role must be 'owner' or 'manager'.");
    EXPECT_EQ(ok("save_setting", {{"key", "runtime_operator_role"}, {"value", " MANAGER "}}), nullptr);
    EXPECT_EQ(setting("runtime_operator_role"), "manager");
    // A list that parses to no names is refused, and the stored list is left as it was.
    EXPECT_EQ(refused("save_setting", {{"key", "runtime_role_admin_users"}, {"value", " , ,"}}),
              "runtime_role_admin_users cannot be empty.");
    EXPECT_EQ(setting("runtime_role_admin_users"), "DAVE");

    // The check reads the stored list: an admin may drop themselves, then is refused.
    EXPECT_EQ(ok("save_setting", {{"key", "runtime_role_admin_users"}, {"value", " Ken , , ALICE,,ken "}}), nullptr);
    // The saved list is normalized: each name is trimmed and lowercased, empty entries are dropped
    // and duplicates are kept.
    EXPECT_EQ(setting("runtime_role_admin_users"), "ken,alice,ken");
    EXPECT_EQ(refused("save_setting", {{"key", "runtime_operator_role"}, {"value", "owner"}}),
              "Only mapped admin users can change role settings. current_user='dave'.");

    // Only the two accepted saves are audited, each with the value as stored.
    std::vector<std::string> rows;
    for (const auto& row : audit("CONFIG")) rows.push_back(row.details.value_or(""));
    EXPECT_EQ(rows, (Names{"Updated runtime_operator_role: manager", "Updated runtime_role_admin_users: ken,alice,ken"}));
}

// Accepted ports are stored in canonical form: ' +080 ' is trimmed and loses its plus and leading
// zero, giving 80.
TEST_F(CommandsTest, ApiPortIsCheckedBeforeTheStoreOpens) {
    for (const auto& [sent, stored] : std::vector<std::pair<std::string, std::string>>{{"443", "443"}, {" +080 ", "80"}, {"65535", "65535"}}) {
        EXPECT_EQ(ok("save_setting", {{"key", "api_port"}, {"value", sent}}), nullptr);
        EXPECT_EQ(setting("api_port"), stored);
    }
    // Zero, signs without digits, a second plus, inner spaces, trailing letters and values above
    // 65535, even one wider than 64 bits, all get the same message. Through unreachable this check
    // comes before any store access, and the stored value stays 65535.
    for (const char* value : {"0", "-1", "+", "", "80a", "8 0", "65536", "++80", "99999999999999999999"}) {
        SCOPED_TRACE(value);
        auto answer = unreachable.call("save_setting", {{"key", "api_port"}, {"value", value}});
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), "api_port must be between 1 and 65535.");
    }
    EXPECT_EQ(setting("api_port"), "65535");
}

TEST_F(CommandsTest, BindHostIsAnAddressOrAHostName) {
    // Hosts are stored trimmed; a bracketed IPv6 literal and an empty value are accepted as they
    // are.
    for (const std::string host : {"127.0.0.1", " ::1 ", "[::1]", "hub.corp.example", ""}) {
        EXPECT_EQ(ok("save_setting", {{"key", "api_bind_host"}, {"value", host}}), nullptr) << host;
        EXPECT_EQ(setting("api_bind_host"), text::trim(host));
    }
    ASSERT_EQ(ok("save_setting", {{"key", "api_bind_host"}, {"value", "localhost"}}), nullptr);
    // Shell characters, an octet above 255, inner spaces and a host:port pair are refused with
    // kBindHostRefusal before the store is touched, and the earlier localhost stays.
    for (const char* host : {"127.0.0.1; rm -rf /", "$(reboot)", "300.1.1.1", "host name", "127.0.0.1:80"}) {
        SCOPED_TRACE(host);
        auto answer = unreachable.call("save_setting", {{"key", "api_bind_host"}, {"value", host}});
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), api::kBindHostRefusal);
    }
    EXPECT_EQ(setting("api_bind_host"), "localhost");
}

// Only some keys are audited, each as 'Updated <key>: <value>' against target System. Token and
// webhook show ***, a proxy URL keeps only scheme, host and port, and key and value are trimmed
// first.
TEST_F(CommandsTest, AuditedKeysAndShownValues) {
    struct Case {
        std::string key, value;
        std::optional<std::string> details;  // none: no audit row
    };
    const std::vector<Case> cases{
        {"api_access_token", "ovt_0123456789abcdef0123456789abcdef", "Updated api_access_token: ***"},
        {"slack_webhook", "https://hooks.slack.example/T0/B0/x", "Updated slack_webhook: ***"},
        {"proxy_url", "http://user:pw@proxy.local:8080/path", "Updated proxy_url: http://proxy.local:8080"},
        {"proxy_mode", "custom", "Updated proxy_mode: custom"},
        {"api_bind_host", "127.0.0.1", "Updated api_bind_host: 127.0.0.1"},
        {"api_tls_enabled", "false", "Updated api_tls_enabled: false"},
        {"policy_cpu_percent", "3.5", "Updated policy_cpu_percent: 3.5"},
        {" policy_days ", " 7 ", "Updated policy_days: 7"},
        {"currency", "EUR", std::nullopt},
        {"api_timeout", "20", std::nullopt},
        {"provider_policies", "{}", std::nullopt},
        {"notification_trigger_mode", "waste_only", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const std::size_t before = audit("CONFIG").size();
        EXPECT_EQ(ok("save_setting", {{"key", c.key}, {"value", c.value}}), nullptr);
        const auto rows = audit("CONFIG");
        if (!c.details) {
            EXPECT_EQ(rows.size(), before);
            continue;
        }
        ASSERT_EQ(rows.size(), before + 1);
        EXPECT_EQ(rows.back().target, "System");
        EXPECT_EQ(rows.back().details, c.details);
    }
    EXPECT_EQ(setting("policy_days"), "7");
    // get_setting does not trim its key and answers an empty string for a key with no value.
    EXPECT_EQ(ok("get_setting", {{"key", " policy_days "}}), "");
    EXPECT_EQ(ok("get_setting", {{"key", "never_saved"}}), "");
}

// Some secrets read masked as their first three characters, ***, and their last two; others are
// returned whole.
TEST_F(CommandsTest, SecretSettingsReadMaskedAndTheMaskKeepsThem) {
    const std::string webhook = "https://hooks.slack.example/T0/B0/secret";
    ok("save_setting", {{"key", "slack_webhook"}, {"value", webhook}});
    ok("save_setting", {{"key", "api_access_token"}, {"value", "ovt_0123456789abcdef0123456789abcdef"}});
    ok("save_setting", {{"key", "proxy_url"}, {"value", "http://user:pw@proxy.local:8080"}});
    ASSERT_TRUE(db::save_setting(*pool, "update_signing_public_key", "-----BEGIN PUBLIC KEY-----"));

    // The webhook ends in 'et', so it reads as htt***et; the key's leading and trailing dashes
    // give ---***--.
    EXPECT_EQ(ok("get_setting", {{"key", "slack_webhook"}}), "htt***et");
    EXPECT_EQ(ok("get_setting", {{"key", "update_signing_public_key"}}), "---***--");
    // Shown whole on purpose: the settings screen shows the token and edits the proxy URL.
    EXPECT_EQ(ok("get_setting", {{"key", "api_access_token"}}), "ovt_0123456789abcdef0123456789abcdef");
    EXPECT_EQ(ok("get_setting", {{"key", "proxy_url"}}), "http://user:pw@proxy.local:8080");

    // Saving the masked form back leaves the stored secret unchanged; any other value replaces it.
    ok("save_setting", {{"key", "slack_webhook"}, {"value", "htt***et"}});
    EXPECT_EQ(setting("slack_webhook"), webhook);
    ok("save_setting", {{"key", "slack_webhook"}, {"value", "https://hooks.slack.example/new"}});
    EXPECT_EQ(setting("slack_webhook"), "https://hooks.slack.example/new");
    // value is a required argument.
    EXPECT_EQ(refused("save_setting", {{"key", "currency"}}),
              "invalid args `value` for command `save_setting`: command save_setting missing required key value");
}

}  // namespace
}  // namespace ovt::commands::test
