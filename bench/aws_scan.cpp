// Growth of one AWS listing check with the size of the account: the unattached
// volume check over a loopback endpoint that serves DescribeVolumes in pages
// of 1,000. 10,000 volumes should cost about ten times 1,000.
//
// The cost of the retry path when nothing is throttled: one signed call
// through send_signed_attempts against the same call signed and sent once by
// hand. The two should be within a few percent.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <fmt/format.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "aws/scanner.hpp"
#include "aws/sigv4.hpp"
#include "net/url.hpp"
#include "platform/clock.hpp"
#include "platform/env.hpp"

namespace {

// The page length of the endpoint's DescribeVolumes replies; set_volumes splits the volume list by
// it, so 10,000 volumes take ten requests and 1,000 take one.
constexpr std::size_t kPageSize = 1000;

// A minimal HTTP/1.1 loopback server: one request per connection.
class VolumeEndpoint {
public:
    // Binds port 0 on loopback so the kernel picks a free port, then reads the port back with
    // getsockname; if socket, bind or listen fails, it throws before any thread exists.
    VolumeEndpoint() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 64) != 0)
            throw std::runtime_error("cannot listen on loopback");
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // The thread starts last, once fd_ and port_ are set, because serve reads fd_ at once.
        thread_ = std::thread([this] { serve(); });
    }
    // Setting stop_ first lets serve leave its loop within one 50 ms poll timeout; the socket is
    // closed only after the join, so the thread never polls a closed descriptor.
    ~VolumeEndpoint() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }

    std::string url() const { return fmt::format("http://127.0.0.1:{}", port_); }

    // Builds every page before taking the lock, so the serving thread waits only for the swap.
    // Each page but the last carries nextToken page-N, where N is the index of the next page:
    // 2,500 volumes give pages 0, 1 and 2, the first two naming page-1 and page-2 and the third
    // none. Zero volumes give no pages.
    void set_volumes(std::size_t count) {
        std::vector<std::string> pages;
        for (std::size_t start = 0; start < count; start += kPageSize) {
            std::string page = "<volumeSet>";
            // Volume ids are the index in eight hex digits and sizes cycle from 8 to 507 GiB;
            // every volume has status available and no attachment element.
            for (std::size_t i = start; i < std::min(count, start + kPageSize); ++i)
                page += fmt::format("<item><volumeId>vol-{:08x}</volumeId><size>{}</size><volumeType>gp3</volumeType>"
                                    "<status>available</status></item>",
                                    i, 8 + i % 500);
            page += "</volumeSet>";
            if (start + kPageSize < count) page += fmt::format("<nextToken>page-{}</nextToken>", start / kPageSize + 1);
            pages.push_back(std::move(page));
        }
        std::lock_guard lock(mutex_);
        pages_ = std::move(pages);
    }

private:
    // Accepts and answers one connection at a time on this thread; the 50 ms poll timeout lets the
    // loop see stop_ even when no connection is pending.
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            answer(c);
            ::close(c);
        }
    }

    // Reads until the head and Content-Length bytes of body have arrived, then answers with the
    // page the form body names. A peer that closes early, or a failed recv, leaves the connection
    // unanswered.
    void answer(int c) {
        std::string in;
        char buf[8192];
        std::size_t header_end = std::string::npos;
        std::size_t length = 0;
        while (true) {
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) return;
            in.append(buf, static_cast<std::size_t>(n));
            if (header_end == std::string::npos && (header_end = in.find("\r\n\r\n")) != std::string::npos) {
                // Both spellings are checked because find is case-sensitive; 15 is the length of
                // "Content-Length:", so stoul starts at the value and skips leading spaces.
                for (const char* name : {"Content-Length:", "content-length:"})
                    if (auto pos = in.find(name); pos != std::string::npos && pos < header_end)
                        length = std::stoul(in.substr(pos + 15));
            }
            // With no Content-Length, length stays 0 and the head alone ends the read.
            if (header_end != std::string::npos && in.size() >= header_end + 4 + length) break;
        }
        const std::string body = in.substr(header_end + 4);
        std::size_t page = 0;
        // 15 skips "NextToken=page-". With no token the first page is sent; an index past the last
        // page gives an empty inner part, which is a reply with no volumeSet.
        if (auto pos = body.find("NextToken=page-"); pos != std::string::npos) page = std::stoul(body.substr(pos + 15));
        std::string inner;
        {
            std::lock_guard lock(mutex_);
            if (page < pages_.size()) inner = pages_[page];
        }
        const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DescribeVolumesResponse "
                                "xmlns=\"http://ec2.amazonaws.com/doc/2016-11-15/\"><requestId>r</requestId>" +
                                inner + "</DescribeVolumesResponse>";
        // Connection: close matches serve closing the socket after each answer, so the client
        // opens a new connection for every page.
        const std::string reply = fmt::format(
            "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", xml.size(), xml);
        std::size_t sent = 0;
        // send may write only part of the reply, so the loop resumes at the offset already sent.
        while (sent < reply.size()) {
            const ssize_t n = ::send(c, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    // Guards pages_, which set_volumes replaces on the benchmark thread while answer reads it on
    // the serving thread.
    std::mutex mutex_;
    std::vector<std::string> pages_;
};

// A function-local static, so the endpoint and its thread start on first use and are shared by
// every benchmark here.
VolumeEndpoint& endpoint() {
    static VolumeEndpoint e;
    return e;
}

// Points AWS_ENDPOINT_URL at the loopback endpoint and runs the full paged scan on each iteration.
// A result whose size differs from the volume count stops the run with an error instead of timing
// a partial listing.
void BM_ScanUnattachedVolumes(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    endpoint().set_volumes(count);
    ovt::platform::env::set("AWS_ENDPOINT_URL", endpoint().url());
    ovt::aws::SdkConfig config;
    config.region = "us-east-1";
    config.credentials = ovt::aws::Credentials{"AKIABENCH", "bench-secret", "", std::nullopt};
    config.http = std::make_shared<ovt::net::HttpClient>();
    const auto scanner = ovt::aws::make_scanner(config, "us-east-1", {}, 2.0, 5.0, 7);
    for (auto _ : state) {
        auto found = scanner.scan_ebs_volumes();
        if (!found || found->size() != count) {
            state.SkipWithError("the scan did not return every volume");
            break;
        }
        benchmark::DoNotOptimize(found);
    }
    state.counters["volumes"] = static_cast<double>(count);
    // With Complexity(oN) on the registration, the library fits the 1,000 and 10,000 timings to a
    // linear model.
    state.SetComplexityN(state.range(0));
}

}  // namespace

