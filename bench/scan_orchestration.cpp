// The scan's own cost per check: stored accounts whose validation and checks
// answer at once, so what is measured is the orchestration around them (rule
// gates, progress events, accounting, attribution, metadata, history and
// current findings, audit and telemetry rows). Compare the time per check
// with 1 account and with 40: it should stay about the same.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/env.hpp"
#include "scan/provider_registry.hpp"
#include "scan/run.hpp"
#include "store/accounts.hpp"
#include "store/init.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kChecksPerAccount = 6;

// Never destroyed, so the clean-up at exit can still use it.
const fs::path& bench_dir() {
    static const fs::path* dir = [] {
        std::string pattern = (fs::temp_directory_path() / "ovt-scan-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        const fs::path root(pattern);
        for (const char* sub : {"home", "data", "tmp"}) fs::create_directories(root / sub);
        // The scan reads ~/.aws and writes its log lines under these folders: keep them away from the real home.
        ovt::platform::env::set("HOME", (root / "home").string());
        ovt::platform::env::set("XDG_DATA_HOME", (root / "data").string());
        ovt::platform::env::set("TMPDIR", (root / "tmp").string());
        ovt::platform::env::set("OVT_LOG_PATH", (root / "ovt.log").string());
        return new fs::path(root);
    }();
    return *dir;
}

void install_fakes() {
    ovt::scan::set_connection_tester(
        [](const ovt::scan::ConnectionTestArgs&, std::stop_token) -> ovt::Result<std::string> { return "ok"; });
    ovt::scan::register_provider_scan("benchcloud", [](ovt::scan::StoredAccountScan& account) {
        for (int i = 0; i < kChecksPerAccount; ++i) {
            account.check(fmt::format("bench_rule_{}", i), "Bench {}: Checking...", [&] {
                return ovt::CheckOutcome(std::vector<ovt::models::WastedResource>{
                    {fmt::format("{}-r{}", account.account().id, i), "Bench", "local", "Thing", "idle", 1.5, "DELETE"}});
            });
        }
    });
}

void BM_ScanStoredAccounts(benchmark::State& state) {
    const int accounts = static_cast<int>(state.range(0));
    const fs::path db = bench_dir() / fmt::format("scan-{}.db", accounts);
    auto pool = ovt::db::init_db(db);
    if (!pool) {
        state.SkipWithError(pool.error().c_str());
        return;
    }
    // The framework may call this more than once on the same file.
    const auto stored = ovt::db::list_cloud_profiles(*pool);
    for (int i = stored ? static_cast<int>(stored->size()) : 0; i < accounts; ++i)
        if (!ovt::db::save_cloud_profile(*pool, "benchcloud", fmt::format("acct{}", i), "{\"token\":\"t-123456\"}",
                                         std::nullopt, std::nullopt, "__direct__"))
            state.SkipWithError("saving an account failed");
    install_fakes();

    std::uint64_t events = 0;
    const ovt::ScanApp app{db, [&](std::string_view, const nlohmann::ordered_json&) { ++events; }};
    for (auto _ : state) {
        auto found = ovt::run_scan(app, ovt::ScanRequest{});
        if (!found || found->size() != static_cast<std::size_t>(accounts * kChecksPerAccount)) {
            state.SkipWithError(found ? fmt::format("{} findings", found->size()).c_str() : found.error().c_str());
            break;
        }
    }
    // Each account: its validation and its checks.
    const double checks = static_cast<double>(accounts) * (kChecksPerAccount + 1);
    state.counters["checks"] = checks;
    state.counters["time_per_check"] =
        benchmark::Counter(checks, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScanStoredAccounts)->Arg(1)->Arg(40)->Unit(benchmark::kMillisecond);

}  // namespace
