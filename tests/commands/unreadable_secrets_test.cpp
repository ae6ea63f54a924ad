// Stored secrets that cannot be opened: one damaged row among good ones in
// each list, a new secret saved over it, and a key that cannot be had.
#include <SQLiteCpp/Database.h>

#include "fixture.hpp"
#include "platform/secret_box.hpp"
#include "store/accounts.hpp"

namespace ovt::commands::test {
namespace {

constexpr const char* kTampered = "enc:v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==";
constexpr const char* kRefused = "The stored secret cannot be opened: it was changed, or it was sealed with another key.";

class UnreadableSecrets : public CommandsTest {
protected:
    void damage(const std::string& table, const std::string& column, const std::string& id) {
        SQLite::Database raw(db_path.string(), SQLite::OPEN_READWRITE);
        raw.exec("UPDATE " + table + " SET " + column + " = '" + kTampered + "' WHERE id = '" + id + "'");
    }
};

TEST_F(UnreadableSecrets, OneDamagedRowIsListedAsUnreadableAmongGoodOnes) {
    const Json account{{"provider", "azure"}, {"name", "good"}, {"credentials", R"({"client_secret":"0123456789abcdef"})"}};
    ok("save_cloud_profile", account);
    Json second = account;
    second["name"] = "damaged";
    const std::string bad = ok("save_cloud_profile", second).get<std::string>();
    damage("cloud_profiles", "credentials", bad);
    const Json accounts = ok("list_cloud_profiles");
    ASSERT_EQ(accounts.size(), 2u);
    EXPECT_EQ(accounts[0]["credentials"], R"({"client_secret":"012***ef"})");
    EXPECT_FALSE(accounts[0].contains("secret_error"));
    EXPECT_EQ(accounts[1]["credentials"], "(unreadable)");
    EXPECT_EQ(accounts[1]["secret_error"], kRefused);

    // Sent back as listed, it is refused; new credentials replace it.
    Json update = second;
    update["id"] = bad;
    update["credentials"] = "(unreadable)";
    EXPECT_EQ(refused("update_cloud_profile", update),
              std::string(kRefused) + " The stored credentials of this account cannot be kept; enter them again.");
    update["credentials"] = R"({"client_secret":"fresh-secret-value"})";
    EXPECT_EQ(ok("update_cloud_profile", update), nullptr);
    EXPECT_EQ(ok("list_cloud_profiles")[1]["credentials"], R"({"client_secret":"fre***ue"})");

    const Json proxy{{"name", "office"}, {"protocol", "http"}, {"host", "proxy.local"}, {"port", 3128},
                     {"authUsername", "alice"}, {"authPassword", "s3cret-password"}};
    ok("save_proxy_profile", proxy);
    const std::string damaged_proxy = ok("save_proxy_profile", proxy).get<std::string>();
    damage("proxy_profiles", "auth_password", damaged_proxy);
    const Json proxies = ok("list_proxy_profiles");
    ASSERT_EQ(proxies.size(), 2u);
    for (const auto& p : proxies) {
        EXPECT_EQ(p["has_auth_password"], true);
        EXPECT_EQ(p.contains("secret_error"), p["id"] == damaged_proxy) << p.dump();
    }
    Json again = proxy;
    again["id"] = damaged_proxy;
    again["authPassword"] = nullptr;
    EXPECT_EQ(refused("save_proxy_profile", again),
              std::string(kRefused) + " The stored password of this proxy profile cannot be kept; enter it again.");
    again["authPassword"] = "new-password";
    EXPECT_EQ(ok("save_proxy_profile", again), damaged_proxy);
    EXPECT_EQ((*db::get_proxy_profile(*pool, damaged_proxy))->auth_password, "new-password");

    Json channel{{"id", "c1"}, {"name", "ops"}, {"method", "slack"}, {"config", R"({"webhook_url":"https://hooks.example/x"})"},
                 {"is_active", true}};
    ok("save_notification_channel", Json{{"channel", channel}});
    channel["id"] = "c2";
    ok("save_notification_channel", Json{{"channel", channel}});
    damage("notification_channels", "config", "c1");
    const Json channels = ok("list_notification_channels");
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_EQ(channels[0]["config"], "(unreadable)");
    EXPECT_EQ(channels[0]["secret_error"], kRefused);
    EXPECT_EQ(channels[1]["config"], R"({"webhook_url":"https://hooks.example/x"})");
    channel["id"] = "c1";
    channel["config"] = "(unreadable)";
    EXPECT_FALSE(call("save_notification_channel", Json{{"channel", channel}}).has_value());
    channel["config"] = R"({"webhook_url":"https://hooks.example/new"})";
    EXPECT_EQ(ok("save_notification_channel", Json{{"channel", channel}}), nullptr);
    for (const auto& c : ok("list_notification_channels")) {
        if (c["id"] == "c1") {
            EXPECT_EQ(c["config"], R"({"webhook_url":"https://hooks.example/new"})");
        }
    }
}

// A key store that cannot give its key, as when the Secret Service holding
// it is away.
class AwayKeyStore final : public platform::KeyStore {
public:
    Result<platform::SecretKey> key() override { return fail("Stored secrets cannot be opened or saved: the key is away."); }
};

TEST_F(UnreadableSecrets, AKeyThatCannotBeHadIsLoggedOnceAndNamedInEveryRow) {
    ok("save_cloud_profile", Json{{"provider", "azure"}, {"name", "a"}, {"credentials", R"({"k":"v"})"}});
    ok("save_cloud_profile", Json{{"provider", "gcp"}, {"name", "b"}, {"credentials", "plain-older-token"}});
    {
        SQLite::Database raw(db_path.string(), SQLite::OPEN_READWRITE);
        raw.exec("UPDATE cloud_profiles SET credentials = 'plain-older-token' WHERE name = 'b'");
    }
    platform::SecretBox::set_global_key_store(std::make_shared<AwayKeyStore>());
    const Json first = ok("list_cloud_profiles");
    const Json second = ok("list_cloud_profiles");
    const std::string saved = refused("save_cloud_profile", Json{{"provider", "x"}, {"name", "c"}, {"credentials", "y"}});
    platform::SecretBox::set_global_key_store(platform::KeyStore::in_memory());

    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0]["secret_error"], "Stored secrets cannot be opened or saved: the key is away.");
    EXPECT_EQ(first[1]["credentials"], "pla***en") << "an older plain value needs no key";
    EXPECT_EQ(second, first);
    EXPECT_EQ(saved, "Stored secrets cannot be opened or saved: the key is away.");
    EXPECT_EQ(log_lines("secret key unavailable: "),
              Names{"secret key unavailable: Stored secrets cannot be opened or saved: the key is away."});
}

}  // namespace
}  // namespace ovt::commands::test
