/*
 * Tests how importable cloud accounts are found in the AWS files of a temporary home and in
 * provider environment variables. It also covers the round trip from masked back to full
 * credentials and the candidate id scheme. DiscoveryTest clears every variable discovery might
 * read, then each test writes files or sets variables and checks the candidates in the order
 * returned. The expected ids lowercase kind, provider, source and name, join them with "_" and
 * turn every other character into "_", so "file:~/.aws/credentials" becomes
 * "file____aws_credentials". Candidates whose lowercased key matches an earlier one are dropped,
 * so the first of two case variants wins.
 */
#include <gtest/gtest.h>

#include "aws/discovery.hpp"
#include "json/record.hpp"
#include "model/masking.hpp"
#include "home_fixture.hpp"

namespace ovt {
namespace {

using ovt::testing::write_file;

// Every variable the discovery tests touch. Clearing them all keeps the developer's own shell
// settings from adding candidates, and the fixture restores their old values after each test.
const std::vector<std::string> kVariables{
    "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AWS_REGION", "AWS_DEFAULT_REGION", "AWS_PROFILE",
    "OVT_AWS_PROFILE", "AZURE_SUBSCRIPTION_ID", "AZURE_TENANT_ID", "AZURE_CLIENT_ID", "AZURE_CLIENT_SECRET",
    "OVT_AZURE_PROFILE", "GOOGLE_APPLICATION_CREDENTIALS", "GOOGLE_SERVICE_ACCOUNT_JSON", "GCP_SERVICE_ACCOUNT_JSON",
    "OVT_GCP_PROFILE", "CLOUDSDK_CONFIG", "ALIBABA_CLOUD_ACCESS_KEY_ID", "ALICLOUD_ACCESS_KEY_ID",
    "ALIBABA_CLOUD_ACCESS_KEY_SECRET", "ALICLOUD_ACCESS_KEY_SECRET", "ALIBABA_CLOUD_REGION_ID", "ALICLOUD_REGION_ID",
    "OVT_ALIBABA_PROFILE", "TENCENTCLOUD_SECRET_ID", "TENCENT_SECRET_ID", "TENCENTCLOUD_SECRET_KEY", "TENCENT_SECRET_KEY",
    "TENCENTCLOUD_REGION", "OVT_TENCENT_PROFILE", "HUAWEICLOUD_ACCESS_KEY", "HWCLOUD_ACCESS_KEY", "HUAWEICLOUD_SECRET_KEY",
    "HWCLOUD_SECRET_KEY", "HUAWEICLOUD_REGION", "HWCLOUD_REGION", "HUAWEICLOUD_PROJECT_ID", "HWCLOUD_PROJECT_ID",
    "OVT_HUAWEI_PROFILE", "DIGITALOCEAN_TOKEN", "OVT_DIGITALOCEAN_PROFILE", "CLOUDFLARE_API_TOKEN", "CLOUDFLARE_ACCOUNT_ID",
    "OVT_CLOUDFLARE_PROFILE"};

class DiscoveryTest : public aws::test::FreshHome {
protected:
    void SetUp() override {
        // The base SetUp must run first so HOME already points at the empty folder before anything
        // else happens.
        FreshHome::SetUp();
        // unset_env goes through the fixture, so each cleared value is recorded and put back in
        // TearDown.
        for (const auto& v : kVariables) unset_env(v);
    }
    // Reduces candidates to their ids so one assertion checks both which candidates exist and
    // their order.
    static std::vector<std::string> ids(const std::vector<CloudImportCandidate>& c) {
        std::vector<std::string> out;
        for (const auto& x : c) out.push_back(x.id);
        return out;
    }
};

TEST_F(DiscoveryTest, NothingConfiguredGivesNothing) { EXPECT_TRUE(discover_importable_cloud_accounts().empty()); }

TEST_F(DiscoveryTest, LocalProfilesAndSingleSignOn) {
    // [Prod] and [prod] differ only in case, so only the first becomes a candidate. [sso-dev] has
    // no keys and [Hidden] has a key without a secret, and neither appears among the
    // credentials-file candidates.
    write_file(credentials(),
               "[Prod]\naws_access_key_id = AKIAPROD1\naws_secret_access_key = s1\n"
               "[prod]\naws_access_key_id = AKIAPROD2\naws_secret_access_key = s2\n"
               "[sso-dev]\n"
               "[Hidden]\naws_access_key_id = AKIAONLY\n");
    // [profile Prod] supplies the region for the Prod keys. sso-dev has an empty region, which
    // falls back to us-east-1. other-sso counts as single sign-on through sso_account_id alone,
    // and the sso-session section yields nothing.
    write_file(config(),
               "[profile Prod]\nregion = eu-west-1\n"
               "[profile sso-dev]\nsso_start_url = https://x.awsapps.com/start\nregion = \n"
               "[profile hidden]\nsso_role_name = Admin\n"
               "[profile other-sso]\nsso_account_id = 1\nregion = ap-south-1\n"
               "[sso-session corp]\nsso_start_url = https://x\n");
    const auto c = discover_importable_cloud_accounts();
    // Credentials-file candidates come before the single-sign-on ones from the config file, each
    // group in file order.
    ASSERT_EQ(ids(c), (std::vector<std::string>{"aws_local_aws_file____aws_credentials_prod",
                                                "aws_local_aws_file____aws_config__sso__sso_dev",
                                                "aws_local_aws_file____aws_config__sso__other_sso"}));
    EXPECT_EQ(c[0].name, "Prod");
    // The credential text is compact JSON with sorted keys, and the region is copied in from the
    // matching config section.
    EXPECT_EQ(c[0].credentials, R"({"auth_type":"access_key","key":"AKIAPROD1","region":"eu-west-1","secret":"s1"})");
    EXPECT_EQ(c[0].region, "eu-west-1");
    EXPECT_EQ(c[0].source, "file:~/.aws/credentials");
    EXPECT_EQ(c[0].import_kind, "aws_local");
    EXPECT_EQ(c[1].credentials, R"({"auth_type":"sso","profile":"sso-dev","region":"us-east-1"})");
    EXPECT_EQ(c[1].source, "file:~/.aws/config (sso)");
    EXPECT_EQ(c[2].credentials, R"({"auth_type":"sso","profile":"other-sso","region":"ap-south-1"})");
    // Serialization order is id, provider, name, credentials, region, source, import_kind, with
    // credentials carried as an escaped JSON string rather than a nested object.
    EXPECT_EQ(json::write_text(c[1]),
              R"J({"id":"aws_local_aws_file____aws_config__sso__sso_dev","provider":"aws","name":"sso-dev",)J"
              R"J("credentials":"{\"auth_type\":\"sso\",\"profile\":\"sso-dev\",\"region\":\"us-east-1\"}",)J"
              R"J("region":"us-east-1","source":"file:~/.aws/config (sso)","import_kind":"aws_local"})J");
}

// The UI sees candidates masked; what it sends back unchanged is imported with the full secrets.
TEST_F(DiscoveryTest, MaskedCandidatesImportWithTheirFullCredentials) {
    // One AWS key pair and one token give two candidates. Both secrets share the digit run
    // 0123456789, so a single search shows that neither leaks into the masked text.
    set_env("AWS_ACCESS_KEY_ID", "AKIAENVIMPORT");
    set_env("AWS_SECRET_ACCESS_KEY", "env-secret-0123456789");
    set_env("DIGITALOCEAN_TOKEN", "dop_v1_0123456789abcdef");
    const auto full = discover_importable_cloud_accounts();
    const auto shown = discover_import_candidates_masked();
    // Masking must keep the same count and order, since the loop below pairs the two lists by
    // index.
    ASSERT_EQ(shown.size(), full.size());
    ASSERT_EQ(shown.size(), 2u);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i].id, full[i].id);
        EXPECT_EQ(shown[i].credentials.find("0123456789"), std::string::npos) << shown[i].credentials;
        // Sending the masked text back under its own provider yields exactly the full credentials
        // that discovery found.
        EXPECT_EQ(resolve_imported_credentials(shown[i].provider, shown[i].credentials), full[i].credentials);
    }
    // An AWS secret on its own is restored when its masked form arrives with an access key id that
    // discovery knows.
    EXPECT_EQ(resolve_imported_aws_secret("AKIAENVIMPORT", mask_secret_value("env-secret-0123456789")),
              "env-secret-0123456789");
    // Edited credentials, another provider or another key are taken as sent.
    EXPECT_EQ(resolve_imported_credentials("azure", shown[1].credentials), shown[1].credentials);
    EXPECT_EQ(resolve_imported_credentials(shown[1].provider, R"({"token":"new"})"), R"({"token":"new"})");
    EXPECT_EQ(resolve_imported_aws_secret("AKIAOTHER", mask_secret_value("env-secret-0123456789")),
              mask_secret_value("env-secret-0123456789"));
}

