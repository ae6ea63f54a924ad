#include <gtest/gtest.h>

#include "aws/profiles.hpp"
#include "shell_fixture.hpp"

namespace ovt::testing {
namespace {

class AwsProfileCommandsTest : public ShellTest {
protected:
    void SetUp() override { std::filesystem::remove_all(aws_utils::aws_folder()); }
    void TearDown() override { std::filesystem::remove_all(aws_utils::aws_folder()); }
};

TEST_F(AwsProfileCommandsTest, ProfilesAreSavedListedWithMaskedSecretsAndDeleted) {
    EXPECT_EQ(call("list_aws_profiles").value(), nlohmann::ordered_json::array());

    EXPECT_EQ(call("save_aws_profile", {{"name", "dev"}, {"key", "AKIAEXAMPLE"}}).error(),
              "invalid args `secret` for command `save_aws_profile`: command save_aws_profile missing required key secret");
    EXPECT_FALSE(std::filesystem::exists(aws_utils::credentials_path()));

    const std::string secret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
    ASSERT_EQ(call("save_aws_profile", {{"name", "dev"}, {"key", "AKIAEXAMPLE"}, {"secret", secret}, {"region", nullptr}})
                  .value(),
              nullptr);
    auto listed = call("list_aws_profiles");
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    const auto& row = (*listed)[0];
    EXPECT_EQ(row["name"], "dev");
    EXPECT_EQ(row["key"], "AKIAEXAMPLE");
    EXPECT_EQ(row["secret"], "wJa***EY");
    EXPECT_EQ(row["auth_type"], "access_key");
    EXPECT_EQ(json::dump_compact(*listed).find(secret), std::string::npos);

    ASSERT_EQ(call("delete_aws_profile", {{"name", "dev"}}).value(), nullptr);
    EXPECT_EQ(call("list_aws_profiles").value(), nlohmann::ordered_json::array());
}

}  // namespace
}  // namespace ovt::testing
