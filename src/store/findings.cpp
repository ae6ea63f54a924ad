/*
 * Reads and writes the scan findings store: the current findings table, the handled-resource list,
 * cleanup history with its audit rows, dashboard totals and the scan history. Every public
 * function does its work in a lambda passed to sql::with_connection, which runs it on a connection
 * from the pool. Functions that write to several tables open an sql::Transaction and commit only
 * as their last step. The unix time is taken before a connection is requested, so all the rows one
 * call writes carry the same second. The helpers in the anonymous namespaces run on a connection
 * whose transaction the caller already holds.
 */
#include "store/findings.hpp"

#include <cmath>

#include <fmt/format.h>

#include "json/writer.hpp"
#include "model/finding_json.hpp"
#include "store/settings.hpp"
#include "store/sql.hpp"
#include "util/numbers.hpp"

namespace ovt::db {

namespace {

// Reads a text column without failing the whole listing. A NULL value, or a read that throws
// sql::Failure, gives the fallback, so one bad row does not abort the loop that reads the others.
std::string text_or(const sql::Row& row, const char* name, const char* fallback) {
    try {
        auto v = row.opt_text(name);
        return v ? std::move(*v) : std::string(fallback);
    } catch (const sql::Failure&) {
        return fallback;
    }
}

// The real-valued counterpart of text_or: a NULL or a failing read gives 0.0.
double real_or_zero(const sql::Row& row, const char* name) {
    try {
        return row.opt_real(name).value_or(0.0);
    } catch (const sql::Failure&) {
        return 0.0;
    }
}

// The integer counterpart: a NULL or a failing read gives 0. get_stats uses it for counts and for
// cleanup timestamps.
std::int64_t integer_or_zero(const sql::Row& row, const char* name) {
    try {
        return row.opt_integer(name).value_or(0);
    } catch (const sql::Failure&) {
        return 0;
    }
}

}  // namespace

std::string cleanup_audit_details(std::string_view resource_type, double saved_amount) {
    std::string amount = num::format_float(saved_amount);
    // The length check needs at least one character before ".0". So "12.0" becomes "12" and "5.0"
    // becomes "5", while a bare ".0" or "12.5" stays as it is.
    if (amount.size() > 2 && amount.ends_with(".0")) amount.resize(amount.size() - 2);
    return fmt::format("Deleted {} (Saved ${})", resource_type, amount);
}

// Builds one WastedResource per scanned_resources row. scanned_at is not selected, so the stored
// scan time is not part of the result.
Result<std::vector<models::WastedResource>> get_scan_results(const Pool& pool) {
    return sql::with_connection(pool, [](SQLite::Database& db) {
        sql::Prepared prepared(db,
                               "SELECT id, provider, region, resource_type, details, estimated_monthly_cost, action_type "
                               "FROM scanned_resources");
        SQLite::Statement& st = *prepared;
        std::vector<models::WastedResource> findings;
        // One Row wraps the statement for the whole loop, and each read below happens after
        // executeStep has moved it to the next row.
        const sql::Row row(st);
        while (st.executeStep()) {
            models::WastedResource f;
            f.id = text_or(row, "id", "");
            f.provider = text_or(row, "provider", "");
            f.region = text_or(row, "region", "");
            f.resource_type = text_or(row, "resource_type", "");
            f.details = text_or(row, "details", "");
            f.estimated_monthly_cost = real_or_zero(row, "estimated_monthly_cost");
            f.action_type = text_or(row, "action_type", "DELETE");
            findings.push_back(std::move(f));
        }
        return findings;
    });
}

namespace {

// The current findings, replaced as a whole; the caller holds the transaction.
void replace_scan_results(SQLite::Database& db, const std::vector<models::WastedResource>& findings, std::int64_t now) {
    // Every existing finding is deleted first. Ids missing from the new list therefore disappear,
    // and an empty list leaves the table empty.
    db.exec("DELETE FROM scanned_resources");
    // The statement is prepared once and reused for every finding, and all rows get the same
    // scanned_at, the caller's now.
    SQLite::Statement insert(db,
                             "INSERT INTO scanned_resources (id, provider, region, resource_type, details, "
                             "estimated_monthly_cost, scanned_at, action_type) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    for (const auto& f : findings) {
        sql::bind_text(insert, 1, f.id);
        sql::bind_text(insert, 2, f.provider);
        sql::bind_text(insert, 3, f.region);
        sql::bind_text(insert, 4, f.resource_type);
        sql::bind_text(insert, 5, f.details);
        // The cost passes through models::finite_cost before it is bound, as total_waste does in
        // the history insert.
        insert.bind(6, models::finite_cost(f.estimated_monthly_cost));
        insert.bind(7, now);
        sql::bind_text(insert, 8, f.action_type);
        insert.exec();
        // reset returns the statement to its start so the next iteration can execute it again. All
        // eight indexes are bound afresh each time, so no value carries over between findings.
        insert.reset();
    }
}

// Inserts one history row with status 'completed' and reads its id back through RETURNING, without
// a second query for the last insert id.
std::int64_t insert_scan_history(SQLite::Database& db, const std::string& results, double total_waste,
                                 std::int64_t resource_count, const std::string& meta, std::int64_t now) {
    SQLite::Statement st(db,
                         "INSERT INTO scan_history (scanned_at, total_waste, resource_count, status, results_json, "
                         "scan_meta) VALUES (?, ?, ?, 'completed', ?, ?) RETURNING id");
    st.bind(1, now);
    st.bind(2, models::finite_cost(total_waste));
    st.bind(3, resource_count);
    sql::bind_text(st, 4, results);
    sql::bind_text(st, 5, meta);
    // An insert with RETURNING yields its row on the first step. No row means no id can be
    // reported, so the case becomes an sql::Failure.
    if (!st.executeStep()) throw sql::Failure("the history insert returned no id");
    const std::int64_t id = sql::Row(st).integer("id");
    // Steps the statement to its end, so it is finished rather than left pending when it is
    // destroyed or when the caller commits.
    while (st.executeStep()) {
    }
    return id;
}

}  // namespace

Status save_scan_results(const Pool& pool, const std::vector<models::WastedResource>& findings) {
    const std::int64_t now = sql::now_unix();
    return sql::with_connection(pool, [&](SQLite::Database& db) {
        sql::Transaction tx(db);
        // The delete and every insert share tx. A throw from any insert leaves commit unreached.
        replace_scan_results(db, findings, now);
        tx.commit();
    });
}

Status clear_scan_results(const Pool& pool) {
    const std::int64_t now = sql::now_unix();
    return sql::with_connection(pool, [&](SQLite::Database& db) {
        sql::Transaction tx(db);
        db.exec("DELETE FROM scanned_resources");
        // The audit row uses the "RESET" action with "ALL" as its target, and it is written in the
        // same transaction as the delete.
        detail::insert_audit_log(db, "RESET", "ALL", "Cleared all scan results", now);
        tx.commit();
    });
}

// Records the resource as handled, then removes it from the current findings. INSERT OR REPLACE
// means marking a resource again replaces the conflicting row, with a new handled_at and note. A
// delete that matches no finding is not an error.
Status mark_resource_handled(const Pool& pool, std::string_view resource_id, std::string_view provider,
                             const std::optional<std::string>& note) {
    const std::int64_t now = sql::now_unix();
    return sql::with_connection(pool, [&](SQLite::Database& db) {
        SQLite::Statement handled(
            db, "INSERT OR REPLACE INTO handled_resources (resource_id, provider, handled_at, note) VALUES (?, ?, ?, ?)");
        sql::bind_text(handled, 1, resource_id);
        sql::bind_text(handled, 2, provider);
        handled.bind(3, now);
        // The note is optional, so it goes through bind_opt rather than bind_text.
        sql::bind_opt(handled, 4, note);
        handled.exec();
        SQLite::Statement remove(db, "DELETE FROM scanned_resources WHERE id = ?");
        sql::bind_text(remove, 1, resource_id);
        remove.exec();
    });
}

// Returns only the ids; provider, time and note stay in the table.
Result<std::vector<std::string>> get_handled_resources(const Pool& pool) {
    return sql::with_connection(pool, [](SQLite::Database& db) {
        SQLite::Statement st(db, "SELECT resource_id FROM handled_resources");
        std::vector<std::string> ids;
        const sql::Row row(st);
        while (st.executeStep()) ids.push_back(row.text("resource_id"));
        return ids;
    });
}

Status record_cleanup(const Pool& pool, std::string_view resource_id, std::string_view resource_type,
                      double saved_amount) {
    // The resource is already gone at its provider: the cleanup is booked
    // even when its amount is unusable, and no total turns into null.
    if (!std::isfinite(saved_amount)) saved_amount = 0.0;
    const std::int64_t now = sql::now_unix();
    return sql::with_connection(pool, [&](SQLite::Database& db) {
        sql::Transaction tx(db);
        SQLite::Statement insert(
            db, "INSERT INTO cleanup_history (resource_id, resource_type, saved_amount, cleaned_at) VALUES (?, ?, ?, ?)");
        sql::bind_text(insert, 1, resource_id);
        sql::bind_text(insert, 2, resource_type);
        insert.bind(3, saved_amount);
        insert.bind(4, now);
        insert.exec();
        // The finding leaves the current findings in the same transaction as the cleanup row, so
        // the dashboard total falls together with the new cleanup.
        SQLite::Statement remove(db, "DELETE FROM scanned_resources WHERE id = ?");
        sql::bind_text(remove, 1, resource_id);
        remove.exec();
        // The audit text uses saved_amount after the non-finite check, so the audit row and
        // cleanup_history show the same amount.
        detail::insert_audit_log(db, "CLEANUP", resource_id, cleanup_audit_details(resource_type, saved_amount), now);
        tx.commit();
    });
}

// Builds the dashboard figures from three queries on one connection: totals over the current
// findings, the cleanup count, and a cumulative savings curve.
Result<DashboardStats> get_stats(const Pool& pool) {
    return sql::with_connection(pool, [](SQLite::Database& db) {
        DashboardStats stats;
        {
            // COALESCE gives 0.0 for an empty table, where SUM alone yields NULL; COUNT(*) is then
            // 0.
            SQLite::Statement st(db,
                                 "SELECT COALESCE(SUM(estimated_monthly_cost), 0.0) as total, COUNT(*) as count "
                                 "FROM scanned_resources");
            if (st.executeStep()) {
                sql::Row row(st);
                stats.total_savings = real_or_zero(row, "total");
                stats.wasted_resource_count = integer_or_zero(row, "count");
            }
        }
        {
            SQLite::Statement st(db, "SELECT COUNT(*) as count FROM cleanup_history");
            if (st.executeStep()) stats.cleanup_count = integer_or_zero(sql::Row(st), "count");
        }
        // The ORDER BY on cleaned_at makes running the cumulative saving at each cleanup. For
        // example, amounts 5 and 3 at times t1 < t2 give the points (t1, 5) and (t2, 8). Rows with
        // equal cleaned_at have no fixed order among themselves.
        SQLite::Statement st(db, "SELECT cleaned_at, saved_amount FROM cleanup_history ORDER BY cleaned_at ASC");
        double running = 0.0;
        const sql::Row row(st);
        while (st.executeStep()) {
            running += real_or_zero(row, "saved_amount");
            stats.history.emplace_back(integer_or_zero(row, "cleaned_at"), running);
        }
        return stats;
    });
}

// Stores a history row on its own. The caller gives the resource count, which need not match
// findings.size(), and the current findings are not touched.
Result<std::int64_t> save_scan_history(const Pool& pool, const std::vector<models::WastedResource>& findings,
                                       double total_waste, std::int64_t resource_count,
                                       const nlohmann::json& scan_meta) {
    const std::int64_t now = sql::now_unix();
    // Both JSON texts are produced before a connection is requested, so serialization never runs
    // while a pooled connection is held.
    const std::string results = json::write_text(findings);
    const std::string meta = json::dump_compact(scan_meta);
    return sql::with_connection(pool, [&](SQLite::Database& db) {
        return insert_scan_history(db, results, total_waste, resource_count, meta, now);
    });
}

// Unlike save_scan_history, the resource count is history_findings.size(), and the history row and
// the current findings share one now.
Result<std::int64_t> save_scan_record(const Pool& pool, const std::vector<models::WastedResource>& history_findings,
                                      double total_waste, const nlohmann::json& scan_meta,
                                      const std::vector<models::WastedResource>& current_findings) {
    const std::int64_t now = sql::now_unix();
    const std::string results = json::write_text(history_findings);
    const std::string meta = json::dump_compact(scan_meta);
    return sql::with_connection(pool, [&](SQLite::Database& db) {
        sql::Transaction tx(db);
        const std::int64_t id = insert_scan_history(db, results, total_waste,
                                                    static_cast<std::int64_t>(history_findings.size()), meta, now);
        // The history insert comes first so its id is known. The replacement then runs on the same
        // transaction before the commit.
        replace_scan_results(db, current_findings, now);
        tx.commit();
        return id;
    });
}

// Uses the strict row readers instead of the fallback helpers, so a failing column read propagates
// out of the lambda rather than turning into a default. Only scan_meta is read as optional.
Result<std::vector<ScanHistoryItem>> get_scan_history(const Pool& pool) {
    return sql::with_connection(pool, [](SQLite::Database& db) {
        SQLite::Statement st(db,
                             "SELECT id, scanned_at, total_waste, resource_count, status, results_json, scan_meta "
                             "FROM scan_history ORDER BY scanned_at DESC, id DESC");
        std::vector<ScanHistoryItem> items;
        const sql::Row row(st);
        while (st.executeStep()) {
            items.push_back({row.integer("id"), row.integer("scanned_at"), row.real("total_waste"),
                             row.integer("resource_count"), row.text("status"), row.text("results_json"),
                             row.opt_text("scan_meta")});
        }
        return items;
    });
}

// Removes a single history row by id; current findings and cleanup history are left unchanged.
Status delete_scan_history(const Pool& pool, std::int64_t history_id) {
    return sql::with_connection(pool, [&](SQLite::Database& db) {
        SQLite::Statement st(db, "DELETE FROM scan_history WHERE id = ?");
        st.bind(1, history_id);
        st.exec();
    });
}

}  // namespace ovt::db
