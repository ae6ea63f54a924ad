// Costs of the store's operations as ratios: a repeat opening against a first
// one, saving 10,000 findings against 1,000, and the monitor snapshots over
// 100,000 history rows against 10,000. Every operation of the program opens
// the store, so the repeat opening is what each of them pays.
#include <benchmark/benchmark.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "store/findings.hpp"
#include "store/init.hpp"
#include "store/location.hpp"
#include "store/metrics.hpp"
#include "store/settings.hpp"

namespace {

namespace fs = std::filesystem;

// Never destroyed, so the clean-up at exit can still use it.
const fs::path& bench_dir() {
    static const fs::path* dir = [] {
        std::string pattern = (fs::temp_directory_path() / "ovt-store-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        return new fs::path(pattern);
    }();
    return *dir;
}

void remove_db(const fs::path& p) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(p.string() + suffix);
}

void BM_InitDbFirstOpening(benchmark::State& state) {
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path p = bench_dir() / ("first-" + std::to_string(n++) + ".db");
        state.ResumeTiming();
        auto pool = ovt::db::init_db(p);
        if (!pool) state.SkipWithError(pool.error().c_str());
        state.PauseTiming();
        pool = ovt::fail("dropped");
        remove_db(p);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_InitDbFirstOpening)->Unit(benchmark::kMicrosecond);

void BM_InitDbRepeatOpening(benchmark::State& state) {
    const fs::path p = bench_dir() / "repeat.db";
    if (!ovt::db::init_db(p)) state.SkipWithError("first opening failed");
    for (auto _ : state) {
        auto pool = ovt::db::init_db(p);
        benchmark::DoNotOptimize(pool);
    }
}
BENCHMARK(BM_InitDbRepeatOpening)->Unit(benchmark::kMicrosecond);

// What one command or request pays for the store: the shared handle's
// opening and one setting read, against a pool of its own per operation
// (what every opening cost before the handle was shared); report the ratio.
void BM_SharedHandleOpeningAndOneRead(benchmark::State& state) {
    const fs::path p = bench_dir() / "shared.db";
    if (!ovt::db::init_db(p)) state.SkipWithError("first opening failed");
    for (auto _ : state) {
        auto pool = ovt::db::init_db(p);
        benchmark::DoNotOptimize(ovt::db::get_setting(*pool, "currency"));
    }
}
BENCHMARK(BM_SharedHandleOpeningAndOneRead)->Unit(benchmark::kMicrosecond);

// A set-up store that no shared handle holds: each iteration opens a pool,
// reads on its fresh connection (schema load, no kept statement) and closes it.
void BM_PoolPerOperationAndOneRead(benchmark::State& state) {
    const fs::path source = bench_dir() / "source.db";
    const fs::path p = bench_dir() / "own.db";
    // The benchmark body runs more than once; the copy is made the first time.
    if (!fs::exists(p) && (!ovt::db::init_db(source) || !ovt::copy_database(source, p)))
        state.SkipWithError("set-up failed");
    for (auto _ : state) {
        auto pool = ovt::db::Pool::open(p);
        if (!pool) state.SkipWithError(pool.error().c_str());
        benchmark::DoNotOptimize(ovt::db::get_setting(*pool, "currency"));
    }
}
BENCHMARK(BM_PoolPerOperationAndOneRead)->Unit(benchmark::kMicrosecond);

void BM_SaveScanResults(benchmark::State& state) {
    const fs::path p = bench_dir() / "findings.db";
    auto pool = ovt::db::init_db(p);
    if (!pool) return state.SkipWithError(pool.error().c_str());
    std::vector<ovt::models::WastedResource> findings;
    for (int i = 0; i < state.range(0); ++i)
        findings.push_back({"vol-" + std::to_string(i), "AWS", "us-east-1", "EBS Volume",
                            "Unattached volume of 100 GiB", 8.0 + i % 7, "DELETE"});
    for (auto _ : state) {
        auto saved = ovt::db::save_scan_results(*pool, findings);
        if (!saved) state.SkipWithError(saved.error().c_str());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SaveScanResults)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

// History rows in collections of 100, one collection an hour up to now. Made
// once per size: the library may run a benchmark function more than once.
ovt::db::Pool make_metrics_store(std::int64_t rows) {
    const fs::path p = bench_dir() / ("metrics-" + std::to_string(rows) + ".db");
    auto pool = ovt::db::init_db(p).value();
    SQLite::Database db(p.string(), SQLite::OPEN_READWRITE);
    db.exec("BEGIN");
    SQLite::Statement st(db, "INSERT INTO resource_metrics_history (resource_id, cpu_utilization, collected_at) "
                             "VALUES (?, ?, ?)");
    const std::int64_t now = ovt::platform::now_unix();
    for (std::int64_t i = 0; i < rows; ++i) {
        st.bind(1, "r" + std::to_string(i % 100));
        st.bind(2, static_cast<double>(i % 97));
        st.bind(3, now - (i / 100) * 3'600);
        st.exec();
        st.reset();
    }
    db.exec("COMMIT");
    return pool;
}

ovt::db::Pool metrics_store(std::int64_t rows) {
    static std::map<std::int64_t, ovt::db::Pool> stores;
    auto it = stores.find(rows);
    if (it == stores.end()) it = stores.emplace(rows, make_metrics_store(rows)).first;
    return it->second;
}

void BM_MonitorSnapshotsLatest(benchmark::State& state) {
    auto pool = metrics_store(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(ovt::db::get_monitor_snapshots(pool, std::nullopt));
}
BENCHMARK(BM_MonitorSnapshotsLatest)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

void BM_MonitorSnapshotsWeek(benchmark::State& state) {
    auto pool = metrics_store(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(ovt::db::get_monitor_snapshots(pool, 7));
}
BENCHMARK(BM_MonitorSnapshotsWeek)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

// Removes the benchmark files when the program ends.
struct Cleanup {
    ~Cleanup() {
        std::error_code ec;
        fs::remove_all(bench_dir(), ec);
    }
} cleanup;

}  // namespace
