#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "env_guard.hpp"
#include "fakes/http_server.hpp"
#include "fakes/ports.hpp"
#include "fakes/proxy_peer.hpp"
#include "net/http_client.hpp"

namespace ovt::net {
namespace {

using fakes::FakeHttpServer;
using fakes::FakeOptions;
using fakes::ProxyPeer;
using fakes::Reply;

const char* const kProxyVars[] = {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY",
                                  "http_proxy", "https_proxy", "all_proxy", "no_proxy"};

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

using fakes::closed_port;

// Each test starts from an environment copy without proxy variables.
class ProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : kProxyVars) env.unset(v);
        fake.set_fallback(Reply::text("through"));
    }
    static void require(ProxyPeer::Kind kind) {
        if (!ProxyPeer::program(kind))
            GTEST_SKIP() << (kind == ProxyPeer::Kind::Tinyproxy ? "tinyproxy" : "microsocks") << " is not installed";
    }
    testing::EnvGuard env;
    FakeHttpServer fake;
};

TEST_F(ProxyTest, TinyproxyCarriesTheRequest) {
    require(ProxyPeer::Kind::Tinyproxy);
    ProxyPeer proxy(ProxyPeer::Kind::Tinyproxy);

    auto r = HttpClient({.proxy = ProxySetting::via(proxy.url())}).get(fake.url("/via")).send();
    ASSERT_TRUE(r) << r.error() << "\n" << proxy.output();
    EXPECT_EQ(r->body, "through");
    const auto via = fake.last_request()->header("Via");
    ASSERT_TRUE(via);
    EXPECT_TRUE(contains(*via, "tinyproxy")) << *via;

    // The same through the environment copy, read when the client is built.
    env.set("HTTP_PROXY", proxy.url());
    const HttpClient from_env;
    env.unset("HTTP_PROXY");
    fake.clear_requests();
    ASSERT_TRUE(from_env.get(fake.url("/env")).send());
    EXPECT_TRUE(fake.last_request()->header("Via"));

    // "No proxy" wins over the environment.
    env.set("HTTP_PROXY", proxy.url());
    fake.clear_requests();
    ASSERT_TRUE(HttpClient({.proxy = ProxySetting::none()}).get(fake.url("/direct")).send());
    EXPECT_FALSE(fake.last_request()->header("Via"));
}

TEST_F(ProxyTest, WrongProxyPortFails) {
    auto r = HttpClient({.proxy = ProxySetting::via("http://127.0.0.1:" + std::to_string(closed_port()))})
                 .get(fake.url("/x"))
                 .send();
    ASSERT_FALSE(r);
    EXPECT_TRUE(contains(r.error(), "could not connect to proxy http://127.0.0.1:")) << r.error();
    EXPECT_TRUE(contains(r.error(), "connection refused")) << r.error();
    EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(ProxyTest, NoProxyBypassesTheProxy) {
    const std::string dead = "http://127.0.0.1:" + std::to_string(closed_port());
    for (const std::string& list : {std::string("127.0.0.1"), std::string("localhost, 127.0.0.1"), std::string("*")}) {
        testing::EnvGuard inner;
        inner.set("HTTP_PROXY", dead).set("NO_PROXY", list);
        auto r = HttpClient().get(fake.url("/bypass")).send();
        EXPECT_TRUE(r) << list << ": " << r.error();
    }
    env.set("HTTP_PROXY", dead).set("no_proxy", "example.org");
    EXPECT_FALSE(HttpClient().get(fake.url("/not-bypassed")).send());
}

TEST_F(ProxyTest, HttpsTunnelThroughTinyproxy) {
    require(ProxyPeer::Kind::Tinyproxy);
    FakeHttpServer secure(FakeOptions{.https = true});
    secure.set_fallback(Reply::text("tunnelled"));
    ProxyPeer allowed(ProxyPeer::Kind::Tinyproxy, {.connect_ports = {secure.port()}});
    ProxyPeer refusing(ProxyPeer::Kind::Tinyproxy, {.connect_ports = {closed_port()}});

    env.set("HTTPS_PROXY", allowed.url());
    const HttpClient through({.ca_file = secure.ca_file()});
    auto r = through.get(secure.url("/t")).send();
    ASSERT_TRUE(r) << r.error() << "\n" << allowed.output();
    EXPECT_EQ(r->body, "tunnelled");
    EXPECT_EQ(r->header("Via"), std::nullopt);  // the proxy's CONNECT reply is not part of the answer

    // A proxy that refuses the CONNECT makes the call fail: the request did go through the proxy.
    auto refused = HttpClient({.proxy = ProxySetting::via(refusing.url()), .ca_file = secure.ca_file()})
                       .get(secure.url("/t"))
                       .send();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(contains(refused.error(), "proxy")) << refused.error();
}

TEST_F(ProxyTest, MicrosocksCarriesTheRequest) {
    require(ProxyPeer::Kind::Microsocks);
    // Outgoing connections of the proxy come from 127.0.0.2, so the fake can tell them apart.
    ProxyPeer socks(ProxyPeer::Kind::Microsocks, {.bind_address = "127.0.0.2"});

    ASSERT_TRUE(HttpClient({.proxy = ProxySetting::none()}).get(fake.url("/direct")).send());
    EXPECT_EQ(fake.last_request()->remote_addr, "127.0.0.1");

    auto r = HttpClient({.proxy = ProxySetting::via(socks.url())}).get(fake.url("/socks")).send();
    ASSERT_TRUE(r) << r.error() << "\n" << socks.output();
    EXPECT_EQ(fake.last_request()->remote_addr, "127.0.0.2");

    env.set("ALL_PROXY", socks.url());
    ASSERT_TRUE(HttpClient().get(fake.url("/all")).send());
    EXPECT_EQ(fake.last_request()->remote_addr, "127.0.0.2");
}

TEST_F(ProxyTest, MicrosocksCredentialsStayOutOfErrors) {
    require(ProxyPeer::Kind::Microsocks);
    ProxyPeer socks(ProxyPeer::Kind::Microsocks, {.user = "alice", .password = "Sock5Secret"});

    auto ok = HttpClient({.proxy = ProxySetting::via(socks.url_with_credentials())}).get(fake.url("/auth")).send();
    ASSERT_TRUE(ok) << ok.error() << "\n" << socks.output();

    const std::string wrong = "socks5h://alice:Wrong5Secret@127.0.0.1:" + std::to_string(socks.port());
    auto refused = HttpClient({.proxy = ProxySetting::via(wrong)}).get(fake.url("/auth")).send();
    ASSERT_FALSE(refused);
    EXPECT_FALSE(contains(refused.error(), "Wrong5Secret")) << refused.error();
    EXPECT_FALSE(contains(refused.error(), "alice")) << refused.error();
    EXPECT_EQ(fake.request_count(), 1u);
}

}  // namespace
}  // namespace ovt::net
