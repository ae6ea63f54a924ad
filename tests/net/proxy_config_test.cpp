#include <gtest/gtest.h>

#include "env_guard.hpp"
#include "net/proxy_config.hpp"

namespace ovt::net {
namespace {

const char* const kProxyVars[] = {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY",
                                  "http_proxy", "https_proxy", "all_proxy", "no_proxy"};

TEST(ProxyRouteFromEnvironment, PrecedenceOfTheVariables) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> vars;
        ProxyRoute expected;
    };
    const Case cases[] = {
        {{}, {}},
        {{{"HTTPS_PROXY", "http://s:1"}, {"https_proxy", "http://lower:1"}}, {"", "http://s:1", ""}},
        {{{"https_proxy", "http://lower:1"}}, {"", "http://lower:1", ""}},
        {{{"HTTP_PROXY", "p:8080"}}, {"http://p:8080", "", ""}},
        {{{"ALL_PROXY", "socks5h://a:1"}, {"HTTP_PROXY", "http://h:2"}}, {"http://h:2", "socks5h://a:1", ""}},
        {{{"all_proxy", "socks5://a:1"}}, {"socks5://a:1", "socks5://a:1", ""}},
        {{{"HTTPS_PROXY", ""}, {"https_proxy", "http://lower:1"}}, {"", "http://lower:1", ""}},
        {{{"NO_PROXY", "localhost,.internal"}, {"no_proxy", "x"}}, {"", "", "localhost,.internal"}},
        {{{"no_proxy", "*"}}, {"", "", "*"}},
    };
    for (const auto& c : cases) {
        testing::EnvGuard env;
        for (const char* v : kProxyVars) env.unset(v);
        for (const auto& [k, v] : c.vars) env.set(k, v);
        auto route = resolve_proxy_route(ProxySetting::from_environment());
        ASSERT_TRUE(route) << route.error();
        EXPECT_EQ(route->http, c.expected.http);
        EXPECT_EQ(route->https, c.expected.https);
        EXPECT_EQ(route->no_proxy, c.expected.no_proxy);
    }
}

TEST(ProxyRouteFromEnvironment, ExplicitSettingsIgnoreTheEnvironment) {
    testing::EnvGuard env;
    env.set("HTTPS_PROXY", "http://env:1").set("HTTP_PROXY", "http://env:1").set("NO_PROXY", "*");
    auto none = resolve_proxy_route(ProxySetting::none());
    ASSERT_TRUE(none);
    EXPECT_EQ(none->http + none->https + none->no_proxy, "");
    auto via = resolve_proxy_route(ProxySetting::via(" socks5://u:p@127.0.0.1:1080 ", "example.org"));
    ASSERT_TRUE(via);
    EXPECT_EQ(via->http, "socks5://u:p@127.0.0.1:1080");
    EXPECT_EQ(via->https, "socks5://u:p@127.0.0.1:1080");
    EXPECT_EQ(via->no_proxy, "example.org");
}

TEST(ProxyRouteFromEnvironment, UnusableAddressNamesTheVariableButNoSecret) {
    testing::EnvGuard env;
    for (const char* v : kProxyVars) env.unset(v);
    env.set("https_proxy", "ftp://user:topsecret@h:1");
    auto route = resolve_proxy_route(ProxySetting::from_environment());
    ASSERT_FALSE(route);
    EXPECT_EQ(route.error(), "invalid proxy address: unsupported proxy scheme in https_proxy");
    for (const std::string& bad : std::vector<std::string>{"http://", "http://h:0", "http://h:99999", "http://h:x", "http://[::1"})
        EXPECT_FALSE(normalize_proxy_url(bad)) << bad;
    EXPECT_EQ(normalize_proxy_url("http://[::1]:3128").value_or(""), "http://[::1]:3128");
}

TEST(ProxyMask, KeepsSchemeHostAndPortOnly) {
    EXPECT_EQ(mask_proxy_url("http://user:pw@proxy.local:3128/path?x"), "http://proxy.local:3128");
    EXPECT_EQ(mask_proxy_url("proxy.local:3128"), "proxy.local:3128");
    EXPECT_EQ(mask_proxy_url("SOCKS5H://p@h"), "SOCKS5H://h");
    EXPECT_EQ(mask_proxy_url("gopher://user:pw@h"), "gopher://h");
}

}  // namespace
}  // namespace ovt::net
