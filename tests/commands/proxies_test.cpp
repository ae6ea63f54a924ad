// Proxy profile commands: checks before the store, the stored password kept,
// references cleared on delete, and the global setting applied again.
#include <set>

#include "fixture.hpp"
#include "platform/env.hpp"
#include "proxy/proxy_runtime.hpp"
#include "store/accounts.hpp"

namespace ovt::commands::test {
namespace {

// Base arguments for a new profile (null id) with padded name and host. A non-object extra is
// ignored.
Json profile(Json extra = Json::object()) {
    Json p{{"id", nullptr}, {"name", " office "}, {"protocol", "http"}, {"host", " proxy.local "}, {"port", 3128}};
    if (extra.is_object()) p.update(extra);
    return p;
}

TEST_F(CommandsTest, ProxyProfileChecks) {
    struct Case {
        Json extra;
        std::string error;  // empty: accepted
    };
    // Protocols are trimmed and lowercased, and ftp and socks4 are refused. Ports 1 and 65535 are
    // the accepted bounds. A password needs a non-blank username, while a whitespace-only password
    // alone is accepted.
    const std::vector<Case> cases{
        {{{"protocol", " SOCKS5H "}}, ""},
        {{{"protocol", "ftp"}}, "Unsupported proxy protocol."},
        {{{"protocol", "socks4"}}, "Unsupported proxy protocol."},
        {{{"host", "  "}}, "Proxy host cannot be empty."},
        {{{"port", 1}}, ""},
        {{{"port", 65535}}, ""},
        {{{"port", 0}}, "Proxy port must be between 1 and 65535."},
        {{{"port", -1}}, "Proxy port must be between 1 and 65535."},
        {{{"port", 65536}}, "Proxy port must be between 1 and 65535."},
        {{{"authPassword", "pw"}}, "Proxy username is required when password is provided."},
        {{{"authUsername", " "}, {"authPassword", "pw"}}, "Proxy username is required when password is provided."},
        {{{"authPassword", "   "}}, ""},
    };
    // Accepted cases must return the new id as a string. Refused ones are sent to the unreachable
    // host, proving validation runs before the store.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra.dump());
        if (c.error.empty()) {
            EXPECT_TRUE(ok("save_proxy_profile", profile(c.extra)).is_string());
        } else {
            // Refused before the store is opened.
            auto answer = unreachable.call("save_proxy_profile", profile(c.extra));
            ASSERT_FALSE(answer.has_value());
            EXPECT_EQ(answer.error(), c.error);
        }
    }
    // A fractional port fails argument parsing rather than the range check.
    EXPECT_TRUE(refused("save_proxy_profile", profile({{"port", 8080.5}}))
                    .starts_with("invalid args `port` for command `save_proxy_profile`: "));

    // The four accepted cases are the only stored profiles. Each has a trimmed name and host, and
    // none has auth, since the blank password case saved none.
    const Json listed = ok("list_proxy_profiles");
    ASSERT_EQ(listed.size(), 4u);
    std::set<std::string> protocols;
    for (const auto& p : listed) {
        protocols.insert(p["protocol"].get<std::string>());
        EXPECT_EQ(p["host"], "proxy.local");
        EXPECT_EQ(p["name"], "office");
        EXPECT_EQ(p["has_auth_password"], false);
        EXPECT_EQ(p["auth_username"], nullptr);
    }
    // " SOCKS5H " was stored as "socks5h".
    EXPECT_EQ(protocols, (std::set<std::string>{"http", "socks5h"}));
    EXPECT_EQ(members(host.call_ordered("list_proxy_profiles")->at(0)),
              (Names{"id", "name", "protocol", "host", "port", "auth_username", "has_auth_password", "created_at"}));
}

TEST_F(CommandsTest, SavingAgainKeepsTheStoredPasswordWhileTheUserStays) {
    const std::string id =
        ok("save_proxy_profile", profile({{"authUsername", "alice"}, {"authPassword", "s3cret-password"}}))
            .get<std::string>();
    // Reads the raw stored password, bypassing the listing, which only reports has_auth_password.
    auto stored_password = [&] { return (*db::get_proxy_profile(*pool, id))->auth_password; };
    const Json first = ok("list_proxy_profiles").at(0);
    EXPECT_EQ(first["has_auth_password"], true);
    // The password text never appears in the listing output.
    EXPECT_FALSE(contains(host.call("list_proxy_profiles")->dump(), "s3cret"));

    struct Step {
        Json extra;
        std::optional<std::string> password;
    };
    // Each step builds on the state the previous one left. An omitted, blank or masked password
    // keeps the stored one, a new value replaces it, and saving without a username clears it.
    const std::vector<Step> steps{
        {{{"authUsername", "alice"}}, "s3cret-password"},
        {{{"authUsername", "alice"}, {"authPassword", " "}}, "s3cret-password"},
        {{{"authUsername", "alice"}, {"authPassword", "s3c***rd"}}, "s3cret-password"},  // the masked form
        {{{"authUsername", "alice"}, {"authPassword", "changed-password"}}, "changed-password"},
        {{{"name", "renamed"}}, std::nullopt},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.extra.dump());
        Json args = profile(step.extra);
        args["id"] = id;
        EXPECT_EQ(ok("save_proxy_profile", args), id);
        EXPECT_EQ(stored_password(), step.password);
    }
    const Json last = ok("list_proxy_profiles").at(0);
    EXPECT_EQ(last["has_auth_password"], false);
    // Re-saving keeps the original created_at.
    EXPECT_EQ(last["created_at"], first["created_at"]);

