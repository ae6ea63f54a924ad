/*
 * TCP helpers over nonblocking POSIX sockets, each bounded by an absolute deadline; resolution and
 * connection also watch an optional cancel flag. connect resolves the host (literal addresses are
 * parsed directly, names are looked up on a detached getaddrinfo thread) and tries each address in
 * turn, returning an owning Socket for the first that connects. write_all and read_exact then move
 * bytes until done, failed or out of time. Waits poll in 50 ms slices so a cancel is noticed
 * quickly. Failures carry a ConnectFailure kind and the OS error text.
 */
#include "proxy/tcp.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fmt/format.h>
#include <memory>
#include <optional>
#include <mutex>
#include <system_error>
#include <thread>

namespace ovt::tcp {

namespace {

// How often a wait looks at the cancel flag.
constexpr std::chrono::milliseconds kSlice{50};

// A null flag means the operation is never cancelled.
bool canceled(const std::atomic<bool>* cancel) { return cancel && cancel->load(); }

// IPv4 is tried before IPv6. The host must come without brackets, since inet_pton rejects "[::1]"
// and such text then goes to getaddrinfo. The port is narrowed to 16 bits, so it is expected
// within 0–65535.
std::optional<Address> numeric_address(const std::string& host, int port) {
    Address a;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&a.storage);
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(port));
        a.length = sizeof(sockaddr_in);
        return a;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
    if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(port));
        a.length = sizeof(sockaddr_in6);
        return a;
    }
    return std::nullopt;
}

// The caller and the resolver thread share this through a shared_ptr. Whichever finishes last
// frees it, so the thread may outlive a caller that timed out.
struct Lookup {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    std::string error;
    std::vector<Address> addresses;
};

enum class Wait { Done, TimedOut, Canceled };

// Waits until `fd` is ready for `events`; the slices let the cancel flag in.
Wait wait_ready(int fd, short events, Clock::time_point deadline, const std::atomic<bool>* cancel, int& error) {
    error = 0;
    while (true) {
        if (canceled(cancel)) return Wait::Canceled;
        const auto now = Clock::now();
        if (now >= deadline) return Wait::TimedOut;
        const auto slice = std::min<Clock::duration>(deadline - now, kSlice);
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
        // An interrupted poll is retried, and the loop rechecks the cancel flag and the deadline.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            return Wait::Done;
        }
        if (n > 0) return Wait::Done;
    }
}

// One attempt; `error` holds errno when it failed.
Wait connect_once(const Address& a, Clock::time_point deadline, const std::atomic<bool>* cancel, int& error,
                  Socket& out) {
    // The socket is nonblocking, so connect returns EINPROGRESS and the wait is bounded by poll.
    // CLOEXEC keeps the descriptor out of child processes.
    Socket socket(::socket(a.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket.fd() < 0) {
        error = errno;
        return Wait::Done;
    }
    error = 0;
    // A connection can complete at once (for example, on loopback).
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&a.storage), a.length) == 0) {
        out = std::move(socket);
        return Wait::Done;
    }
    if (errno != EINPROGRESS) {
        error = errno;
        return Wait::Done;
    }
    const Wait waited = wait_ready(socket.fd(), POLLOUT, deadline, cancel, error);
    // A timeout or cancel is passed up as is, and a poll failure as Done with errno.
    if (waited != Wait::Done || error != 0) return waited;
    int so_error = 0;
    socklen_t len = sizeof so_error;
    // Writability is reported for both success and failure, so the real outcome is read from
    // SO_ERROR.
    if (::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) so_error = errno;
    error = so_error;
    // On failure, the local Socket closes its descriptor when it goes out of scope.
    if (error == 0) out = std::move(socket);
    return Wait::Done;
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        // Any descriptor already held is closed before the other one is taken over.
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

Socket::~Socket() {
    if (fd_ >= 0) ::close(fd_);
}

std::string os_error_text(int err) {
    char buf[256];
    // This form of strerror_r returns the message pointer, which may differ from buf.
    return std::string(::strerror_r(err, buf, sizeof buf));
}

