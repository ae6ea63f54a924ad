// The local API's transport as the running program serves it: slow and idle
// clients, a body far over the limit, pipelining and absolute-form targets.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "program_fixture.hpp"
#include "fakes/ports.hpp"
#include "fakes/raw_http.hpp"

namespace ovt::testing::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using fakes::RawConnection;

// A complete request head: request line, Host header and the empty line that ends it.
std::string get(std::string_view target) { return fmt::format("GET {} HTTP/1.1\r\nHost: t\r\n\r\n", target); }

// The program headless, its local API on 127.0.0.1 and a port of the test's own.
class ProgramTransport : public ::testing::Test {
protected:
    // Skips when the binary is missing or the store cannot be seeded. Otherwise it starts the
    // program headless on a port of its own and polls /status every 50 ms for up to 30 s; FAIL is
    // reached only if no probe succeeds by then.
    void SetUp() override {
        if (!fs::exists(program())) GTEST_SKIP() << "program not built: " << program();
        // A port nothing is listening on now; the Installation below hands it to the program as
        // its API port.
        port_ = static_cast<std::uint16_t>(fakes::closed_port());
        inst_.emplace(std::to_string(port_));
        if (!inst_->seeded) GTEST_SKIP() << "python3 with sqlite3 is needed to prepare the store";
        child_ = spawn({"--headless"}, inst_->env());
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < until) {
            if (probe()) return;
            std::this_thread::sleep_for(50ms);
        }
        FAIL() << "the local API did not come up\n" << read_file(inst_->log);
    }

    // pid is non-positive when SetUp skipped before spawning, and then there is no child to stop.
    void TearDown() override {
        if (child_.pid <= 0) return;
        ::kill(child_.pid, SIGTERM);
        EXPECT_TRUE(wait_exit(child_.pid, 20s)) << "did not exit after SIGTERM";
        ::close(child_.out_fd);
    }

    // One GET /status on a new connection: answered 200 within `limit`.
    bool probe(std::chrono::milliseconds limit = 2s) const {
        // A fresh connection each time, so the probe never queues behind another connection's
        // unfinished request.
        RawConnection c(port_);
        if (!c.connected() || !c.send(get("/status"))) return false;
        auto answer = c.read_answer(limit);
        return answer && answer->status == 200;
    }

    std::uint16_t port_ = 0;
    std::optional<Installation> inst_;
    Child child_;
};

// Two hundred connections each send a request line and one header but never the empty line that
// ends the head.
TEST_F(ProgramTransport, SlowHeadersDoNotDelayAStatusProbe) {
    std::vector<RawConnection> slow;
    for (int i = 0; i < 200; ++i) {
        slow.emplace_back(port_);
        ASSERT_TRUE(slow.back().connected()) << i;
        ASSERT_TRUE(slow.back().send("GET /status HTTP/1.1\r\nHost: t\r\n")) << i;
    }
    std::vector<std::chrono::microseconds> took;
    for (int round = 0; round < 5; ++round) {
        // Each round adds a header line to every slow connection just before the probe, so all two
        // hundred are active while the probe waits.
        for (auto& c : slow) ASSERT_TRUE(c.send("X-Slow: 1\r\n"));  // one more header line, never the end
        const auto began = std::chrono::steady_clock::now();
        ASSERT_TRUE(probe(1s)) << "probe " << round;
        took.push_back(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began));
    }
    std::sort(took.begin(), took.end());
    // With five timings, took[2] is the median, so a single slow probe cannot fail the test.
    EXPECT_LT(took[took.size() / 2], 100ms) << "median of " << took.size() << " probes";
    // All 200 are still held (the head deadline has not passed): none is closed yet.
    int open = 0;
    // closed_within(0ms) checks without waiting; all two hundred must still be open.
    for (auto& c : slow) open += c.closed_within(0ms) ? 0 : 1;
    EXPECT_EQ(open, 200);
}

TEST_F(ProgramTransport, TwoThousandIdleKeepAliveConnectionsAreHeld) {
    constexpr int kConnections = 2000;
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    // Raises the soft descriptor limit to the hard one. The skip uses the value held in limit,
    // checking for 2100 descriptors, which leaves 100 for the test's other files and sockets.
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur < kConnections + 100) GTEST_SKIP() << "the open-file limit is " << limit.rlim_cur;

    // The child's resident memory in KiB, taken from its proc status, before and after the
    // connections are opened.
    const long before = proc_status_field(child_.pid, "VmRSS:");
    std::vector<RawConnection> idle;
    idle.reserve(kConnections);
    for (int i = 0; i < kConnections; ++i) {
        idle.emplace_back(port_);
        ASSERT_TRUE(idle.back().send(get("/status"))) << i;
        auto answer = idle.back().read_answer(5s);
        ASSERT_TRUE(answer) << i;
        ASSERT_EQ(answer->status, 200) << i;
        // A keep-alive connection must not be closed after its answer; the second loop then shows
        // that each one still serves a request.
        ASSERT_FALSE(answer->header("Connection") == "close") << i;
    }
    const long held = proc_status_field(child_.pid, "VmRSS:");
    EXPECT_TRUE(probe());
    // Every one of them still answers.
    for (int i = 0; i < kConnections; ++i) {
        ASSERT_TRUE(idle[i].send(get("/status"))) << i;
        auto answer = idle[i].read_answer(5s);
        ASSERT_TRUE(answer) << "connection " << i << " was not held";
        ASSERT_EQ(answer->status, 200);
    }
    ASSERT_GT(before, 0);
    // 64 * 1024 KiB is 64 MiB for 2000 connections, about 32 KiB each.
    EXPECT_LT(held - before, 64 * 1024) << "KiB for " << kConnections << " idle connections";
}

