/*
 * Drives the AWS profile shell commands through ShellTest's call(). save_aws_profile writes a
 * profile, list_aws_profiles returns it with the secret masked, and delete_aws_profile removes it.
 * The AWS folder is removed before and after each test so every test starts with no profiles. The
 * second test also checks the folder's permissions. When the AWS command-line tool is installed,
 * it then reads the secret back with that tool.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "aws/profiles.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"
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

    // Without secret the command fails naming the missing key, and no credentials file is written.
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
    // Worked mask: the first three characters "wJa", then "***", then the last two "EY".
    EXPECT_EQ(row["secret"], "wJa***EY");
    EXPECT_EQ(row["auth_type"], "access_key");
    // The raw secret appears nowhere in the serialized list.
    EXPECT_EQ(json::dump_compact(*listed).find(secret), std::string::npos);

    ASSERT_EQ(call("delete_aws_profile", {{"name", "dev"}}).value(), nullptr);
    EXPECT_EQ(call("list_aws_profiles").value(), nlohmann::ordered_json::array());
}

// The masked secret the list shows, sent back, keeps the stored one: the AWS
// command-line tools still read the real secret afterwards.
TEST_F(AwsProfileCommandsTest, TheMaskedSecretSentBackKeepsTheStoredOne) {
    const std::string secret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
    ASSERT_TRUE(call("save_aws_profile", {{"name", "dev"}, {"key", "AKIAEXAMPLE"}, {"secret", secret}, {"region", "eu-west-1"}}));
    struct stat st {};
    ASSERT_EQ(::stat(aws_utils::aws_folder().c_str(), &st), 0);
    // Only the owner may read, write or enter the folder.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const auto listed = call("list_aws_profiles").value();
    const std::string masked = listed[0]["secret"].get<std::string>();
    EXPECT_EQ(masked, "wJa***EY");
    // Sending the mask back with a new key keeps the stored secret but takes the new key.
    ASSERT_TRUE(call("save_aws_profile", {{"name", "dev"}, {"key", "AKIAOTHER"}, {"secret", masked}, {"region", "eu-west-2"}}));
    // Returns an empty profile when the name is not found.
    auto stored = [](std::string_view name) {
        const auto profiles = aws_utils::list_profiles();
        for (const auto& p : profiles.value_or(std::vector<aws_utils::AwsProfile>{}))
            if (p.name == name) return p;
        return aws_utils::AwsProfile{};
    };
    EXPECT_EQ(stored("dev").secret, secret);
    EXPECT_EQ(stored("dev").key, "AKIAOTHER");

    // A new secret still replaces it.
    const std::string fresh = "newSecretValue/0123456789abcdefghijklmnop";
    ASSERT_TRUE(call("save_aws_profile", {{"name", "ci"}, {"key", "AKIACI"}, {"secret", fresh}, {"region", nullptr}}));
    // ci's own mask would be "new***op"; dev's mask "wJa***EY" is not it, so it is stored as a
    // literal secret.
    ASSERT_TRUE(call("save_aws_profile", {{"name", "ci"}, {"key", "AKIACI"}, {"secret", "wJa***EY"}, {"region", nullptr}}));
    EXPECT_EQ(stored("ci").secret, "wJa***EY") << "only its own masked form stands for a secret";

    // The rest needs the AWS command-line tool at that path.
    if (::access("/usr/bin/aws", X_OK) != 0) GTEST_SKIP() << "/usr/bin/aws is not installed";
    const auto home = platform::env::get("HOME").value_or("");
    platform::ProcessOptions opts;
    opts.deadline = std::chrono::seconds(60);
    // Only HOME and PATH are passed, so the tool reads the profile from the test's home folder.
    opts.environment = std::map<std::string, std::string>{{"HOME", home}, {"PATH", "/usr/bin:/bin"}};
    auto got = platform::run_process({"/usr/bin/aws", "configure", "get", "aws_secret_access_key", "--profile", "dev"}, opts);
    ASSERT_TRUE(got) << got.error();
    // The tool prints the real secret followed by a newline.
    EXPECT_EQ(got->stdout_text, secret + "\n");
}

}  // namespace
}  // namespace ovt::testing
