// Requests per second of the local API, measured with wrk against the server
// running in this process on loopback: GET /status (no store) and an
// authorised GET /v1/settings/general (opens a store pool per request), with
// 1 and 16 connections. The ratios show what the per-request store opening
// costs and how both scale with connections.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>

#include <fmt/format.h>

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

std::map<std::string, double>& results() {
    static std::map<std::string, double> r;
    return r;
}

// wrk's "Requests/sec:" figure, or none when wrk is missing or failed.
std::optional<double> run_wrk(const std::string& path, bool auth, int connections, std::string& error) {
    std::vector<std::string> argv{"wrk", "-t", connections > 1 ? "4" : "1", "-c", std::to_string(connections),
                                  "-d", "3s", "--latency"};
    if (auth) {
        argv.emplace_back("-H");
        argv.emplace_back(fmt::format("Authorization: Bearer {}", kToken));
    }
    argv.push_back(fmt::format("http://127.0.0.1:{}{}", server().bound_port(), path));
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
    return std::stod(m[1].str());
}

void BM_Wrk(benchmark::State& state, const char* name, const char* path, bool auth) {
    const int connections = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::string error;
        auto rps = run_wrk(path, auth, connections, error);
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
        for (const char* key : {"status/1", "status/16", "settings/1", "settings/16"})
            if (!r.contains(key)) {
                state.SkipWithError("a wrk run is missing");
                return;
            }
        state.counters["status_over_settings_c1"] = r["status/1"] / r["settings/1"];
        state.counters["status_over_settings_c16"] = r["status/16"] / r["settings/16"];
        state.counters["status_c16_over_c1"] = r["status/16"] / r["status/1"];
        state.counters["settings_c16_over_c1"] = r["settings/16"] / r["settings/1"];
    }
}

}  // namespace

BENCHMARK_CAPTURE(BM_Wrk, status, "status", "/status", false)->Arg(1)->Arg(16)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Wrk, settings, "settings", "/v1/settings/general", true)
    ->Arg(1)
    ->Arg(16)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_Ratios)->Iterations(1);
