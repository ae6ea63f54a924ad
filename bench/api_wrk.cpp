// Requests per second of the local API, measured with wrk against the server
// running in this process on loopback: GET /status (no store), an authorised
// GET /v1/settings/general (a store opening and a settings read per request)
// and the same /status JSON from a minimal Beast server, with 1 and 16
// connections; then the resident memory that 2,000 idle keep-alive
// connections take. Figures are ratios and growth.
#include "minimal_beast_server.hpp"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <sched.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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

// The machine is shared: the servers of this process run on the first half
// of the CPUs it may use and wrk on the other half, so that both servers are
// measured alike and wrk does not take their cores.
struct CpuSplit {
    std::string servers;
    std::string client;
};

const CpuSplit& cpu_split() {
    static const CpuSplit split = [] {
        CpuSplit out;
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2) return out;
        std::vector<int> cpus;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
        const std::size_t half = cpus.size() / 2;
        cpu_set_t servers;
        CPU_ZERO(&servers);
        for (std::size_t i = 0; i < cpus.size(); ++i) {
            std::string& list = i < half ? out.servers : out.client;
            if (!list.empty()) list += ',';
            list += std::to_string(cpus[i]);
            if (i < half) CPU_SET(cpus[i], &servers);
        }
        // Threads started later (both servers') keep this mask.
        if (::sched_setaffinity(0, sizeof servers, &servers) != 0) out = {};
        return out;
    }();
    return split;
}
[[maybe_unused]] const CpuSplit& kPinnedBeforeThreads = cpu_split();

// wrk's "Requests/sec:" figure, or none when wrk is missing or failed.
std::optional<double> run_wrk(std::uint16_t port, const std::string& path, bool auth, int connections,
                              std::chrono::seconds duration, std::string& error) {
    std::vector<std::string> argv;
    if (!cpu_split().client.empty()) argv = {"taskset", "-c", cpu_split().client};
    for (std::string arg : {std::string("wrk"), std::string("-t"), std::string(connections > 1 ? "4" : "1"),
                            std::string("-c"), std::to_string(connections), std::string("-d"),
                            fmt::format("{}s", duration.count())})
        argv.push_back(std::move(arg));
    if (auth) {
        argv.emplace_back("-H");
        argv.emplace_back(fmt::format("Authorization: Bearer {}", kToken));
    }
    argv.push_back(fmt::format("http://127.0.0.1:{}{}", port, path));
    ovt::platform::ProcessOptions options;
    options.deadline = duration + 30s;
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

// The three targets of one measurement.
struct Target {
    const char* name;
    bool program;
    const char* path;
    bool auth;
};
constexpr std::array kTargets{Target{"status", true, "/status", false},
                              Target{"settings", true, "/v1/settings/general", true},
                              Target{"minimal", false, "/status", false}};

constexpr int kRounds = 5;
constexpr auto kRunTime = 2s;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The ratios are taken within each round, so load that other work puts on
// the machine for a while weighs on both sides alike; the targets take turns
// being first. Counters: the median ratio of the rounds, and its spread as
// the lowest and highest ratio.
void BM_Ratios(benchmark::State& state) {
    for (auto _ : state) {
        const auto port = [](const Target& t) { return t.program ? server().bound_port() : minimal().port(); };
        std::string error;
        // Warm-up: connections, caches and the store's statements.
        for (const Target& t : kTargets)
            if (!run_wrk(port(t), t.path, t.auth, 16, 1s, error)) {
                state.SkipWithError(error.c_str());
                return;
            }
        std::map<std::string, std::vector<double>> rps;
        for (int round = 0; round < kRounds; ++round) {
            for (const int connections : {1, 16}) {
                for (std::size_t i = 0; i < kTargets.size(); ++i) {
                    const Target& t = kTargets[(i + static_cast<std::size_t>(round)) % kTargets.size()];
                    auto figure = run_wrk(port(t), t.path, t.auth, connections, kRunTime, error);
                    if (!figure) {
                        state.SkipWithError(error.c_str());
                        return;
                    }
                    rps[fmt::format("{}_c{}", t.name, connections)].push_back(*figure);
                }
            }
        }
        const auto ratio = [&](const std::string& name, const std::string& over, const std::string& under) {
            std::vector<double> r;
            for (int i = 0; i < kRounds; ++i) r.push_back(rps[over][i] / rps[under][i]);
            state.counters[name] = median(r);
            state.counters[name + "_min"] = *std::min_element(r.begin(), r.end());
            state.counters[name + "_max"] = *std::max_element(r.begin(), r.end());
        };
        for (const char* c : {"c1", "c16"}) {
            ratio(fmt::format("settings_over_status_{}", c), fmt::format("settings_{}", c), fmt::format("status_{}", c));
            ratio(fmt::format("status_over_minimal_{}", c), fmt::format("status_{}", c), fmt::format("minimal_{}", c));
        }
        for (const auto& [name, figures] : rps) state.counters[name + "_rps"] = median(figures);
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

BENCHMARK(BM_Ratios)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_IdleConnections)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond);
