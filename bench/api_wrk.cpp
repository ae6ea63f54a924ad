// Requests per second of the local API, measured with wrk against the server
// running in this process on loopback: GET /status (no store), an authorised
// GET /v1/settings/general (a store opening and a settings read per request)
// and the same /status JSON from a minimal Beast server, with 1 and 16
// connections; then the resident memory that 2,000 idle keep-alive
// connections take. Figures are ratios and growth.
#include "minimal_beast_server.hpp"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>

#include <fmt/format.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <vector>

#include "api/server.hpp"
#include "platform/process.hpp"
#include "store/init.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kToken = "bench-token-0123456789abcdef0123";

// Everything the program writes (log, store) stays in a temporary folder.
const fs::path& bench_dir() {
    static const fs::path* dir = [] {
        std::string pattern = (fs::temp_directory_path() / "ovt-api-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        for (const char* sub : {"home", "data", "app"}) fs::create_directories(fs::path(pattern) / sub);
        ::setenv("HOME", (fs::path(pattern) / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (fs::path(pattern) / "data").c_str(), 1);
        return new fs::path(pattern);
    }();
    return *dir;
}
[[maybe_unused]] const fs::path& kDirFirst = bench_dir();

ovt::api::LocalApiServer& server() {
    static ovt::api::LocalApiServer* s = [] {
        const fs::path app = bench_dir() / "app";
        const fs::path db = app / "ovt_pro.db";
        if (!ovt::db::init_db(db)) std::abort();
        ovt::api::ApiServerOptions options;
        options.console = stderr;
        auto* started = new ovt::api::LocalApiServer(ovt::api::start_api_server(
            ovt::api::AppHandle(db, "bench"), "127.0.0.1", kToken, app, 0, true, false, std::move(options)));
        if (started->wait_until_settled(20s) != ovt::api::LocalApiServer::Phase::Serving) std::abort();
        return started;
    }();
    return *s;
}

const std::size_t kIoThreads = ovt::api::ApiServerOptions{}.io_threads;

// The yardstick, answering the bytes the program's /status answers.
ovt::bench::MinimalBeastServer& minimal() {
    static ovt::bench::MinimalBeastServer* s = [] {
        auto body = ovt::platform::run_process(
            {"curl", "-sS", "--noproxy", "*", fmt::format("http://127.0.0.1:{}/status", server().bound_port())});
        if (!body || body->exit_code != 0 || body->stdout_text.empty()) std::abort();
        return new ovt::bench::MinimalBeastServer(body->stdout_text, kIoThreads);
    }();
    return *s;
}

std::map<std::string, double>& results() {
    static std::map<std::string, double> r;
    return r;
}

// wrk's "Requests/sec:" figure, or none when wrk is missing or failed.
std::optional<double> run_wrk(std::uint16_t port, const std::string& path, bool auth, int connections,
                              std::string& error) {
    std::vector<std::string> argv{"wrk", "-t", connections > 1 ? "4" : "1", "-c", std::to_string(connections),
                                  "-d", "3s", "--latency"};
    if (auth) {
        argv.emplace_back("-H");
        argv.emplace_back(fmt::format("Authorization: Bearer {}", kToken));
    }
    argv.push_back(fmt::format("http://127.0.0.1:{}{}", port, path));
    ovt::platform::ProcessOptions options;
    options.deadline = 30s;
    auto run = ovt::platform::run_process(argv, options);
    if (!run) {
        error = run.error();
        return std::nullopt;
    }
    std::smatch m;
    static const std::regex rps(R"(Requests/sec:\s+([0-9.]+))");
    if (run->exit_code != 0 || !std::regex_search(run->stdout_text, m, rps)) {
        error = "wrk failed: " + run->stderr_text + run->stdout_text;
        return std::nullopt;
    }
    if (run->stdout_text.find("Non-2xx") != std::string::npos) {
        error = "answers other than 2xx: " + run->stdout_text;
        return std::nullopt;
    }
    double per_second = 0;
    const std::string figure = m[1].str();
    std::from_chars(figure.data(), figure.data() + figure.size(), per_second);
    return per_second;
}

// Resident memory of this process in KiB (VmRSS).
long resident_kib() {
    std::ifstream in("/proc/self/status");
    std::stringstream text;
    text << in.rdbuf();
    const std::string status = text.str();
    const auto at = status.find("VmRSS:");
    if (at == std::string::npos) return -1;
    const auto digits = status.find_first_of("0123456789", at);
    long kib = -1;
    std::from_chars(status.data() + digits, status.data() + status.size(), kib);
    return kib;
}

// A connection that has had one GET /status answered and stays open.
int keep_alive_connection(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
    const std::string request = "GET /status HTTP/1.1\r\nHost: bench\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return -1;
    std::string answer;
    char buf[4096];
    // The head and the body of the /status JSON (it closes with "}").
    while (answer.find("\r\n\r\n") == std::string::npos || answer.back() != '}') {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return -1;
        answer.append(buf, static_cast<std::size_t>(n));
    }
    return fd;
}

enum class Target { Program, Minimal };

void BM_Wrk(benchmark::State& state, const char* name, Target target, const char* path, bool auth) {
    const int connections = static_cast<int>(state.range(0));
    const std::uint16_t port = target == Target::Program ? server().bound_port() : minimal().port();
    for (auto _ : state) {
        std::string error;
        auto rps = run_wrk(port, path, auth, connections, error);
        if (!rps) {
            state.SkipWithError(error.c_str());
            return;
        }
        results()[fmt::format("{}/{}", name, connections)] = *rps;
        state.counters["req_per_s"] = *rps;
    }
}

void BM_Ratios(benchmark::State& state) {
    for (auto _ : state) {
        auto& r = results();
        for (const char* key : {"status/1", "status/16", "settings/1", "settings/16", "minimal/1", "minimal/16"})
            if (!r.contains(key)) {
                state.SkipWithError("a wrk run is missing");
                return;
            }
        state.counters["settings_over_status_c1"] = r["settings/1"] / r["status/1"];
        state.counters["settings_over_status_c16"] = r["settings/16"] / r["status/16"];
        state.counters["status_over_minimal_c1"] = r["status/1"] / r["minimal/1"];
        state.counters["status_over_minimal_c16"] = r["status/16"] / r["minimal/16"];
    }
}

// Resident memory that idle keep-alive connections to the local API take.
void BM_IdleConnections(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const long before = resident_kib();
        std::vector<int> fds;
        fds.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            const int fd = keep_alive_connection(server().bound_port());
            if (fd < 0) {
                for (const int open : fds) ::close(open);
                state.SkipWithError(fmt::format("connection {} was not answered", i).c_str());
                return;
            }
            fds.push_back(fd);
        }
        const long held = resident_kib();
        for (const int fd : fds) ::close(fd);
        state.counters["rss_growth_mib"] = static_cast<double>(held - before) / 1024.0;
        state.counters["kib_per_connection"] = static_cast<double>(held - before) / count;
    }
}

}  // namespace

BENCHMARK_CAPTURE(BM_Wrk, status, "status", Target::Program, "/status", false)
    ->Arg(1)
    ->Arg(16)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Wrk, settings, "settings", Target::Program, "/v1/settings/general", true)
    ->Arg(1)
    ->Arg(16)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Wrk, minimal, "minimal", Target::Minimal, "/status", false)
    ->Arg(1)
    ->Arg(16)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_Ratios)->Iterations(1);
BENCHMARK(BM_IdleConnections)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond);
