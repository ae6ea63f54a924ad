/*
 * Speaks HTTP over a plain blocking TCP socket so tests control every byte sent and read answers
 * as they arrive. RawConnection connects to an IPv4 or IPv6 literal, and send() writes bytes
 * exactly as given. read_answer() parses one response at a time from pending_, a buffer that keeps
 * any bytes past the current answer for the next call. Both reading methods rely on fill() and one
 * deadline per call, and closed_within() reports whether the peer hangs up.
 */
#include "fakes/raw_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace ovt::fakes {

namespace {

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Clamped to zero, so after the deadline poll only checks and does not block.
int remaining_ms(std::chrono::steady_clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

std::optional<std::string> RawAnswer::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (iequals(key, name)) return value;
    return std::nullopt;
}

// A colon marks an IPv6 literal. On any failure fd_ stays -1, and later calls return failure
// instead of using a socket.
RawConnection::RawConnection(std::uint16_t port, const std::string& host) {
    const bool v6 = host.find(':') != std::string::npos;
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    int rc = -1;
    if (v6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        ::inet_pton(AF_INET6, host.c_str(), &a.sin6_addr);
        rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
        rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (rc != 0) {
        close();
        return;
    }
    // Small writes go out at once instead of being held back by Nagle's algorithm.
    const int yes = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

RawConnection::~RawConnection() { close(); }

// The moved-from object keeps -1, so its destructor closes nothing.
RawConnection::RawConnection(RawConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), pending_(std::move(other.pending_)) {}

RawConnection& RawConnection::operator=(RawConnection&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        pending_ = std::move(other.pending_);
    }
    return *this;
}

void RawConnection::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// Loops over partial sends and retries on EINTR; MSG_NOSIGNAL turns a closed peer into a false
// return instead of SIGPIPE.
bool RawConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Waits once for readable data and appends at most 16 KiB; returns false on timeout, end of stream
// or error.
bool RawConnection::fill(std::chrono::steady_clock::time_point until) {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, remaining_ms(until));
    if (ready <= 0) return false;
    char buf[16384];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    pending_.append(buf, static_cast<std::size_t>(n));
    return true;
}

// Body length comes only from Content-Length. "HTTP/1.1 204 No Content\r\nContent-Length:
// 5\r\n\r\n" gives status 204 and an empty body, as do HEAD requests and 1xx or 304 answers. A 200
// with Content-Length 5 waits until five body bytes are buffered. Returns nothing on timeout, a
// closed connection or a status line without a space.
std::optional<RawAnswer> RawConnection::read_answer(std::chrono::milliseconds limit, bool head_request) {
    const auto until = std::chrono::steady_clock::now() + limit;
    std::size_t end = 0;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos)
        if (!fill(until)) return std::nullopt;
    const std::string_view head(pending_.data(), end);
    RawAnswer answer;
    std::size_t line_end = head.find("\r\n");
    const std::string_view status_line = head.substr(0, line_end);
    const auto space = status_line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    std::from_chars(status_line.data() + space + 1, status_line.data() + status_line.size(), answer.status);
    // Lines without a colon are skipped, and only leading spaces are trimmed from values.
    while (line_end != std::string_view::npos && line_end < head.size()) {
        const std::size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        const std::string_view line = head.substr(start, line_end == std::string_view::npos ? line_end : line_end - start);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        answer.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    // Drops the head and its blank line; head is not used after this point.
    pending_.erase(0, end + 4);
    std::size_t length = 0;
    const bool bodiless = head_request || answer.status < 200 || answer.status == 204 || answer.status == 304;
    if (const auto text = answer.header("Content-Length"); text && !bodiless)
        std::from_chars(text->data(), text->data() + text->size(), length);
    while (pending_.size() < length)
        if (!fill(until)) return std::nullopt;
    answer.body = pending_.substr(0, length);
    pending_.erase(0, length);
    return answer;
}

// Reads and discards data until end of stream. Returns true on end of stream, on a hard error or
// for an already closed connection, and false when the time runs out.
bool RawConnection::closed_within(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (fd_ >= 0) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, remaining_ms(until)) <= 0) return false;
        char buf[16384];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return true;
    }
    return true;
}

}  // namespace ovt::fakes
