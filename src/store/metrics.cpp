/*
 * Stores and reads monitoring metrics in two tables: resource_metrics holds only the latest save,
 * and resource_metrics_history keeps every save. Saving rewrites the first table and appends to
 * the second in one transaction, stamping one save time on every row, so each save forms one
 * collection grouped by collected_at. Snapshot queries count resources per collection, calling CPU
 * under 2 idle and over 80 high load. They return either the newest collections or averages over
 * time buckets sized by the requested window.
 */
#include "store/metrics.hpp"

#include <algorithm>

#include "store/sql.hpp"

namespace ovt::db {

namespace {

constexpr int kLatestCollections = 24;
constexpr std::int64_t kDaySeconds = 86'400;

struct Bucketing {
    int bucket_seconds;
    int points;
};

// The buckets are 3 hours, 12 hours and 1 day wide. The point limits cover each window: 7 days
// give 56 buckets (under 80), 30 days give 60 (under 100) and 90 days give 90 (under 120), plus at
// most one partial bucket at the start.
Bucketing bucketing_for(std::int64_t days) {
    if (days <= 7) return {10'800, 80};
    if (days <= 30) return {43'200, 100};
    return {86'400, 120};
}

// Columns are read by name, so both snapshot queries must alias their results with exactly these
// four names.
MonitorSnapshot read_snapshot(const sql::Row& row) {
    return {row.integer("collected_at"), row.integer("total_resources"), row.integer("idle_resources"),
            row.integer("high_load_resources")};
}

}  // namespace

Status save_resource_metrics(const Pool& pool, const std::vector<MonitorMetric>& rows) {
    // Returning before the DELETE keeps the previous latest rows when a collection brought
    // nothing.
    if (rows.empty()) return {};
    // Taken once, so every row of one save shares the same time and groups as a single collection
    // in the snapshot queries.
    const std::int64_t now = sql::now_unix();
    return sql::with_connection(pool, [&](SQLite::Database& db) {
        sql::Transaction tx(db);
        // The latest table is emptied first, so resources missing from this save disappear from it
        // while staying in the history.
        db.exec("DELETE FROM resource_metrics");
        SQLite::Statement latest(db,
                                 "INSERT OR REPLACE INTO resource_metrics (id, provider, region, resource_type, name, "
                                 "status, cpu_utilization, network_in_mb, connections, source, account_id, updated_at) \n"
                                 "             VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        SQLite::Statement history(db,
                                  "INSERT INTO resource_metrics_history (resource_id, provider, region, resource_type, "
                                  "name, status, cpu_utilization, network_in_mb, connections, source, account_id, "
                                  "collected_at)\n"
                                  "             VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        for (const auto& m : rows) {
            // Both statements take the same twelve values in the same order; the resource id goes
            // into resource_id in the history.
            for (SQLite::Statement* st : {&latest, &history}) {
                sql::bind_text(*st, 1, m.id);
                sql::bind_text(*st, 2, m.provider);
                sql::bind_text(*st, 3, m.region);
                sql::bind_text(*st, 4, m.resource_type);
                sql::bind_opt(*st, 5, m.name);
                sql::bind_text(*st, 6, m.status);
                sql::bind_opt(*st, 7, m.cpu_utilization);
                sql::bind_opt(*st, 8, m.network_in_mb);
                sql::bind_opt(*st, 9, m.connections);
                sql::bind_opt(*st, 10, m.source);
                sql::bind_opt(*st, 11, m.account_id);
                st->bind(12, now);
                st->exec();
                // reset lets the statement be bound and run again for the next row.
                st->reset();
            }
        }
        tx.commit();
    });
}

Status save_resource_metrics(const Pool& pool, const std::vector<MetricSample>& samples) {
    std::vector<MonitorMetric> rows;
    rows.reserve(samples.size());
    for (const auto& sample : samples) {
        const auto& m = sample.metric;
        // The 0 fills updated_at, which the save never writes.
        rows.push_back({m.id, m.provider, m.region, m.resource_type, m.name, m.status, m.cpu_utilization,
                        m.network_in_mb, m.connections, 0, sample.source, sample.account_id});
    }
    return save_resource_metrics(pool, rows);
}

Result<std::vector<MonitorMetric>> get_all_metrics(const Pool& pool) {
    return sql::with_connection(pool, [](SQLite::Database& db) {
        SQLite::Statement st(db,
                             "SELECT id, provider, region, resource_type, name, status, cpu_utilization, network_in_mb,\n"
                             "       connections, COALESCE(updated_at, 0) as updated_at, source, account_id\n"
                             "FROM resource_metrics\n"
                             "ORDER BY COALESCE(updated_at, 0) DESC, COALESCE(cpu_utilization, -1) DESC");
        std::vector<MonitorMetric> metrics;
        const sql::Row row(st);
        while (st.executeStep()) {
            MonitorMetric m;
            m.id = row.text("id");
            m.provider = row.text("provider");
            m.region = row.text("region");
            m.resource_type = row.text("resource_type");
            m.name = row.opt_text("name");
            m.status = row.text("status");
            m.cpu_utilization = row.opt_real("cpu_utilization");
            m.network_in_mb = row.opt_real("network_in_mb");
            m.connections = row.opt_integer("connections");
            m.updated_at = row.integer("updated_at");
            m.source = row.opt_text("source");
            m.account_id = row.opt_text("account_id");
            metrics.push_back(std::move(m));
        }
        return metrics;
    });
}

Result<std::vector<MonitorSnapshot>> get_monitor_snapshots(const Pool& pool, std::optional<std::int64_t> window_days) {
    if (!window_days) {
        return sql::with_connection(pool, [](SQLite::Database& db) {
            SQLite::Statement st(
                db,
                "SELECT collected_at,\n"
                "       COUNT(*) as total_resources,\n"
                "       SUM(CASE WHEN cpu_utilization IS NOT NULL AND cpu_utilization < 2 THEN 1 ELSE 0 END) "
                "as idle_resources,\n"
                "       SUM(CASE WHEN cpu_utilization IS NOT NULL AND cpu_utilization > 80 THEN 1 ELSE 0 END) "
                "as high_load_resources\n"
                "FROM resource_metrics_history\n"
                "GROUP BY collected_at\n"
                "ORDER BY collected_at DESC\n"
                "LIMIT ?");
            st.bind(1, kLatestCollections);
            std::vector<MonitorSnapshot> snapshots;
            const sql::Row row(st);
            while (st.executeStep()) snapshots.push_back(read_snapshot(row));
            // The query reads newest first so that LIMIT keeps the newest 24; reversing returns
            // them oldest first.
            std::reverse(snapshots.begin(), snapshots.end());
            return snapshots;
        });
    }

    // For example, 0 becomes 1 day and 365 becomes 90.
    const std::int64_t days = std::clamp<std::int64_t>(*window_days, 1, 90);
    const Bucketing b = bucketing_for(days);
    // With 7 days, the window starts 604800 seconds before now.
    const std::int64_t since = sql::now_unix() - days * kDaySeconds;
    return sql::with_connection(pool, [&](SQLite::Database& db) {
        // Each collection is first counted on its own; collections that fall in the same bucket
        // are then averaged and rounded. A bucket's time is the collection time rounded down to
        // the bucket width: with 3-hour buckets, 1000000 becomes 92 * 10800 = 993600. The inner
        // ORDER and LIMIT keep the newest buckets, and the outer ORDER returns them oldest first.
        SQLite::Statement st(
            db,
            "WITH per_snapshot AS (\n"
            "    SELECT collected_at,\n"
            "           COUNT(*) AS total_resources,\n"
            "           SUM(CASE WHEN cpu_utilization IS NOT NULL AND cpu_utilization < 2 THEN 1 ELSE 0 END) "
            "AS idle_resources,\n"
            "           SUM(CASE WHEN cpu_utilization IS NOT NULL AND cpu_utilization > 80 THEN 1 ELSE 0 END) "
            "AS high_load_resources\n"
            "    FROM resource_metrics_history\n"
            "    WHERE collected_at >= ?\n"
            "    GROUP BY collected_at\n"
            "),\n"
            "bucketed AS (\n"
            "    SELECT ((collected_at / ?) * ?) AS bucket_ts,\n"
            "           AVG(total_resources) AS total_resources_avg,\n"
            "           AVG(idle_resources) AS idle_resources_avg,\n"
            "           AVG(high_load_resources) AS high_load_resources_avg\n"
            "    FROM per_snapshot\n"
            "    GROUP BY ((collected_at / ?) * ?)\n"
            ")\n"
            "SELECT collected_at, total_resources, idle_resources, high_load_resources FROM (\n"
            "    SELECT bucket_ts AS collected_at,\n"
            "           CAST(ROUND(total_resources_avg, 0) AS INTEGER) AS total_resources,\n"
            "           CAST(ROUND(idle_resources_avg, 0) AS INTEGER) AS idle_resources,\n"
            "           CAST(ROUND(high_load_resources_avg, 0) AS INTEGER) AS high_load_resources\n"
            "    FROM bucketed\n"
            "    ORDER BY bucket_ts DESC\n"
            "    LIMIT ?\n"
            ")\n"
            "ORDER BY collected_at ASC");
        // The four bucket-width bindings must match, since the GROUP BY repeats the expression
        // that computes bucket_ts.
        st.bind(1, since);
        st.bind(2, b.bucket_seconds);
        st.bind(3, b.bucket_seconds);
        st.bind(4, b.bucket_seconds);
        st.bind(5, b.bucket_seconds);
        st.bind(6, b.points);
        std::vector<MonitorSnapshot> snapshots;
        const sql::Row row(st);
        while (st.executeStep()) snapshots.push_back(read_snapshot(row));
        return snapshots;
    });
}

}  // namespace ovt::db
