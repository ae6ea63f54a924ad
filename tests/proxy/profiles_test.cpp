#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "fixture.hpp"
#include "platform/clock.hpp"
#include "proxy/profiles.hpp"
#include "store/accounts.hpp"

namespace ovt::proxy_test {
namespace {

using O = std::optional<std::string>;

class ProfileTest : public ProxyTest {
protected:
    std::optional<db::ProxyProfile> stored(const std::string& id) {
        auto p = db::get_proxy_profile(pool(), id);
        EXPECT_TRUE(p) << p.error();
        return p ? *p : std::nullopt;
    }
    std::string raw_password(const std::string& id) {
        SQLite::Database db(db_path().string(), SQLite::OPEN_READONLY);
        SQLite::Statement st(db, "SELECT auth_password FROM proxy_profiles WHERE id = ?");
        st.bind(1, id);
        if (!st.executeStep()) return "<no row>";
        return st.getColumn(0).isNull() ? "<null>" : st.getColumn(0).getString();
    }
    platform::ScopedFakeClock clock_{1'700'000'000};
};

TEST_F(ProfileTest, ChecksRunInOrderBeforeTheStoreOpens) {
    const auto nowhere = dir_ / "missing-folder" / "ovt.db";  // opening it would fail
    struct Case {
        std::string protocol, host;
        std::int64_t port;
        O user, password;
        std::string error;
    };
    const std::vector<Case> cases{
        {"socks4", "h", 1080, {}, {}, "Unsupported proxy protocol."},
        {"ftp", "", 0, {}, {"pw"}, "Unsupported proxy protocol."},
        {"http", "   ", 3128, {}, {}, "Proxy host cannot be empty."},
        {"http", "h", 0, {}, {}, "Proxy port must be between 1 and 65535."},
        {"http", "h", 65536, {}, {}, "Proxy port must be between 1 and 65535."},
        {"http", "h", 3128, {"  "}, {"pw"}, "Proxy username is required when password is provided."},
        {"http", "h", 3128, {}, {"pw"}, "Proxy username is required when password is provided."},
    };
    for (const auto& c : cases) {
        auto saved = save_proxy_profile(nowhere, std::nullopt, "n", c.protocol, c.host, c.port, c.user, c.password);
        ASSERT_FALSE(saved) << c.protocol << " " << c.host;
        EXPECT_EQ(saved.error(), c.error);
    }
    auto opened = save_proxy_profile(nowhere, std::nullopt, "n", "http", "h", 3128, {}, {"  "});
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), db::init_db(nowhere).error());
}

TEST_F(ProfileTest, StoresTheNormalizedProfile) {
    auto id = save_proxy_profile(db_path(), std::nullopt, "  Office  ", " SOCKS5H ", "  10.0.0.9 ", 1, {" bob "},
                                 {" pw "});
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(id->size(), 36u);
    EXPECT_EQ((*id)[14], '4');
    const auto p = stored(*id);
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, (db::ProxyProfile{*id, "Office", "socks5h", "10.0.0.9", 1, O{"bob"}, O{"pw"}, 1'700'000'000}));
    EXPECT_TRUE(raw_password(*id).starts_with("enc:v1:")) << raw_password(*id);

    auto blanks = save_proxy_profile(db_path(), std::string("b"), "", "http", "h", 65535, {"  "}, {"  "});
    ASSERT_TRUE(blanks) << blanks.error();
    EXPECT_EQ(*blanks, "b");
    EXPECT_EQ(stored("b")->auth_username, std::nullopt);
    EXPECT_EQ(raw_password("b"), "<null>");
}

TEST_F(ProfileTest, SavingAgainUpdatesEveryColumnAndKeepsCreatedAt) {
    ASSERT_TRUE(save_proxy_profile(db_path(), std::string("p1"), "A", "http", "a", 3128, {"u"}, {"p"}));
    clock_->advance_seconds(500);
    ASSERT_TRUE(save_proxy_profile(db_path(), std::string("p1"), "B", "https", "b", 8443, {}, {}));
    EXPECT_EQ(*stored("p1"), (db::ProxyProfile{"p1", "B", "https", "b", 8443, {}, {}, 1'700'000'000}));
    auto all = db::list_proxy_profiles(pool());
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 1u);
}

}  // namespace
}  // namespace ovt::proxy_test
