#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <vector>

#include <sys/socket.h>
#include <string>
#include <string_view>

// Plain TCP connections with a deadline, for the checks that look at a proxy
// themselves instead of sending a request through it.
namespace ovt::tcp {

using Clock = std::chrono::steady_clock;

enum class ConnectFailure {
    TimedOut,  // the deadline passed first (name resolution included)
    Canceled,  // the cancel flag was raised
    Resolve,   // the name did not resolve; `detail` is "failed to lookup address information: ..."
    Connect,   // no address accepted; `detail` is the system's text of the last attempt
};

struct ConnectError {
    ConnectFailure kind;
    std::string detail;
};

// An open socket, closed when dropped.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket();

    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

// The addresses of host:port from the system resolver (a numeric host
// without a lookup), before `deadline`. Fails with TimedOut, Canceled or
// Resolve (an empty answer included).
std::expected<std::vector<Address>, ConnectError> resolve(const std::string& host, int port,
                                                          Clock::time_point deadline,
                                                          const std::atomic<bool>* cancel = nullptr);

// Connects to host:port before `deadline`: a numeric address directly, a name
// through the system resolver with its addresses tried in turn. The socket is
// non-blocking.
std::expected<Socket, ConnectError> connect(const std::string& host, int port, Clock::time_point deadline,
                                            const std::atomic<bool>* cancel = nullptr);

// Writes all of `data` / reads exactly `size` bytes before `deadline`.
// Errors: the system's text, "connection closed by peer", "timed out".
std::expected<void, std::string> write_all(const Socket& socket, std::string_view data, Clock::time_point deadline);
std::expected<std::string, std::string> read_exact(const Socket& socket, std::size_t size, Clock::time_point deadline);

// The system's text for an errno value.
std::string os_error_text(int err);

}  // namespace ovt::tcp