// Resolution runs on a thread of its own, which the caller stops waiting for
// when the limit passes; it ends by itself.
std::expected<std::vector<Address>, ConnectError> resolve(const std::string& host, int port,
                                                          Clock::time_point deadline,
                                                          const std::atomic<bool>* cancel) {
    // Literal addresses skip the thread entirely and yield exactly one address.
    if (auto numeric = numeric_address(host, port)) return std::vector<Address>{*numeric};
    auto state = std::make_shared<Lookup>();
    try {
        // The thread captures copies of host and port plus the shared state, so it needs nothing
        // from the caller's frame after detaching.
        std::thread([state, host, port] {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* list = nullptr;
            const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
            // errno is read right away, because for EAI_SYSTEM the cause is kept there.
            const int err = errno;
            std::vector<Address> found;
            std::string why;
            if (rc != 0) {
                why = fmt::format("failed to lookup address information: {}",
                                  rc == EAI_SYSTEM ? os_error_text(err) : std::string(::gai_strerror(rc)));
            } else {
                for (addrinfo* ai = list; ai; ai = ai->ai_next) {
                    // Entries larger than sockaddr_storage are skipped rather than copied.
                    if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
                    Address a;
                    std::memcpy(&a.storage, ai->ai_addr, ai->ai_addrlen);
                    a.length = ai->ai_addrlen;
                    found.push_back(a);
                }
                ::freeaddrinfo(list);
                // A successful lookup with no usable address is still a resolution error, so
                // connect never gets an empty list.
                if (found.empty()) why = "failed to lookup address information: no address";
            }
            std::lock_guard lk(state->mutex);
            state->addresses = std::move(found);
            state->error = std::move(why);
            state->done = true;
            state->done_cv.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        // Failure to start the thread is reported as a resolution failure.
        return std::unexpected(ConnectError{ConnectFailure::Resolve, e.what()});
    }
    std::unique_lock lk(state->mutex);
    // The wait runs in slices so a cancel is seen within about 50 ms. After a timeout or cancel,
    // the thread keeps running and later writes into state that nobody reads.
    while (!state->done) {
        if (canceled(cancel)) return std::unexpected(ConnectError{ConnectFailure::Canceled, {}});
        const auto now = Clock::now();
        if (now >= deadline) return std::unexpected(ConnectError{ConnectFailure::TimedOut, {}});
        state->done_cv.wait_until(lk, std::min(deadline, now + kSlice));
    }
    if (!state->error.empty()) return std::unexpected(ConnectError{ConnectFailure::Resolve, state->error});
    return std::move(state->addresses);
}

std::expected<Socket, ConnectError> connect(const std::string& host, int port, Clock::time_point deadline,
                                            const std::atomic<bool>* cancel) {
    // A single deadline covers the lookup and every connection attempt.
    auto addresses = resolve(host, port, deadline, cancel);
    if (!addresses) return std::unexpected(std::move(addresses.error()));
    int last_error = 0;
    for (const auto& a : *addresses) {
        Socket socket;
        // A timeout or cancel on any address ends the whole attempt; only a failed Done moves on
        // to the next address.
        switch (connect_once(a, deadline, cancel, last_error, socket)) {
            case Wait::TimedOut: return std::unexpected(ConnectError{ConnectFailure::TimedOut, {}});
            case Wait::Canceled: return std::unexpected(ConnectError{ConnectFailure::Canceled, {}});
            case Wait::Done: break;
        }
        if (last_error == 0) return socket;
    }
    // The text comes from the last address tried; earlier errors are overwritten.
    return std::unexpected(ConnectError{ConnectFailure::Connect, os_error_text(last_error)});
}

std::expected<void, std::string> write_all(const Socket& socket, std::string_view data, Clock::time_point deadline) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a peer that has gone away into an EPIPE error instead of a SIGPIPE.
        const ssize_t n = ::send(socket.fd(), data.data(), data.size(), MSG_NOSIGNAL);
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(os_error_text(errno));
        int error = 0;
        // Writes and reads take no cancel flag and are bounded only by the deadline.
        if (wait_ready(socket.fd(), POLLOUT, deadline, nullptr, error) == Wait::TimedOut)
            return std::unexpected(std::string("timed out"));
        if (error != 0) return std::unexpected(os_error_text(error));
    }
    return {};
}

std::expected<std::string, std::string> read_exact(const Socket& socket, std::size_t size,
                                                   Clock::time_point deadline) {
    // The buffer is sized up front and returned only when it is full, so partial data is never
    // returned.
    std::string out(size, '\0');
    std::size_t have = 0;
    while (have < size) {
        const ssize_t n = ::recv(socket.fd(), out.data() + have, size - have, 0);
        if (n > 0) {
            have += static_cast<std::size_t>(n);
            continue;
        }
        // A peer that closes before size bytes have arrived is an error, even if some bytes were
        // already read.
        if (n == 0) return std::unexpected(std::string("connection closed by peer"));
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(os_error_text(errno));
        int error = 0;
        if (wait_ready(socket.fd(), POLLIN, deadline, nullptr, error) == Wait::TimedOut)
            return std::unexpected(std::string("timed out"));
        if (error != 0) return std::unexpected(os_error_text(error));
    }
    return out;
}

}  // namespace ovt::tcp
