// The dashboard, resource metrics and monitor snapshot commands: read only,
// from the store or, in demo mode, from generated data without the store.
#include "commands/dashboard.hpp"

#include <cstdlib>
#include <mutex>

#include "commands/frame.hpp"
#include "commands/groups.hpp"
#include "demo/demo_data.hpp"
#include "platform/clock.hpp"
#include "scan/hooks.hpp"
#include "store/findings.hpp"
#include "store/metrics.hpp"
#include "store/records_json.hpp"

namespace ovt::commands {

namespace {


// The mutex guards both sources. Each source starts as the built-in demo generator.
struct DemoSources {
    std::mutex mutex;
    DemoStatsSource stats = &demo_data::generate_demo_stats;
    DemoMetricsSource metrics = &demo_data::generate_demo_metrics;
};

// A function-local static, built on first use, so every command and setter shares one instance.
DemoSources& demo_sources() {
    static DemoSources sources;
    return sources;
}

// A clock reading before the epoch is clamped to 0, so demo timestamps are never negative.
std::int64_t now_unix() {
    const std::int64_t now = platform::now_unix();
    return now < 0 ? 0 : now;
}

}  // namespace

// An empty function restores the built-in generator, so the stored source is never empty.
void set_demo_stats_source(DemoStatsSource source) {
    std::lock_guard lock(demo_sources().mutex);
    demo_sources().stats = source ? std::move(source) : DemoStatsSource(&demo_data::generate_demo_stats);
}

void set_demo_metrics_source(DemoMetricsSource source) {
    std::lock_guard lock(demo_sources().mutex);
    demo_sources().metrics = source ? std::move(source) : DemoMetricsSource(&demo_data::generate_demo_metrics);
}

// Without a window, k runs 0..23 and the time is now - 6900 + 300k, so k = 23 lands exactly on
// now. With r = 0 that last point is {now, 11, 2, 2}.
std::vector<db::MonitorSnapshot> demo_monitor_snapshots(std::int64_t now, std::optional<std::int64_t> window_days) {
    std::vector<db::MonitorSnapshot> points;
    if (!window_days) {
        for (std::int64_t k = 0; k < 24; ++k) {
            const std::int64_t r = 23 - k;
            points.push_back({now - 6'900 + 300 * k, 11 + r % 4, 2 + r % 3, r % 6 == 0 ? 2 : (r % 4 == 0 ? 1 : 0)});
        }
        return points;
    }
    const std::int64_t w = *window_days;
    // Up to 7 days gives 56 points 3 h apart (7 days), up to 30 gives 72 points 12 h apart (36
    // days), and otherwise 90 daily points. Zero or negative windows take the first branch.
    const std::int64_t count = w < 8 ? 56 : (w < 31 ? 72 : 90);
    const std::int64_t step = w < 8 ? 10'800 : (w < 31 ? 43'200 : 86'400);
    for (std::int64_t i = 0; i < count; ++i) {
        // c counts down to 0, so the last point is at now. For c = 0: 18 + 0 + |0 - 6| / 3 = 20,
        // then 0 + 2 = 2, and c % 11 == 0 gives 4.
        const std::int64_t c = count - 1 - i;
        points.push_back({now - c * step, 18 + c % 9 + std::abs(c % 12 - 6) / 3, c % 5 + 2,
                          c % 11 == 0 ? 4 : (c % 5 == 0 ? 2 : 1)});
    }
    return points;
}

namespace {

// All three commands require demoMode; a missing or non-boolean flag is the answer.
Result<bool> decode_demo_mode(const shell::Args& args) { return args.required<bool>("demoMode"); }

shell::Answer get_dashboard_stats(const shell::CommandCall& call) {
    auto demo = decode_demo_mode(call.args);
    if (!demo) return error_of(demo);
    if (*demo) {
        // The source is copied under the lock and called after it is released. A slow generator
        // does not hold the mutex, and a concurrent setter does not affect this call.
        DemoStatsSource source;
        {
            std::lock_guard lock(demo_sources().mutex);
            source = demo_sources().stats;
        }
        return shell::answer_record(source());
    }
    return with_store(call, [](const db::Pool& pool) { return answer_result(db::get_stats(pool)); });
}

shell::Answer get_resource_metrics(const shell::CommandCall& call) {
    auto demo = decode_demo_mode(call.args);
    if (!demo) return error_of(demo);
    if (*demo) {
        DemoMetricsSource source;
        {
            std::lock_guard lock(demo_sources().mutex);
            source = demo_sources().metrics;
        }
        // One timestamp is taken and shared by every demo row.
        const std::int64_t now = now_unix();
        std::vector<db::MonitorMetric> rows;
        for (auto& m : source()) {
            // The strings are moved out of the generated metrics. Each row is stamped with now and
            // "demo", and its last member is left empty.
            rows.push_back({std::move(m.id), std::move(m.provider), std::move(m.region), std::move(m.resource_type),
                            std::move(m.name), std::move(m.status), m.cpu_utilization, m.network_in_mb, m.connections,
                            now, std::string("demo"), std::nullopt});
        }
        return shell::answer_record(rows);
    }
    return with_store(call, [](const db::Pool& pool) { return answer_result(db::get_all_metrics(pool)); });
}

shell::Answer get_monitor_snapshots(const shell::CommandCall& call) {
    auto demo = decode_demo_mode(call.args);
    if (!demo) return error_of(demo);
    auto window = call.args.optional<std::int64_t>("windowDays");
    if (!window) return error_of(window);
    // The window is passed on as sent, not clamped; an absent window selects the five-minute
    // series.
    if (*demo) return shell::answer_record(demo_monitor_snapshots(now_unix(), *window));
    return with_store(call,
                      [&](const db::Pool& pool) { return answer_result(db::get_monitor_snapshots(pool, *window)); });
}

}  // namespace

void register_dashboard_commands(shell::Dispatcher& dispatcher) {
    dispatcher.register_command("get_dashboard_stats", get_dashboard_stats);
    dispatcher.register_command("get_resource_metrics", get_resource_metrics);
    dispatcher.register_command("get_monitor_snapshots", get_monitor_snapshots);
}

}  // namespace ovt::commands
