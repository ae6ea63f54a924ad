#include <gtest/gtest.h>

#include "env_guard.hpp"
#include "net/endpoints.hpp"
#include "support/temp_dir.hpp"

namespace ovt::net::endpoints {
namespace {

using ovt::testing::TempDir;
using ovt::testing::write_file;

class EndpointsTest : public ::testing::Test {
protected:
    void TearDown() override { clear_overrides(); }
    net::testing::EnvGuard env;
    TempDir dir;
};

TEST_F(EndpointsTest, OverrideThenFileThenBuiltIn) {
    ASSERT_FALSE(builtin_names().empty());
    const std::string name = builtin_names().front();
    auto builtin = resolve(name);
    ASSERT_TRUE(builtin) << builtin.error();
    EXPECT_TRUE(builtin->starts_with("https://"));

    const auto file = write_file(dir / "endpoints.json",
                                 R"({")" + name + R"(": "http://127.0.0.1:1234/", "other": "http://127.0.0.1:9/base//"})");
    env.set("OVT_ENDPOINTS_FILE", file.string());
    EXPECT_EQ(resolve(name).value_or("?"), "http://127.0.0.1:1234");
    EXPECT_EQ(resolve("other").value_or("?"), "http://127.0.0.1:9/base");

    set_override(name, "http://127.0.0.1:5678");
    EXPECT_EQ(resolve(name).value_or("?"), "http://127.0.0.1:5678");
    clear_overrides();
    EXPECT_EQ(resolve(name).value_or("?"), "http://127.0.0.1:1234");

    env.unset("OVT_ENDPOINTS_FILE");
    EXPECT_EQ(resolve(name).value_or("?"), *builtin);
}

TEST_F(EndpointsTest, UnknownNameFails) {
    auto r = resolve("no_such_service");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "unknown endpoint: no_such_service");
    set_override("no_such_service", "http://127.0.0.1:1");
    EXPECT_TRUE(resolve("no_such_service"));
}

TEST_F(EndpointsTest, BrokenFileFailsInsteadOfFallingThrough) {
    const std::string name = builtin_names().front();
    struct Case {
        std::string content;
        std::string error_part;
    };
    const Case cases[] = {
        {"not json", "is not a JSON object"},
        {"[1,2]", "is not a JSON object"},
        {R"({")" + name + R"(": 5})", "gives no http or https address for " + name},
        {R"({")" + name + R"(": "ftp://x"})", "gives no http or https address for " + name},
    };
    for (const auto& c : cases) {
        const auto file = write_file(dir / "endpoints.json", c.content);
        env.set("OVT_ENDPOINTS_FILE", file.string());
        auto r = resolve(name);
        ASSERT_FALSE(r) << c.content;
        EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
    }
    env.set("OVT_ENDPOINTS_FILE", (dir / "missing.json").string());
    auto missing = resolve(name);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("cannot read the endpoints file"), std::string::npos);
}

}  // namespace
}  // namespace ovt::net::endpoints