TEST_F(DiscoveryTest, EnvironmentFamilies) {
    // The file profile dev and the environment keys both produce candidates, because their sources
    // differ and the dedup key includes the source.
    write_file(credentials(), "[dev]\naws_access_key_id=AKIAFILE\naws_secret_access_key=filesecret\n");
    // The padding around the key id is trimmed. AWS_PROFILE only names the environment candidate,
    // and AWS_DEFAULT_REGION gives its region.
    set_env("AWS_ACCESS_KEY_ID", " AKIAENV ");
    set_env("AWS_SECRET_ACCESS_KEY", "envsecret");
    set_env("AWS_PROFILE", "dev");
    set_env("AWS_DEFAULT_REGION", "us-west-2");
    for (auto [k, v] : std::vector<std::pair<std::string, std::string>>{{"AZURE_SUBSCRIPTION_ID", "sub"}, {"AZURE_TENANT_ID", "ten"},
                                                                       {"AZURE_CLIENT_ID", "cid"}, {"AZURE_CLIENT_SECRET", "csec"}})
        set_env(k, v);
    // Names from the two alias families may be mixed, one variable from each, and still form one
    // account. Unset regions fall back to cn-hangzhou, ap-guangzhou and cn-north-4, and a missing
    // project id becomes an empty string.
    set_env("ALICLOUD_ACCESS_KEY_ID", "ali-id");
    set_env("ALIBABA_CLOUD_ACCESS_KEY_SECRET", "ali-secret");
    set_env("TENCENTCLOUD_SECRET_ID", "tid");
    set_env("TENCENT_SECRET_KEY", "tkey");
    set_env("HWCLOUD_ACCESS_KEY", "hak");
    set_env("HUAWEICLOUD_SECRET_KEY", "hsk");
    set_env("DIGITALOCEAN_TOKEN", "dop_v1_token");
    // The profile-name variable is trimmed to give the candidate name.
    set_env("OVT_DIGITALOCEAN_PROFILE", "  droplets  ");
    set_env("CLOUDFLARE_API_TOKEN", "cf-token");  // no account id: no candidate

    const auto c = discover_importable_cloud_accounts();
    // Seven candidates in a fixed order: the file and environment AWS entries, then the AZURE_*,
    // alibaba, tencent, HUAWEICLOUD_* and token families. The Cloudflare token without an account
    // id adds none.
    ASSERT_EQ(c.size(), 7u);
    EXPECT_EQ(c[0].source, "file:~/.aws/credentials");
    EXPECT_EQ(c[1].name, "dev");
    EXPECT_EQ(c[1].source, "env:AWS_ACCESS_KEY_ID");
    EXPECT_EQ(c[1].credentials, R"({"auth_type":"access_key","key":"AKIAENV","region":"us-west-2","secret":"envsecret"})");
    // The expected id matches a source and name that, once lowercased with every other character
    // turned into _, give env_azure__ and azure_env.
    EXPECT_EQ(c[2].id, "cloud_profile_azure_env_azure___azure_env");
    EXPECT_EQ(c[2].credentials, R"({"client_id":"cid","client_secret":"csec","subscription_id":"sub","tenant_id":"ten"})");
    // Without a region the optional is empty, and the JSON form writes null instead of leaving the
    // field out.
    EXPECT_FALSE(c[2].region);
    EXPECT_EQ(json::write_value(c[2])["region"], nullptr);
    EXPECT_EQ(c[3].provider, "alibaba");
    EXPECT_EQ(c[3].credentials, R"({"access_key_id":"ali-id","access_key_secret":"ali-secret","region_id":"cn-hangzhou"})");
    EXPECT_EQ(c[3].region, "cn-hangzhou");
    EXPECT_EQ(c[4].credentials, R"({"region":"ap-guangzhou","secret_id":"tid","secret_key":"tkey"})");
    EXPECT_EQ(c[5].credentials, R"({"access_key":"hak","project_id":"","region":"cn-north-4","secret_key":"hsk"})");
    EXPECT_EQ(c[5].source, "env:HUAWEICLOUD_*");
    EXPECT_EQ(c[6].name, "droplets");
    // For this family the credentials are the bare token, not a JSON object.
    EXPECT_EQ(c[6].credentials, "dop_v1_token");
    EXPECT_EQ(c[6].import_kind, "cloud_profile");
}

