#include <gtest/gtest.h>

#include "proxy/proxy_helpers.hpp"

namespace ovt::proxy_helpers {
namespace {

TEST(MaskProxyUrl, KeepsOnlySchemeAndHostPort) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"socks5://alice:s3cret@10.1.2.3:1080/path", "socks5://10.1.2.3:1080"},
        {"  http://proxy.local:3128  ", "http://proxy.local:3128"},
        {"HTTP://Proxy.Local:3128", "HTTP://Proxy.Local:3128"},  // scheme and host as written
        {"http://", "http://***"},
        {"http://user:pw@", "http://***"},
        {"http://user:pw@/path", "http://***"},
        {"", ""},
        {"   ", ""},
        {"user:pw@proxy.local:8080/x", "proxy.local:8080"},
        {"a@b@proxy.local:8080", "proxy.local:8080"},
        {"/only/path", "***"},
        {"http://u:p/w@host:1", "http://host:1"},     // a "/" inside the password
        {"http://host:1?token=abc", "http://host:1"},  // no query
        {"http://host:1#frag", "http://host:1"},
        {"https://[::1]:8443/p", "https://[::1]:8443"},
    };
    for (const auto& [url, masked] : cases) EXPECT_EQ(mask_proxy_url(url), masked) << url;
}

TEST(ProxyMode, NormalizesToThreeModes) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"none", "none"},   {"custom", "custom"}, {"  SYSTEM ", "system"}, {"Custom", "custom"},
        {"direct", "none"}, {"socks", "none"},    {"", "none"},            {"  ", "none"},
    };
    for (const auto& [mode, normalized] : cases) EXPECT_EQ(normalize_proxy_mode(mode), normalized) << mode;
}

TEST(ProxyScheme, LowerCasesTheTextBeforeTheSeparator) {
    EXPECT_EQ(proxy_scheme_from_url(" SOCKS5h://h:1 "), "socks5h");
    EXPECT_EQ(proxy_scheme_from_url("://h"), "");
    EXPECT_EQ(proxy_scheme_from_url("h:1080"), std::nullopt);
    EXPECT_EQ(proxy_scheme_from_url("  "), std::nullopt);
}

TEST(ProxyEndpointDisplay, MasksOnlyForExactCustom) {
    EXPECT_EQ(proxy_endpoint_display("custom", "http://u:p@h:1/x"), "http://h:1");
    EXPECT_EQ(proxy_endpoint_display("Custom", "http://u:p@h:1"), "-");
    EXPECT_EQ(proxy_endpoint_display("custom", "  "), "-");
    EXPECT_EQ(proxy_endpoint_display("system", "http://h:1"), "-");
}

TEST(AwsRegionHint, FirstNonBlankStringMember) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {R"({"region":" eu-central-1 "})", "eu-central-1"},
        {R"({"region":"  ","aws_region":"eu-west-1"})", "eu-west-1"},
        {R"({"region":7,"region_id":"ap-south-1"})", "ap-south-1"},
        {R"({"region":7})", std::nullopt},
        {R"(["region"])", std::nullopt},
        {"region=us-east-1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, hint] : cases) EXPECT_EQ(extract_aws_region_hint(text), hint) << text;
}

TEST(ComposeProxyUrl, HostBracketsAndEncodedUserInfo) {
    using O = std::optional<std::string>;
    EXPECT_EQ(compose_proxy_url_from_parts("http", "::1", 8080, O{}, O{}), "http://[::1]:8080");
    EXPECT_EQ(compose_proxy_url_from_parts("http", "[::1]", 8080, O{}, O{}), "http://[::1]:8080");
    EXPECT_EQ(compose_proxy_url_from_parts("socks5h", "proxy", 1080, O{" bob "}, O{"  "}), "socks5h://bob@proxy:1080");
    EXPECT_EQ(compose_proxy_url_from_parts("http", "proxy", 3128, O{"  "}, O{"pw"}), "http://proxy:3128");
    EXPECT_EQ(compose_proxy_url_from_parts("https", "proxy", 443, O{"a b@c:d"}, O{"Zö-._~!"}),
              "https://a%20b%40c%3Ad:Z%C3%B6-._~%21@proxy:443");
    EXPECT_EQ(compose_proxy_url_from_parts("http", "", -1, O{}, O{}), "http://:-1");
}

TEST(AccountProxyChoice, BlankOrAbsentRunsDirect) {
    EXPECT_EQ(normalize_account_proxy_choice(std::nullopt), "__direct__");
    EXPECT_EQ(normalize_account_proxy_choice(""), "__direct__");
    EXPECT_EQ(normalize_account_proxy_choice("   "), "__direct__");
    EXPECT_EQ(normalize_account_proxy_choice("  prof-1 "), "prof-1");
    EXPECT_EQ(normalize_account_proxy_choice("__global__"), "__global__");
}

}  // namespace
}  // namespace ovt::proxy_helpers
