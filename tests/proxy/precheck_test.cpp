#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "fakes/proxy_peer.hpp"
#include "fixture.hpp"
#include "proxy/precheck.hpp"

namespace ovt::proxy_test {
namespace {

using fakes::ProxyPeer;

constexpr const char* kInvalid = "Invalid proxy URL format. Use a full URL such as http://127.0.0.1:7890";

// A loopback listener; with `fill` its accept queue is full, so new
// connection attempts are dropped silently (the kernel ignores their SYN).
class Listener {
public:
    explicit Listener(int family = AF_INET, bool fill = false) {
        fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage ss{};
        socklen_t len;
        if (family == AF_INET) {
            auto* a = reinterpret_cast<sockaddr_in*>(&ss);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof(sockaddr_in);
        } else {
            auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            len = sizeof(sockaddr_in6);
        }
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&ss), len) == 0 && ::listen(fd_, fill ? 0 : 16) == 0 &&
              ::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) == 0;
        port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                        : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
        if (fill && ok_) {
            // Non-blocking connects until one stays pending: the queue is full from then on.
            for (int i = 0; i < 8; ++i) {
                const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                ::connect(c, reinterpret_cast<sockaddr*>(&ss), len);
                fillers_.push_back(c);
            }
        }
    }
    ~Listener() {
        for (int c : fillers_) ::close(c);
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return ok_; }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    bool ok_ = false;
    std::vector<int> fillers_;
};

TEST(ProxyEndpoint, ParsedAsTheUrlStandardDoes) {
    struct Case {
        std::string url;
        std::string host;  // empty: an error
        int port;
        std::string error;
    };
    const std::vector<Case> cases{
        {"http://127.0.0.1:7890", "127.0.0.1", 7890, ""},
        {"  http://Proxy.LOCAL  ", "proxy.local", 80, ""},
        {"https://proxy.local", "proxy.local", 443, ""},
        {"http://alice:s3cret@10.0.0.1:3128/path?q", "10.0.0.1", 3128, ""},
        {"socks5://[::1]:1080", "[::1]", 1080, ""},
        {"http://[0:0:0:0:0:0:0:1]:8080", "[::1]", 8080, ""},
        {"socks5h://Proxy.Local:1080", "Proxy.Local", 1080, ""},  // an opaque host keeps its case
        {"http://127.1:3128", "127.0.0.1", 3128, ""},
        {"http://0x7f.0.0.1:3128", "127.0.0.1", 3128, ""},
        {"http:proxy.local:81", "proxy.local", 81, ""},
        {"ws://h", "h", 80, ""},
        {"ftp://h", "h", 21, ""},
        {"127.0.0.1:7890", "", 0, kInvalid},
        {"localhost:7890", "", 0, "Proxy URL is missing host"},
        {"proxy-1.corp:3128", "", 0, "Proxy URL is missing host"},
        {"socks5:/just/a/path", "", 0, "Proxy URL is missing host"},
        {"socks5://", "", 0, "Proxy URL is missing host"},
        {"socks5://127.0.0.1", "", 0, "Proxy URL is missing port"},
        {"socks5h://user:pw@proxy.local", "", 0, "Proxy URL is missing port"},
        {"", "", 0, kInvalid},
        {"http://", "", 0, kInvalid},
        {"http://h:99999", "", 0, kInvalid},
        {"http://h:80x", "", 0, kInvalid},
        {"http://user@", "", 0, kInvalid},
        {"http://[::1", "", 0, kInvalid},
        {"http://256.0.0.1", "", 0, kInvalid},
        {"http://a b", "", 0, kInvalid},
    };
    for (const auto& c : cases) {
        auto parsed = parse_proxy_endpoint(c.url);
        if (c.host.empty()) {
            ASSERT_FALSE(parsed) << c.url << " -> " << parsed->host;
            EXPECT_EQ(parsed.error(), c.error) << c.url;
        } else {
            ASSERT_TRUE(parsed) << c.url << ": " << parsed.error();
            EXPECT_EQ(parsed->host, c.host) << c.url;
            EXPECT_EQ(parsed->port, c.port) << c.url;
        }
    }
}

TEST(ProxyPrecheck, ConnectsToAListeningEndpoint) {
    Listener v4;
    ASSERT_TRUE(v4.ok());
    EXPECT_TRUE(precheck_proxy_connectivity("http://user:pw@127.0.0.1:" + std::to_string(v4.port())));
    // localhost may resolve to ::1 first: every address is tried in turn.
    EXPECT_TRUE(precheck_proxy_connectivity("http://localhost:" + std::to_string(v4.port())));
    Listener v6(AF_INET6);
    if (!v6.ok()) GTEST_SKIP() << "no IPv6 loopback";
    EXPECT_TRUE(precheck_proxy_connectivity("socks5://[::1]:" + std::to_string(v6.port())));
}

TEST(ProxyPrecheck, RefusedUnresolvedAndSilentEndpoints) {
    const int port = closed_port();
    auto refused = precheck_proxy_connectivity("http://127.0.0.1:" + std::to_string(port));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Cannot connect to proxy endpoint 127.0.0.1:" + std::to_string(port) +
                                   " (Connection refused by target host)");

    auto v6 = precheck_proxy_connectivity("socks5://[::1]:" + std::to_string(port));
    ASSERT_FALSE(v6);
    EXPECT_TRUE(v6.error().starts_with("Cannot connect to proxy endpoint [::1]:" + std::to_string(port) + " ("))
        << v6.error();

    auto unresolved = precheck_proxy_connectivity("http://no-such-host.invalid:3128");
    ASSERT_FALSE(unresolved);
    EXPECT_EQ(unresolved.error(), "Cannot connect to proxy endpoint no-such-host.invalid:3128 (DNS resolution failed)");

    Listener full(AF_INET, true);
    ASSERT_TRUE(full.ok());
    const auto start = std::chrono::steady_clock::now();
    auto silent = precheck_proxy_connectivity("http://127.0.0.1:" + std::to_string(full.port()),
                                              std::chrono::milliseconds(400));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error(), "Timed out while connecting to proxy endpoint 127.0.0.1:" + std::to_string(full.port()));
    EXPECT_GE(took, std::chrono::milliseconds(390));
    EXPECT_LT(took, std::chrono::seconds(3));
}

TEST(ProxyPrecheck, CancelEndsTheWait) {
    Listener full(AF_INET, true);
    ASSERT_TRUE(full.ok());
    std::atomic<bool> cancel{true};
    const auto start = std::chrono::steady_clock::now();
    auto r = precheck_proxy_connectivity("http://127.0.0.1:" + std::to_string(full.port()), kProxyPrecheckTimeout,
                                         &cancel);
    ASSERT_FALSE(r);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(ProxyPrecheck, RealProxiesAnswer) {
    for (auto kind : {ProxyPeer::Kind::Tinyproxy, ProxyPeer::Kind::Microsocks}) {
        if (!ProxyPeer::program(kind)) GTEST_SKIP() << "proxy program not installed";
        ProxyPeer peer(kind, {.user = "bob", .password = "right"});
        EXPECT_TRUE(precheck_proxy_connectivity(peer.url_with_credentials())) << peer.url();
        const int port = peer.port();
        peer.stop();
        EXPECT_FALSE(precheck_proxy_connectivity(peer.url())) << port;
    }
}

}  // namespace
}  // namespace ovt::proxy_test