TEST_F(DiscoveryTest, BlankValuesCountAsUnset) {
    set_env("AWS_ACCESS_KEY_ID", "AKIA");
    // A whitespace-only secret counts as unset, so the key id alone yields no AWS candidate.
    set_env("AWS_SECRET_ACCESS_KEY", "   ");
    set_env("CLOUDFLARE_API_TOKEN", "t");
    // A value that is not valid text is treated as unset, so the token has no account id to pair
    // with.
    set_env("CLOUDFLARE_ACCOUNT_ID", "\xff\xfe");  // not valid text
    EXPECT_TRUE(discover_importable_cloud_accounts().empty());
    // read_env_trimmed tries the names in order and returns the first one that is not blank. Here
    // the blank secret is skipped and AKIA comes from the second name.
    EXPECT_EQ(read_env_trimmed({"AWS_SECRET_ACCESS_KEY", "AWS_ACCESS_KEY_ID"}), "AKIA");
}

TEST_F(DiscoveryTest, GoogleDocuments) {
    // A credentials file holding a JSON array is not a usable document and gives no candidate.
    const auto array_file = write_file(home.path() / "array.json", "[1, 2]");
    set_env("GOOGLE_APPLICATION_CREDENTIALS", array_file.string());
    // Inline JSON is trimmed before use, and the resulting candidate is named gcp-adc.
    set_env("GCP_SERVICE_ACCOUNT_JSON", R"(  {"type":"service_account"}  )");
    // The default application-credentials file under ~/.config/gcloud is read too, with its
    // surrounding newlines trimmed.
    const auto adc = write_file(home.path() / ".config" / "gcloud" / "application_default_credentials.json",
                                "\n{\"type\":\"authorized_user\"}\n");
    auto c = discover_importable_cloud_accounts();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].source, "env:GCP_SERVICE_ACCOUNT_JSON");
    EXPECT_EQ(c[0].credentials, R"({"type":"service_account"})");
    EXPECT_EQ(c[0].name, "gcp-adc");
    EXPECT_EQ(c[1].source, "file:" + adc.string());
    EXPECT_EQ(c[1].credentials, R"({"type":"authorized_user"})");

    // CLOUDSDK_CONFIG names the gcloud folder; a folder named as a file yields nothing.
    set_env("GOOGLE_APPLICATION_CREDENTIALS", home.path().string());
    unset_env("GCP_SERVICE_ACCOUNT_JSON");
    const auto custom = write_file(home.path() / "gcloud-custom" / "application_default_credentials.json", "{\"a\":1}");
    // The default file written above still exists, yet only the custom one is found, so
    // CLOUDSDK_CONFIG replaces the default folder rather than adding to it.
    set_env("CLOUDSDK_CONFIG", (home.path() / "gcloud-custom").string());
    c = discover_importable_cloud_accounts();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].source, "file:" + custom.string());
}

