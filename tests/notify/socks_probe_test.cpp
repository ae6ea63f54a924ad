/*
 * Checks socks5_tunnel_probe against ScriptedSocks, a loopback peer running on its own thread. The
 * peer accepts one connection, reads exactly the bytes each step asks for, records them, and sends
 * the step's reply. The tests then compare the recorded bytes with the SOCKS5 greeting, auth and
 * CONNECT messages. They also check the error text for each refusal and that a silent proxy times
 * out. Destroying the peer sets stop_, which ends its polling and joins the thread.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fmt/format.h>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "notify/probes.hpp"

namespace ovt {
namespace {

// A SOCKS peer that follows a script for one connection: read so many
// bytes, answer these bytes; then it closes, or stays silent until dropped.
class ScriptedSocks {
public:
    // One exchange: read exactly this many bytes, then send reply.
    struct Step {
        std::size_t read;
        std::string reply;
    };

    // The port is left 0, so bind picks a free one and getsockname reads it back. If setup fails,
    // the constructor throws before any thread starts.
    explicit ScriptedSocks(std::vector<Step> script, bool hang_after = false) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("cannot listen");
        port_ = ntohs(addr.sin_port);
        // The script runs on this thread, which accepts only one connection.
        thread_ = std::thread([this, script = std::move(script), hang_after] {
            if (!ready(listener_)) return;
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            for (const auto& step : script) {
                std::string got;
                // recv is capped at the bytes still due, so bytes meant for the next step are
                // never taken early.
                while (got.size() < step.read && ready(fd)) {
                    char buf[512];
                    const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, step.read - got.size()), 0);
                    if (n <= 0) break;
                    got.append(buf, static_cast<std::size_t>(n));
                }
                {
                    std::lock_guard lock(mutex_);
                    received_.push_back(got);
                }
                // The partial read is recorded first, then a short read ends the script without a
                // reply. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
                if (got.size() < step.read) break;
                (void)::send(fd, step.reply.data(), step.reply.size(), MSG_NOSIGNAL);
            }
            while (hang_after && !stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ::close(fd);
        });
    }
    // stop_ makes ready() and the hang loop return within about 10 ms, so join cannot block for
    // the full poll budget.
    ~ScriptedSocks() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    // userinfo must include its trailing "@", as in "u:p@".
    std::string url(std::string_view scheme = "socks5h", std::string_view userinfo = "") const {
        return fmt::format("{}://{}127.0.0.1:{}", scheme, userinfo, port_);
    }
    std::vector<std::string> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    // Polls in 10 ms slices up to 1000 times, about 10 seconds. It gives up early once stop_ is
    // set.
    bool ready(int fd) const {
        for (int i = 0; i < 1000 && !stop_; ++i) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10) > 0) return true;
        }
        return false;
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> received_;
};

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

// With a host of 9 bytes, the CONNECT request is 4 header bytes, 1 length byte, 9 name bytes and 2
// port bytes. Port 443 is 1*256+187. The reply's domain address has length 10, followed by 2 port
// bytes, hence 12 filler bytes.
TEST(SocksProbe, SpeaksTheHandshakeByteForByte) {
    {
        // No user: method 0 alone; socks5h hands the host name over; a domain bind address is consumed.
        ScriptedSocks peer({{3, bytes({5, 0})},
                            {4 + 1 + 9 + 2, bytes({5, 0, 0, 3, 10}) + std::string(12, 'x')}});
        EXPECT_TRUE(socks5_tunnel_probe(peer.url(), "hooks.xyz", 443));
        const auto got = peer.received();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0], bytes({5, 1, 0}));
        EXPECT_EQ(got[1], bytes({5, 1, 0, 3, 9}) + "hooks.xyz" + bytes({1, 187}));
    }
    {
        // A user with a percent-encoded at sign and an empty password; socks5 resolves the target here.
        ScriptedSocks peer({{4, bytes({5, 2})}, {6, bytes({1, 0})}, {10, bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0})}});
        auto probe = socks5_tunnel_probe(peer.url("socks5", "a%40b:@"), "127.0.0.1", 8080);
        EXPECT_EQ(probe.error(), "SOCKS probe: CONNECT rejected (code=5 connection refused)");
        const auto got = peer.received();
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0], bytes({5, 2, 0, 2}));
        EXPECT_EQ(got[1], bytes({1, 3, 'a', '@', 'b', 0}));
        EXPECT_EQ(got[2], bytes({5, 1, 0, 1, 127, 0, 0, 1, 0x1F, 0x90}));
    }
}

// The probe reads 12 bytes for "h.xyz": 4+1+5+2. Method 2 without credentials gives a length
// error. Code 9 has no name, a reply of version 4 is rejected, and bind type 2 is unsupported.
TEST(SocksProbe, EveryRefusalNamesItsStep) {
    struct Case {
        std::vector<ScriptedSocks::Step> script;
        std::string userinfo;
        std::string error;
    };
    const std::vector<Case> cases{
        {{{3, bytes({5, 255})}}, "", "SOCKS probe: proxy rejected all auth methods"},
        {{{3, bytes({4, 0})}}, "", "SOCKS probe: invalid greeting version 4"},
        {{{3, bytes({5, 2})}}, "", "SOCKS probe: invalid username/password length for proxy auth"},
        {{{3, bytes({5, 1})}}, "", "SOCKS probe: unsupported auth method selected by proxy (1)"},
        {{{4, bytes({5, 2})}, {5, bytes({1, 1})}}, "u:p@", "SOCKS probe: proxy auth failed (status=1)"},
        {{{3, bytes({5, 0})}, {12, bytes({5, 9, 0, 1})}}, "", "SOCKS probe: CONNECT rejected (code=9 unknown SOCKS reply code)"},
        {{{3, bytes({5, 0})}, {12, bytes({4, 0, 0, 1})}}, "", "SOCKS probe: invalid CONNECT response version 4"},
        {{{3, bytes({5, 0})}, {12, bytes({5, 0, 0, 2})}}, "", "SOCKS probe: unsupported bind address type 2"},
    };
    for (const auto& c : cases) {
        ScriptedSocks peer(c.script);
        auto probe = socks5_tunnel_probe(peer.url("socks5h", c.userinfo), "h.xyz", 443);
        ASSERT_FALSE(probe) << c.error;
        EXPECT_EQ(probe.error(), c.error);
    }
    // A URL without a port, or a scheme that is not SOCKS, is refused before any connection.
    EXPECT_EQ(socks5_tunnel_probe("socks5://127.0.0.1", "h", 1).error(), "SOCKS probe: proxy port missing");
    EXPECT_EQ(socks5_tunnel_probe("http://127.0.0.1:1", "h", 1).error(),
              "SOCKS probe skipped: unsupported proxy scheme http");
}

// The peer reads the greeting, never answers, and holds the connection open. The probe must give
// up within kSocksHandshakeTimeout plus two seconds.
TEST(SocksProbe, ASilentProxyCannotHoldTheProbe) {
    ScriptedSocks peer({{3, ""}}, true);
    const auto started = std::chrono::steady_clock::now();
    auto probe = socks5_tunnel_probe(peer.url(), "h.xyz", 443);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(probe);
    EXPECT_EQ(probe.error(), "SOCKS probe: failed to read greeting response: timed out");
    EXPECT_LT(took, kSocksHandshakeTimeout + std::chrono::seconds(2));
}

}  // namespace
}  // namespace ovt