    // An id that names no profile creates one under exactly that id.
    EXPECT_EQ(ok("save_proxy_profile", profile({{"id", " chosen "}, {"authUsername", "bob"}})), " chosen ");
    // No password was given, so none is stored.
    EXPECT_EQ((*db::get_proxy_profile(*pool, " chosen "))->auth_password, std::nullopt);
}

TEST_F(CommandsTest, DeletingAProfileClearsItsReferences) {
    const std::string id = ok("save_proxy_profile", profile()).get<std::string>();
    // Links a cloud profile and a notification channel to the proxy, so deletion has references to
    // clear.
    ASSERT_TRUE(db::save_cloud_profile(*pool, "azure", "a", "{}", std::nullopt, std::nullopt, id));
    ASSERT_TRUE(db::save_notification_channel(*pool, {"c1", "ops", "slack", "{}", true, id, std::nullopt,
                                                      std::nullopt, std::nullopt}));
    // Deleting an unknown id still returns null.
    EXPECT_EQ(ok("delete_proxy_profile", {{"id", "nobody"}}), nullptr);
    EXPECT_EQ(ok("delete_proxy_profile", {{"id", id}}), nullptr);
    EXPECT_TRUE(ok("list_proxy_profiles").empty());
    EXPECT_EQ(db::list_cloud_profiles(*pool)->front().proxy_profile_id, std::nullopt);
    EXPECT_EQ(db::list_notification_channels(*pool)->front().proxy_profile_id, std::nullopt);
    // Proxy commands write no audit rows.
    EXPECT_EQ(audit_count(), 0u);
}

// Puts the eight proxy variables of the environment copy back after a test.
class ProxyEnvRestore {
public:
    // Takes the snapshot on construction, before the test changes any variable.
    ProxyEnvRestore() : saved_(proxy_runtime::capture_proxy_env()) {}
    ~ProxyEnvRestore() {
        // Index i pairs each snapshot value with the variable of the same position in
        // kProxyEnvVariables. Variables absent at capture are unset rather than set to empty.
        for (std::size_t i = 0; i < saved_.values.size(); ++i) {
            if (saved_.values[i]) platform::env::set(proxy_runtime::kProxyEnvVariables[i], *saved_.values[i]);
            else platform::env::unset(proxy_runtime::kProxyEnvVariables[i]);
        }
    }

private:
    proxy_runtime::ProxyEnvSnapshot saved_;
};

TEST_F(CommandsTest, ApplyProxySettingsWritesTheStoredGlobalRoute) {
    const ProxyEnvRestore restore;
    // A stale variable that should be removed when no mode is stored, leaving the system proxy
    // environment.
    platform::env::set("HTTP_PROXY", "http://stale:1");
    EXPECT_EQ(ok("apply_proxy_settings"), nullptr);  // never saved: every variable removed
    EXPECT_EQ(proxy_runtime::capture_proxy_env(), proxy_runtime::system_proxy_env());

    ASSERT_TRUE(db::save_setting(*pool, "proxy_mode", "custom"));
    // The stored URL is trimmed and written to both uppercase and lowercase variables. Custom mode
    // leaves NO_PROXY unset.
    ASSERT_TRUE(db::save_setting(*pool, "proxy_url", " http://u:p@proxy.local:8080 "));
    EXPECT_EQ(ok("apply_proxy_settings"), nullptr);
    EXPECT_EQ(platform::env::get("HTTPS_PROXY"), "http://u:p@proxy.local:8080");
    EXPECT_EQ(platform::env::get("all_proxy"), "http://u:p@proxy.local:8080");
    EXPECT_EQ(platform::env::get("NO_PROXY"), std::nullopt);

    // Mode "none" removes the proxy variables and sets no_proxy to "*".
    ASSERT_TRUE(db::save_setting(*pool, "proxy_mode", "none"));
    EXPECT_EQ(ok("apply_proxy_settings"), nullptr);
    EXPECT_EQ(platform::env::get("HTTPS_PROXY"), std::nullopt);
    EXPECT_EQ(platform::env::get("no_proxy"), "*");

    // The mode is taken exactly as stored: "Custom" is the system default.
    ASSERT_TRUE(db::save_setting(*pool, "proxy_mode", "Custom"));
    EXPECT_EQ(ok("apply_proxy_settings"), nullptr);
    EXPECT_EQ(proxy_runtime::capture_proxy_env(), proxy_runtime::system_proxy_env());
    // An unknown command name is refused with this message.
    EXPECT_EQ(refused("nothing_such"), "Command nothing_such not found");
}

}  // namespace
}  // namespace ovt::commands::test