TEST_F(ProgramTransport, GigabyteBodyWithoutTokenIsRefusedUnread) {
    ASSERT_TRUE(probe());
    const long before = proc_status_field(child_.pid, "VmRSS:");
    ASSERT_GT(before, 0);

    // Declares a body of one billion bytes to a path that needs a token, which this request does
    // not carry.
    constexpr std::uint64_t kDeclared = 1'000'000'000;
    RawConnection c(port_);
    ASSERT_TRUE(c.send(fmt::format("GET /v1/settings/general HTTP/1.1\r\nHost: t\r\nContent-Length: {}\r\n\r\n", kDeclared)));
    // Non-blocking, so a full send buffer returns EAGAIN instead of hanging and the loop can
    // notice the server's answer.
    ASSERT_EQ(::fcntl(c.fd(), F_SETFL, ::fcntl(c.fd(), F_GETFL) | O_NONBLOCK), 0);
    const std::string chunk(64 * 1024, 'x');
    std::uint64_t sent = 0;
    bool answered = false;
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (sent < kDeclared && std::chrono::steady_clock::now() < until) {
        // Readable, hung-up or errored means the server has answered or closed; only then does the
        // loop stop, having sent fewer than the declared bytes.
        pollfd p{c.fd(), POLLIN | POLLOUT, 0};
        if (::poll(&p, 1, 5000) <= 0) break;
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            answered = true;
            break;
        }
        // Each send is at most 65536 bytes and never goes past the declared length.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), kDeclared - sent));
        const ssize_t wrote = ::send(c.fd(), chunk.data(), n, MSG_NOSIGNAL);
        // EAGAIN and EINTR only retry; any other send error, such as the peer closing, ends the
        // loop.
        if (wrote < 0 && errno != EAGAIN && errno != EINTR) break;
        if (wrote > 0) sent += static_cast<std::uint64_t>(wrote);
    }
    EXPECT_TRUE(answered) << "sent " << sent << " bytes without an answer";
    auto answer = c.read_answer(5s);
    ASSERT_TRUE(answer);
    // 401 with Connection: close, and the socket then closes, so the server did not wait for the
    // body.
    EXPECT_EQ(answer->status, 401);
    EXPECT_EQ(answer->header("Connection"), "close");
    EXPECT_TRUE(c.closed_within(5s));

    const long after = proc_status_field(child_.pid, "VmRSS:");
    // Memory may grow by less than 10 MiB however many bytes were sent, which shows the body was
    // not buffered.
    EXPECT_LT(after - before, 10 * 1024) << "KiB grown; " << sent << " body bytes sent";
    EXPECT_TRUE(probe());
}

TEST_F(ProgramTransport, PipelinedRequestsAreAnsweredInOrder) {
    RawConnection c(port_);
    // Three requests in one write: GET, a POST with a three-byte body, and HEAD.
    ASSERT_TRUE(c.send(get("/status") +
                       "POST /status HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\n\r\nabc" +
                       "HEAD /status HTTP/1.1\r\nHost: t\r\n\r\n"));
    auto first = c.read_answer(5s);
    auto second = c.read_answer(5s);
    auto third = c.read_answer(5s, true);
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(first->status, 200);
    EXPECT_NE(first->body.find(R"("status":"running")"), std::string::npos) << first->body;
    // POST on /status is refused with 405 and an Allow header listing only GET and HEAD; its body
    // must still be consumed for the HEAD after it to parse.
    EXPECT_EQ(second->status, 405);
    EXPECT_EQ(second->header("Allow"), "GET,HEAD");
    EXPECT_EQ(third->status, 200);
    EXPECT_TRUE(third->body.empty());
    // HEAD reports the same Content-Length as the GET body but sends no bytes of it.
    EXPECT_EQ(third->header("Content-Length"), std::to_string(first->body.size()));
}

TEST_F(ProgramTransport, AbsoluteFormTargetIsRoutedByItsPath) {
    RawConnection c(port_);
    // An absolute-form target carrying scheme and authority; routing must use only its path.
    ASSERT_TRUE(c.send(get(fmt::format("http://127.0.0.1:{}/status", port_))));
    auto status = c.read_answer(5s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, 200);
    EXPECT_NE(status->body.find(R"("status":"running")"), std::string::npos) << status->body;
    // The guard sees the path too: only /status itself is open.
    ASSERT_TRUE(c.send(get(fmt::format("http://127.0.0.1:{}/v1/settings/general", port_))));
    auto guarded = c.read_answer(5s);
    ASSERT_TRUE(guarded);
    EXPECT_EQ(guarded->status, 401);
}

}  // namespace
}  // namespace ovt::testing::app
