#pragma once

// Real proxy programs as test peers, run as child processes on 127.0.0.1.
//
//   if (!ProxyPeer::program(ProxyPeer::Kind::Tinyproxy)) GTEST_SKIP() << "tinyproxy is not installed";
//   ProxyPeer proxy(ProxyPeer::Kind::Tinyproxy, {.connect_ports = {fake.port()}});
//   HttpClient client({.proxy = ProxySetting::via(proxy.url())});
//
// - Tinyproxy: an HTTP proxy (also CONNECT), from a generated configuration in
//   a temporary folder (Listen 127.0.0.1, a free Port, Allow 127.0.0.1, not
//   daemonised). It adds a "Via" header naming tinyproxy to what it forwards.
//   With a user and password it demands them (BasicAuth) and answers 407
//   to requests without them.
// - Microsocks: a SOCKS5 proxy (-i 127.0.0.1 -p <port>), optionally with a user
//   and password, and optionally binding its outgoing connections to another
//   loopback address so the target can tell proxied connections apart.
// - The constructor returns once the port accepts connections (bounded wait)
//   and throws std::runtime_error otherwise; the destructor (or stop()) ends
//   the child and reaps it.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace ovt::testing {
class TempDir;
}

namespace ovt::fakes {

struct ProxyPeerOptions {
    std::vector<int> connect_ports;  // tinyproxy: ports CONNECT may reach (empty: any)
    std::string user;                // required user and password (both or neither)
    std::string password;
    std::string bind_address;        // microsocks: source address of its outgoing connections
};

class ProxyPeer {
public:
    enum class Kind { Tinyproxy, Microsocks };

    // The installed program, or nothing (the test then skips).
    static std::optional<std::filesystem::path> program(Kind kind);

    explicit ProxyPeer(Kind kind, ProxyPeerOptions options = {});
    ~ProxyPeer();
    ProxyPeer(const ProxyPeer&) = delete;
    ProxyPeer& operator=(const ProxyPeer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" or "socks5h://127.0.0.1:<port>", without credentials.
    std::string url() const;
    // The same with "user:password@" when the peer has credentials.
    std::string url_with_credentials() const;
    // What the child wrote (its log), for failure messages.
    std::string output() const;

    void stop();

private:
    bool start_once();

    Kind kind_;
    ProxyPeerOptions options_;
    std::unique_ptr<testing::TempDir> dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace ovt::fakes
