/*
 * Tests reading, writing and deleting AWS profiles in the credentials and config files of a
 * temporary home. list_profiles builds one entry per credentials section and takes the region and
 * single-sign-on settings from the matching config section. When there is no region key it falls
 * back to us-east-1. save_profile, save_profile_reference and delete_profile edit both files while
 * keeping untouched lines as they were. Further tests cover input validation, refusal without
 * half-written files, an interrupted write, symlinks, single-sign-on candidates and reading the
 * result back with the aws command-line tool.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "aws/ini.hpp"
#include "aws/profiles.hpp"
#include "home_fixture.hpp"

namespace ovt::aws_utils {
namespace {

using ovt::testing::read_file;
using ovt::testing::write_file;

class ProfilesTest : public aws::test::FreshHome {
protected:
    // Runs Debian's aws command against the files of the test's home folder.
    std::optional<std::string> aws_cli(const std::string& args) const {
        // env -i starts the tool with an empty environment apart from HOME and the two file paths,
        // so the developer's own AWS settings cannot change the answer. The tool's stderr is
        // merged into the output.
        const std::string cmd = "env -i HOME=" + home.path().string() + " AWS_CONFIG_FILE=" + config().string() +
                                " AWS_SHARED_CREDENTIALS_FILE=" + credentials().string() + " /usr/bin/aws " + args + " 2>&1";
        std::FILE* p = ::popen(cmd.c_str(), "r");
        if (!p) return std::nullopt;
        std::string out;
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        // A nonzero exit gives nullopt. Trailing newlines are stripped so the output compares
        // equal to bare values.
        if (::pclose(p) != 0) return std::nullopt;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
};

TEST_F(ProfilesTest, ListingReadsBothFiles) {
    // Listing with neither file present is an empty success, not an error.
    EXPECT_TRUE(list_profiles()->empty());
    write_file(config(), "[profile sso-only]\nsso_start_url = https://x.awsapps.com/start\n");
    EXPECT_TRUE(list_profiles()->empty()) << "no credentials file: no profiles";

    // A comment, a key before any section, a blank secret, an upper-case key name and an empty
    // [Default] section are all accepted.
    write_file(credentials(),
               "# keys\n"
               "stray = before any section\n"
               "[prod]\naws_access_key_id = AKIAPROD\naws_secret_access_key = prodsecret\n"
               "[half]\naws_access_key_id=AKIAHALF\naws_secret_access_key =   \n"
               "[default]\nAWS_ACCESS_KEY_ID=AKIADEF\naws_secret_access_key=defsecret\naws_session_token=tok\n"
               "[Default]\n");
    // Named profiles use [profile name] and the default uses a bare [default]; [profile Default]
    // has an empty region.
    write_file(config(),
               "[profile prod]\nsso_start_url = https://x.awsapps.com/start\nregion = eu-central-1\n"
               "[default]\nregion = ap-south-1\n"
               "[profile Default]\nregion =\n");
    const auto profiles = list_profiles();
    ASSERT_TRUE(profiles) << profiles.error();
    // There are four profiles in credentials-file order. [default] and [Default] stay separate,
    // and each takes its own config section.
    ASSERT_EQ(profiles->size(), 4u);
    const auto& prod = (*profiles)[0];
    EXPECT_EQ(prod.name, "prod");
    EXPECT_EQ(prod.auth_type, "sso");  // single sign-on wins over a key pair
    EXPECT_EQ(prod.region, "eu-central-1");
    EXPECT_EQ(prod.key, "AKIAPROD");
    EXPECT_EQ(prod.secret, "prodsecret");
    // [half] has a key but a blank secret, so it counts as a plain profile, and with no config
    // section its region falls back to us-east-1.
    EXPECT_EQ((*profiles)[1].auth_type, "profile");
    EXPECT_EQ((*profiles)[1].region, "us-east-1");
    EXPECT_EQ((*profiles)[2].auth_type, "access_key");
    // The key name is matched regardless of case, and the default profile's region comes from the
    // bare [default] config section.
    EXPECT_EQ((*profiles)[2].region, "ap-south-1");
    EXPECT_EQ((*profiles)[2].key, "AKIADEF");
    EXPECT_EQ((*profiles)[2].session_token, "tok");
    // A region key that is present but empty stays empty rather than falling back to us-east-1.
    EXPECT_EQ((*profiles)[3].region, "");  // [profile Default], present but empty

    const auto json = to_json(prod);
    // The JSON lists its fields in the order name, region, key, secret, auth_type.
    EXPECT_EQ(json.dump(), R"({"name":"prod","region":"eu-central-1","key":"AKIAPROD","secret":"prodsecret","auth_type":"sso"})");
}

TEST_F(ProfilesTest, UnreadableFiles) {
    // In the credentials file, a line with neither = nor : is an error, reported with its line
    // number.
    write_file(credentials(), "[ok]\nthis line has no delimiter\n");
    const auto bad = list_profiles();
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("line 2"), std::string::npos) << bad.error();

    write_file(credentials(), "[ok]\naws_access_key_id=A\n");
    // A broken config file does not fail the listing; the profiles lose their config data and get
    // the default region.
    write_file(config(), "garbage without delimiter\n");
    const auto with_bad_config = list_profiles();
    ASSERT_TRUE(with_bad_config);
    EXPECT_EQ((*with_bad_config)[0].region, "us-east-1");
}

TEST_F(ProfilesTest, SavingIntoMissingFiles) {
    // Saving into missing files creates the folder and both files: credentials gets [dev] with
    // key=value lines, and config gets [profile dev].
    ASSERT_TRUE(save_profile("dev", "AKIADEV", "devsecret", std::string("eu-west-1")));
    EXPECT_EQ(read_file(credentials()), "[dev]\naws_access_key_id=AKIADEV\naws_secret_access_key=devsecret\n");
    EXPECT_EQ(read_file(config()), "[profile dev]\nregion=eu-west-1\n");
    struct stat st {};
    ASSERT_EQ(::stat(credentials().c_str(), &st), 0);
    // The credentials file can be read and written by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(aws_dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "a folder made here is private";

    ASSERT_TRUE(save_profile("default", "AKIADEF", "defsecret", std::string("us-west-2")));
    // A later section is appended after one blank line, and the default profile is written as
    // [default] without the profile prefix.
    EXPECT_EQ(read_file(config()), "[profile dev]\nregion=eu-west-1\n\n[default]\nregion=us-west-2\n");

    // Without a region the config file is left alone.
    ASSERT_TRUE(save_profile("ci", "AKIACI", "cisecret", std::nullopt));
    EXPECT_EQ(read_file(config()), "[profile dev]\nregion=eu-west-1\n\n[default]\nregion=us-west-2\n");
    const auto listed = list_profiles();
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 3u);
    // The profile saved without a region is still listed, with the fallback region.
    EXPECT_EQ((*listed)[2].region, "us-east-1");
}

TEST_F(ProfilesTest, SavingWithoutRegionCreatesNoConfig) {
    ASSERT_TRUE(save_profile("dev", "A", "S", std::nullopt));
    EXPECT_FALSE(std::filesystem::exists(config()));
}

TEST_F(ProfilesTest, EditsKeepUntouchedLinesByteForByte) {
    const std::string creds =
        "# managed by hand\r\n"
        "[work]   \r\n"
        "aws_access_key_id   =  AKIAOLD  \r\n"
        "; note about the secret\r\n"
        "aws_secret_access_key: oldsecret\r\n"
        "custom_setting = keep me\r\n"
        "\r\n"
        "[other]\r\n"
        "aws_access_key_id=AKIAOTHER";
    // The credentials file uses CRLF, spaced and colon-style assignments, comments, an unknown key
    // and a header with trailing spaces. It also has no final newline.
    write_file(credentials(), creds);
    // The config holds a nested block under s3 and an sso-session section, and both must survive
    // the edit.
    const std::string cfg =
        "[profile work]\n"
        "region = eu-north-1\n"
        "s3 =\n"
        "  max_concurrent_requests = 10\n"
        "\n"
        "# sessions\n"
        "[sso-session corp]\n"
        "sso_start_url = https://corp.awsapps.com/start\n";
    write_file(config(), cfg);

    ASSERT_TRUE(save_profile("work", "AKIANEW", "newsecret", std::string("eu-west-3")));
    // Only the two key lines are rewritten, normalized to key=value. Every other byte, including
    // CRLF endings and the padded header, is unchanged.
    EXPECT_EQ(read_file(credentials()),
              "# managed by hand\r\n"
              "[work]   \r\n"
              "aws_access_key_id=AKIANEW\r\n"
              "; note about the secret\r\n"
              "aws_secret_access_key=newsecret\r\n"
              "custom_setting = keep me\r\n"
              "\r\n"
              "[other]\r\n"
              "aws_access_key_id=AKIAOTHER");
    EXPECT_EQ(read_file(config()),
              "[profile work]\n"
              "region=eu-west-3\n"
              "s3 =\n"
              "  max_concurrent_requests = 10\n"
              "\n"
              "# sessions\n"
              "[sso-session corp]\n"
              "sso_start_url = https://corp.awsapps.com/start\n");

    ASSERT_TRUE(save_profile("other", "AKIAOTHER", "othersecret", std::nullopt));
    // [other] ended without a newline, so its last line gains a CRLF in the file's own style and
    // the new secret follows with the same ending.
    EXPECT_TRUE(read_file(credentials()).ends_with("[other]\r\naws_access_key_id=AKIAOTHER\r\naws_secret_access_key=othersecret\r\n"));
}

TEST_F(ProfilesTest, ReferencesAndDeletion) {
    write_file(config(),
               "[sso-session corp]\nsso_start_url = https://corp.awsapps.com/start\nsso_region = us-east-1\n\n"
               "[profile dev]\nsso_session = corp\nsso_account_id = 111122223333\nsso_role_name = ReadOnly\n");
    // A reference writes an empty credentials section so that a config-only single-sign-on profile
    // is listed. The given region goes into the config.
    ASSERT_TRUE(save_profile_reference("dev", std::string("eu-west-1")));
    EXPECT_EQ(read_file(credentials()), "[dev]\n");
    const auto listed = list_profiles();
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].auth_type, "sso");
    EXPECT_EQ((*listed)[0].region, "eu-west-1");
    // A second reference adds nothing.
    ASSERT_TRUE(save_profile_reference("dev", std::nullopt));
    EXPECT_EQ(read_file(credentials()), "[dev]\n");

    ASSERT_TRUE(save_profile("keep", "A", "S", std::string("us-east-2")));
    ASSERT_TRUE(delete_profile("dev"));
    // Deleting removes the section's lines but keeps the blank line that separated it from the
    // next section. The config section for dev goes too, with all its keys, while sso-session
    // stays.
    EXPECT_EQ(read_file(credentials()), "\n[keep]\naws_access_key_id=A\naws_secret_access_key=S\n");
    EXPECT_EQ(read_file(config()),
              "[sso-session corp]\nsso_start_url = https://corp.awsapps.com/start\nsso_region = us-east-1\n\n"
              "[profile keep]\nregion=us-east-2\n");
    // Deleting a profile that is not there changes nothing and is no error.
    ASSERT_TRUE(delete_profile("ghost"));
    EXPECT_TRUE(delete_profile("keep"));
    EXPECT_TRUE(list_profiles()->empty());
}

TEST_F(ProfilesTest, RefusesLineBreaksAndControlCharacters) {
    write_file(credentials(), "[a]\naws_access_key_id=A\n");
    // The cases are a newline in the name, a carriage return in the key, a control character in
    // the secret, a newline in the region, and an empty name.
    for (auto [name, key, secret, region] : std::vector<std::tuple<std::string, std::string, std::string, std::string>>{
             {"x\ny", "K", "S", "r"}, {"x", "K\r", "S", "r"}, {"x", "K", "S\x01", "r"}, {"x", "K", "S", "eu\n[evil]"}, {"", "K", "S", "r"}}) {
        const auto r = save_profile(name, key, secret, region);
        EXPECT_FALSE(r) << name;
    }
    // Brackets and a newline in a reference name are refused too.
    EXPECT_FALSE(save_profile_reference("a]\n[b", std::nullopt));
    // Every refused call leaves the files exactly as they were, and none of them creates the
    // config.
    EXPECT_EQ(read_file(credentials()), "[a]\naws_access_key_id=A\n");
    EXPECT_FALSE(std::filesystem::exists(config()));
}

TEST_F(ProfilesTest, UnreadableConfigIsNeverReplaced) {
    write_file(credentials(), "[a]\naws_access_key_id=A\n");
    write_file(config(), "not ini at all\n");
    // The config cannot be parsed, so the save fails without writing anything to credentials
    // either.
    const auto r = save_profile("a", "K2", "S2", std::string("eu-west-1"));
    ASSERT_FALSE(r);
    EXPECT_EQ(read_file(credentials()), "[a]\naws_access_key_id=A\n");  // nothing half-written
    EXPECT_EQ(read_file(config()), "not ini at all\n");
    ASSERT_TRUE(delete_profile("a"));  // config failure ignored
    EXPECT_EQ(read_file(config()), "not ini at all\n");
}

TEST_F(ProfilesTest, CrashWhileWritingLeavesTheOldFile) {
    const std::string old = "[keep]\naws_access_key_id=AKIAKEEP\naws_secret_access_key=keepsecret\n";
    write_file(credentials(), old);
    // The threadsafe style runs the death-test child in a fresh run of the test binary rather than
    // a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            aws::ini::detail::set_write_interrupt_for_tests([] { std::_Exit(7); });
            (void)save_profile("new", std::string(4000, 'K'), std::string(4000, 'S'), std::nullopt);
        },
        ::testing::ExitedWithCode(7), "");
    // The parent still sees the old file byte for byte and one profile, so the interrupted write
    // left the visible file untouched.
    EXPECT_EQ(read_file(credentials()), old);
    const auto listed = list_profiles();
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 1u);
}

TEST_F(ProfilesTest, SymlinkedCredentialsFileIsWrittenThrough) {
    const auto real = write_file(home.path() / "dotfiles" / "aws-credentials", "[a]\naws_access_key_id=A\n");
    std::filesystem::create_directories(aws_dir());
    // The credentials path is a symlink to a file elsewhere in the home folder.
    std::filesystem::create_symlink(real, credentials());
    ASSERT_TRUE(save_profile("b", "B", "SB", std::nullopt));
    // Saving keeps the link in place and appends the new section to its target.
    EXPECT_TRUE(std::filesystem::is_symlink(credentials()));
    EXPECT_EQ(read_file(real), "[a]\naws_access_key_id=A\n\n[b]\naws_access_key_id=B\naws_secret_access_key=SB\n");
}

TEST_F(ProfilesTest, SsoCandidates) {
    // Without a config file the candidate list is an empty success.
    EXPECT_TRUE(list_sso_profile_candidates()->empty());
    // Each section with any of sso_start_url, sso_role_name, sso_account_id or sso_session counts.
    // [profile plain] has none of these and is left out, as is the sso-session section.
    write_file(config(),
               "[sso-session corp]\nsso_start_url = https://corp.awsapps.com/start\n"
               "[profile  dev ]\nsso_role_name = Admin\nregion = eu-west-2\n"
               "[default]\nsso_account_id = 1\n"
               "[profile plain]\nregion = us-west-1\n"
               "[profile   ]\nsso_session = corp\n"
               "[legacy]\nsso_start_url = https://x\n");
    const auto c = list_sso_profile_candidates();
    ASSERT_TRUE(c) << c.error();
    ASSERT_EQ(c->size(), 4u);
    // Names are trimmed, and a section without the profile prefix, such as [legacy], still counts.
    EXPECT_EQ((*c)[0].name, "dev");
    EXPECT_EQ((*c)[0].region, "eu-west-2");
    EXPECT_EQ((*c)[1].name, "default");
    // No region key gives us-east-1.
    EXPECT_EQ((*c)[1].region, "us-east-1");
    EXPECT_EQ((*c)[2].name, "profile");  // "[profile   ]" trims to a name without the prefix
    EXPECT_EQ((*c)[3].name, "legacy");

    // An unclosed header makes the listing fail rather than return partial results.
    write_file(config(), "[broken\n");
    EXPECT_FALSE(list_sso_profile_candidates());
}

// What the program writes, the AWS command-line tools read.
TEST_F(ProfilesTest, AwsCliReadsWhatWasWritten) {
    if (::access("/usr/bin/aws", X_OK) != 0) GTEST_SKIP() << "/usr/bin/aws is not installed";
    // Existing hand-written entries must stay readable after the program's edits.
    write_file(credentials(), "# existing\n[legacy]\naws_access_key_id = AKIALEGACY\naws_secret_access_key = legacysecret\n");
    write_file(config(), "[profile legacy]\nregion = sa-east-1\noutput = json\n");
    // The secret contains /, +, # and ;, which checks that the tool reads them as part of the
    // value and not as the start of a comment.
    ASSERT_TRUE(save_profile("default", "AKIADEFAULT", "def/secret+with#hash;semi", std::string("eu-west-1")));
    ASSERT_TRUE(save_profile("dev", "AKIADEV", "devsecret", std::string("ap-northeast-1")));
    ASSERT_TRUE(save_profile("legacy", "AKIALEGACY2", "legacysecret2", std::string("sa-east-1")));
    ASSERT_TRUE(save_profile_reference("sso-ref", std::string("us-east-2")));

    const auto profiles = aws_cli("configure list-profiles");
    ASSERT_TRUE(profiles);
    // The output is wrapped in newlines so that each name is matched as a whole line.
    for (const char* name : {"default", "dev", "legacy", "sso-ref"})
        EXPECT_NE(("\n" + *profiles + "\n").find(std::string("\n") + name + "\n"), std::string::npos) << *profiles;

    EXPECT_EQ(aws_cli("configure get aws_access_key_id --profile dev"), "AKIADEV");
    EXPECT_EQ(aws_cli("configure get region --profile dev"), "ap-northeast-1");
    EXPECT_EQ(aws_cli("configure get aws_secret_access_key --profile default"), "def/secret+with#hash;semi");
    EXPECT_EQ(aws_cli("configure get region --profile default"), "eu-west-1");
    EXPECT_EQ(aws_cli("configure get aws_access_key_id --profile legacy"), "AKIALEGACY2");
    // The hand-written output key survives the rewrite of the legacy profile.
    EXPECT_EQ(aws_cli("configure get output --profile legacy"), "json");
    EXPECT_EQ(aws_cli("configure get region --profile sso-ref"), "us-east-2");

    ASSERT_TRUE(delete_profile("dev"));
    const auto after = aws_cli("configure list-profiles");
    ASSERT_TRUE(after);
    // After deletion the tool no longer lists dev.
    EXPECT_EQ(("\n" + *after + "\n").find("\ndev\n"), std::string::npos) << *after;
}

}  // namespace
}  // namespace ovt::aws_utils
