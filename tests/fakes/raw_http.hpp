#pragma once

// HTTP spoken by hand over a loopback TCP connection, for tests of a server's
// transport (slow heads, pipelining, bodies that are never sent whole):
//
//   RawConnection c(port);
//   c.send("GET /status HTTP/1.1\r\nHost: t\r\n\r\n");
//   auto answer = c.read_answer(2s);   // status, headers, body
//   EXPECT_TRUE(c.closed_within(1s));  // after a "Connection: close" answer

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovt::fakes {

struct RawAnswer {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name (case-insensitive), if any.
    std::optional<std::string> header(std::string_view name) const;
};

class RawConnection {
public:
    // Connects to 127.0.0.1 (or `host`, a numeric address); connected() tells.
    explicit RawConnection(std::uint16_t port, const std::string& host = "127.0.0.1");
    ~RawConnection();
    RawConnection(RawConnection&& other) noexcept;
    RawConnection& operator=(RawConnection&& other) noexcept;
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Writes all of `bytes`; false when the peer is gone.
    bool send(std::string_view bytes);
    // Reads one answer (its body by Content-Length, none when `head_request`
    // or the status has none); nothing when the peer closed first or `limit`
    // passed.
    std::optional<RawAnswer> read_answer(std::chrono::milliseconds limit, bool head_request = false);
    // True once the peer has closed (end of stream or reset) within `limit`;
    // bytes that still arrive are dropped.
    bool closed_within(std::chrono::milliseconds limit);
    void close();

private:
    // Waits for readable bytes and appends them; false at end or timeout.
    bool fill(std::chrono::steady_clock::time_point until);

    int fd_ = -1;
    std::string pending_;
};

}  // namespace ovt::fakes
