// A provider listing read by the tolerant reader: the reply text parsed, its
// items found under the wrapper keys, and each item's fields read from their
// candidate keys, as the REST scanners do. Compare 10,000 items against 1,000:
// the cost should grow linearly.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "json/reader.hpp"
#include "providers/rest_common.hpp"

namespace {

using namespace ovt::providers;

std::string listing(int n) {
    std::string out = R"({"meta":{"total":)" + std::to_string(n) + R"(},"volumes":[)";
    for (int i = 0; i < n; ++i) {
        if (i) out += ',';
        out += fmt::format(
            R"({{"id":"vol-{0}","name":"data-{0}","region":"LON1","size_gb":"{1}","instance_id":"{2}",)"
            R"("attachments":[],"created_at":"2025-0{3}-1{4}T08:15:02.123+02:00","labels":{{"team":"ops","tier":"{5}"}}}})",
            i, 10 + i % 90, i % 3 == 0 ? "" : "i-" + std::to_string(i), 1 + i % 9, i % 10, i % 2 ? "hot" : "cold");
    }
    return out + "]}";
}

void BM_TolerantListing(benchmark::State& state) {
    const std::string text = listing(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto reply = ovt::json::parse_strict(text);
        double total = 0.0;
        std::size_t unattached = 0;
        for (const Json& item : extract_items(*reply, {"volumes", "result", "data"}, {"volumes", "items"})) {
            if (!str_field(item, {"instance_id", "server_id", "attached_to"}).empty()) continue;
            if (is_nonempty_array(member(item, "attachments"))) continue;
            const std::string id = str_field(item, {"id", "volume_id"});
            const double size = parse_f64(item, {"size_gb", "size", "capacity"}).value_or(20.0);
            benchmark::DoNotOptimize(parse_time(str_field(item, {"created_at", "created"})));
            benchmark::DoNotOptimize(str_field(item, {"region", "zone"}));
            total += size * 0.08;
            unattached += !id.empty();
        }
        benchmark::DoNotOptimize(total);
        benchmark::DoNotOptimize(unattached);
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TolerantListing)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace
