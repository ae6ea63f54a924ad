// What one command or request pays for the store: opening it and reading one
// setting. The shared handle (db::init_db) against a pool of its own per
// operation, which is what every opening cost before the handle was shared;
// report the ratio of the two.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "store/init.hpp"
#include "store/location.hpp"
#include "store/settings.hpp"

namespace {

namespace fs = std::filesystem;

// Never destroyed, so the clean-up at exit can still use it.
const fs::path& bench_dir() {
    static const fs::path* dir = [] {
        std::string pattern = (fs::temp_directory_path() / "ovt-store-open-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        return new fs::path(pattern);
    }();
    return *dir;
}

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

}  // namespace