TEST(ImportCandidates, KeysAndIds) {
    std::vector<CloudImportCandidate> list;
    std::set<std::string> seen;
    // Provider and name are trimmed; the dedup key joins kind, provider, source and name with |
    // after lowercasing.
    push_import_candidate(list, seen, " AWS ", " Prod ", "{}", std::string("r"), "file:~/.aws/credentials", "aws_local");
    // This has the same key after lowercasing, even with FILE: in capitals, so the push is
    // dropped.
    push_import_candidate(list, seen, "aws", "prod", "{}", std::string("r"), "FILE:~/.aws/credentials", "aws_local");
    // A name that trims to nothing adds no candidate.
    push_import_candidate(list, seen, "aws", "   ", "{}", std::nullopt, "x", "aws_local");
    // The non-ASCII é turns into a single _ in the id.
    push_import_candidate(list, seen, "gcp", "café", "{}", std::nullopt, "env:X", "cloud_profile");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_TRUE(seen.contains("aws_local|aws|file:~/.aws/credentials|prod"));
    EXPECT_EQ(list[0].id, "aws_local_aws_file____aws_credentials_prod");
    EXPECT_EQ(list[0].provider, "aws");
    // The stored name keeps its case and only loses its padding.
    EXPECT_EQ(list[0].name, "Prod");
    EXPECT_EQ(list[1].id, "cloud_profile_gcp_env_x_caf_");
}

}  // namespace
}  // namespace ovt
