#include <gtest/gtest.h>

#include "model/masking.hpp"

namespace ovt {
namespace {

using nlohmann::json;

TEST(MaskSecretValue, HidesShortSecretsWhole) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {" \t\u3000", ""},
        {"a", "***"},
        {"abcdefg", "***"},        // 7 characters would otherwise show 5 of them
        {"abcdefghijk", "***"},    // 11
        {"abcdefghijkl", "abc***kl"},
        {"  abcdefghijkl \n", "abc***kl"},  // blanks do not count
        {"密钥一二三四五六七八九十", "密钥一***九十"},
        {"密钥一二三四五六七八九", "***"},
        {"AKIAIOSFODNN7EXAMPLE", "AKI***LE"},
    };
    for (const auto& [secret, masked] : cases) EXPECT_EQ(mask_secret_value(secret), masked) << secret;
}

TEST(SensitiveCredentialKey, Fragments) {
    for (const std::string key : {"client_secret", "Client_Secret", "CLIENTSECRET", "clientSecret", "client-secret",
                                  "api_token", "tokenizer", "Password", "private_key", "credentials_json",
                                  "secret_access_key", "SecretAccessKey", "access_key", "accessKey", "api_key",
                                  "apiKey", "APIKey", "apikey", "consumer_key", "application_key", "key", "KEY2",
                                  "passwd", "pass", "passphrase", "db_pwd", "sshPassphrase"})
        EXPECT_TRUE(is_sensitive_credential_key(key)) << key;
    for (const std::string key : {"region", "endpoint", "tenant_id", "clientId", "accessKeyId", "access_key_id",
                                  "AWS_ACCESS_KEY_ID", "private_key_id", "api-key-id", "monkey", "keyboard_layout",
                                  "bypass", "subscription_id", ""})
        EXPECT_FALSE(is_sensitive_credential_key(key)) << key;
}

TEST(MaskCredentialsValue, WalksTheDocument) {
    const json doc = json::parse(R"({
        "client_secret": "abcdefghijklmnop",
        "api_key": 12345,
        "region": "eu-west-1",
        "nested": {"password": "hunter2hunter2", "user": "ops", "list": ["x", {"token": "t"}]},
        "auth_tokens": ["aaaaaaaaaaaaaaaa", "b"],
        "private": null,
        "port": 443,
        "tls": true
    })");
    const json masked = mask_credentials_value(std::nullopt, doc);
    const json expected = json::parse(R"({
        "client_secret": "abc***op",
        "api_key": "***",
        "region": "eu-west-1",
        "nested": {"password": "hun***r2", "user": "ops", "list": ["x", {"token": "***"}]},
        "auth_tokens": "***",
        "private": "***",
        "port": 443,
        "tls": true
    })");
    EXPECT_EQ(masked, expected);
    EXPECT_EQ(masked.dump(), expected.dump());  // members stay in key order
    EXPECT_EQ(doc["client_secret"], "abcdefghijklmnop");  // the input is untouched
}

TEST(MaskCredentialsValue, StringsWithoutKeyAreMasked) {
    EXPECT_EQ(mask_credentials_value(std::nullopt, json("sk_live_0123456789")), json("sk_***89"));
    EXPECT_EQ(mask_credentials_value(std::nullopt, json::array({"sk_live_0123456789", "short", 3})),
              json::array({"sk_***89", "***", 3}));
    EXPECT_EQ(mask_credentials_value("region", json("us-east-1")), json("us-east-1"));
    EXPECT_EQ(mask_credentials_value("token", json("abcdefghijklmn")), json("abc***mn"));
    EXPECT_EQ(mask_credentials_value(std::nullopt, json(nullptr)), json(nullptr));
}

TEST(SettingValues, ParseBool) {
    for (const std::string yes : {" TRUE\t", "Yes", "On", "1", "enabled", "ENABLED"})
        EXPECT_TRUE(parse_bool_setting(yes)) << yes;
    for (const std::string no : {"0", "y", "enable", "false", "", "  ", "true!", "ｔrue"})
        EXPECT_FALSE(parse_bool_setting(no)) << no;
}

TEST(SettingValues, DefaultApiTls) {
    for (const std::string loopback : {"127.0.0.1", " LocalHost \n", "::1"})
        EXPECT_FALSE(default_api_tls_enabled(loopback)) << loopback;
    for (const std::string other : {"0.0.0.0", "127.0.0.2", "[::1]", "", "  ", "192.168.1.5", "localhost.localdomain"})
        EXPECT_TRUE(default_api_tls_enabled(other)) << other;
}

}  // namespace
}  // namespace ovt
