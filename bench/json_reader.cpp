// Strict reader against nlohmann's own parser on a provider-like reply of
// about 1 MB, and typed reading of the same reply straight from the text and
// through a value tree. Compare the ratios, not the single timings.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"

namespace {

// Mirrors one element of an instance's "tags" array; both members are bound by name in its Record.
struct Tag {
    std::string key;
    std::string value;
};

// The typed target of one "instances" element; public_ip is optional to hold the null that every
// third generated instance carries.
struct Instance {
    std::string instance_id;
    std::string name;
    std::string state;
    std::string region;
    std::string instance_type;
    std::int64_t launch_time = 0;
    std::uint32_t vcpus = 0;
    double memory_gib = 0.0;
    double hourly_price = 0.0;
    std::optional<std::string> public_ip;
    bool ebs_optimized = false;
    std::vector<Tag> tags;
};

// next_token is optional because the generated reply ends with "next_token":null.
struct Reply {
    std::vector<Instance> instances;
    std::optional<std::string> next_token;
};

}  // namespace

namespace ovt {

// Each Record specialisation binds JSON member names to data member pointers, one field per
// member, for the readers and the writer below.
template <>
struct json::Record<Tag> {
    static constexpr std::string_view name = "struct Tag";
    static constexpr auto fields = std::tuple{json::field("key", &Tag::key), json::field("value", &Tag::value)};
};

template <>
struct json::Record<Instance> {
    using T = Instance;
    static constexpr std::string_view name = "struct Instance";
    // Only tags carries or_default; every other field is listed plainly.
    static constexpr auto fields = std::tuple{
        json::field("instance_id", &T::instance_id),   json::field("name", &T::name),
        json::field("state", &T::state),               json::field("region", &T::region),
        json::field("instance_type", &T::instance_type), json::field("launch_time", &T::launch_time),
        json::field("vcpus", &T::vcpus),               json::field("memory_gib", &T::memory_gib),
        json::field("hourly_price", &T::hourly_price), json::field("public_ip", &T::public_ip),
        json::field("ebs_optimized", &T::ebs_optimized), json::field("tags", &T::tags).or_default(),
    };
};

template <>
struct json::Record<Reply> {
    static constexpr std::string_view name = "struct Reply";
    static constexpr auto fields = std::tuple{
        json::field("instances", &Reply::instances),
        json::field("next_token", &Reply::next_token),
    };
};

}  // namespace ovt

namespace {

// About 1 MB (1,500 instances): instances with nested tags, numbers, texts and non-ASCII names,
// plus members the typed record does not know (they are skipped).
const std::string& reply_text() {
    // Built once on the first call and reused by every benchmark, so generating the text stays
    // outside each timed loop.
    static const std::string text = [] {
        const char* states[] = {"running", "stopped", "terminated", "pending"};
        const char* names[] = {"web-前端", "db-primär", "cache-キャッシュ", R"(batch \"nightly\")", R"(api\\gateway)"};  // JSON-escaped
        std::string out = R"({"request_id":"5c1d-42","instances":[)";
        for (int i = 0; i < 1500; ++i) {
            if (i) out += ',';
            // For instance i: the id is 0x1000000·i + 77 in 17 hex digits; vcpus is 2 << (i % 5),
            // cycling 2, 4, 8, 16, 32; public_ip is null when i is a multiple of 3; ebs_optimized
            // is true for odd i; the two security group ids come from 3i and 5i.
            out += fmt::format(
                R"({{"instance_id":"i-{:017x}","name":"{} {}","state":"{}","region":"eu-central-1",)"
                R"("instance_type":"m5.{}xlarge","launch_time":{},"vcpus":{},"memory_gib":{},"hourly_price":{},)"
                R"("public_ip":{},"ebs_optimized":{},"placement":{{"zone":"eu-central-1a","tenancy":"default","group":null}},)"
                R"("security_groups":[{{"id":"sg-{:08x}","name":"default"}},{{"id":"sg-{:08x}","name":"ssh\u00e9"}}],)"
                R"("tags":[)",
                0x1000000ull * static_cast<unsigned>(i) + 77u, names[i % 5], i, states[i % 4], 1 + i % 8,
                1700000000 + i * 37, 2 << (i % 5), 0.5 * (i % 64 + 1), 0.0123 * (i % 97 + 1),
                i % 3 ? fmt::format("\"10.{}.{}.{}\"", i % 256, (i / 7) % 256, (i * 13) % 256) : "null",
                i % 2 ? "true" : "false", i * 3, i * 5);
            // Each instance has 4, 5 or 6 tags (4 + i % 3), and their values mix an em dash and
            // umlauts, so the readers meet multi-byte UTF-8.
            for (int t = 0; t < 4 + i % 3; ++t) {
                if (t) out += ',';
                out += fmt::format(R"({{"key":"team-{}","value":"owner {} — Größe {}"}})", t, i % 41, t * i);
            }
            out += "]}";
        }
        // Ending with a null next_token exercises the null case of the optional field.
        out += R"(],"next_token":null})";
        return out;
    }();
    return text;
}

// Parses the whole text into a value tree on each iteration; SetBytesProcessed turns the time into
// throughput, so it can be compared with nlohmann on the same bytes.
void BM_ParseStrict(benchmark::State& state) {
    const std::string& text = reply_text();
    for (auto _ : state) {
        auto v = ovt::json::parse_strict(text);
        if (!v) state.SkipWithError(v.error().c_str());
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseStrict)->Unit(benchmark::kMillisecond);

// The baseline is nlohmann::json::parse on the same text; it has no result check because that
// parser throws on bad input.
void BM_NlohmannParse(benchmark::State& state) {
    const std::string& text = reply_text();
    for (auto _ : state) {
        auto v = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

// Reads Reply straight from the text, without building a tree first.
void BM_ReadTypedFromText(benchmark::State& state) {
    const std::string& text = reply_text();
    for (auto _ : state) {
        auto r = ovt::json::read_text<Reply>(text);
        if (!r) state.SkipWithError(r.error().c_str());
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadTypedFromText)->Unit(benchmark::kMillisecond);

// Each iteration takes two steps, a strict parse and then read_value over the tree, so the gap
// from BM_ReadTypedFromText is the cost of the intermediate tree.
void BM_ReadTypedThroughTree(benchmark::State& state) {
    const std::string& text = reply_text();
    for (auto _ : state) {
        auto tree = ovt::json::parse_strict(text);
        auto r = ovt::json::read_value<Reply>(*tree);
        if (!r) state.SkipWithError(r.error().c_str());
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadTypedThroughTree)->Unit(benchmark::kMillisecond);

// The Reply is read once outside the loop, so only write_text is timed; no byte count is set, so
// this reports time alone.
void BM_WriteTypedText(benchmark::State& state) {
    auto reply = ovt::json::read_text<Reply>(reply_text());
    for (auto _ : state) {
        auto s = ovt::json::write_text(*reply);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_WriteTypedText)->Unit(benchmark::kMillisecond);

}  // namespace