BENCHMARK(BM_ScanUnattachedVolumes)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

namespace {

// Members are initialised in declaration order before the constructor body runs, so url is read
// from the endpoint before set_volumes runs; the port does not change, so both URLs match.
struct SignedCall {
    SignedCall() {
        endpoint().set_volumes(100);
        ovt::platform::env::set("AWS_ENDPOINT_URL", endpoint().url());
        ctx.credentials = creds;
        ctx.http = std::make_shared<ovt::net::HttpClient>();
    }
    ovt::aws::Credentials creds{"AKIABENCH", "bench-secret", "", std::nullopt};
    ovt::aws::ClientContext ctx;
    std::string url = endpoint().url() + "/";
    std::string body = ovt::net::url::build_query({{"Action", "DescribeVolumes"}, {"Version", "2016-11-15"}});
};

// Signs with the current time on every iteration, using the hashed body as the payload digest,
// then sends the request once. This is the baseline that the retry path is measured against.
void BM_SignedCallDirect(benchmark::State& state) {
    SignedCall call;
    for (auto _ : state) {
        ovt::aws::SigningRequest sr{"POST", call.url, {}, ovt::aws::hex_sha256(call.body)};
        const auto headers =
            ovt::aws::sign_headers(std::move(sr), {"us-east-1", "ec2", ovt::platform::now_unix()}, call.creds);
        ovt::net::Request req = call.ctx.http->request(ovt::net::Method::Post, call.url);
        for (const auto& [name, value] : headers) {
            // The Authorization header goes through sensitive_header, and every other signed
            // header goes through header.
            if (name == "Authorization")
                req.sensitive_header(name, value);
            else
                req.header(name, value);
        }
        req.body(call.body, "application/x-www-form-urlencoded; charset=utf-8");
        auto reply = req.send();
        if (!reply || !reply->ok()) {
            state.SkipWithError("the call failed");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
}

// Uses the same body, URL and credentials as the direct call but sends them through
// send_signed_attempts; since the endpoint always answers 200, the difference in time is the cost
// of that path.
void BM_SignedCallThroughRetryPath(benchmark::State& state) {
    SignedCall call;
    for (auto _ : state) {
        auto reply = ovt::aws::send_signed_attempts(call.ctx, call.creds, ovt::aws::services::ec2, "us-east-1",
                                                    ovt::net::Method::Post, call.url, call.body,
                                                    "application/x-www-form-urlencoded; charset=utf-8");
        if (!reply || !reply->ok()) {
            state.SkipWithError("the call failed");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
}

}  // namespace

// Five repetitions of at least two seconds each, reporting only the aggregates, so the two calls
// are compared on mean and median.
BENCHMARK(BM_SignedCallDirect)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_SignedCallThroughRetryPath)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->Repetitions(5)->ReportAggregatesOnly(true);
