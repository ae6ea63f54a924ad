/*
 * Stores alert policies, with their conditions kept as JSON text in one column, and seeds two
 * built-in policies into an empty policy table. The detail functions take an already open
 * connection and can run inside a caller's transaction; the pool functions open a connection for
 * each call. Deleting a policy makes the next opening rerun the set-up, which seeds the defaults
 * only if the table is then empty.
 */
#include "store/policies.hpp"

#include <fmt/format.h>

#include "log/log.hpp"
#include "store/init.hpp"
#include "store/sql.hpp"

namespace ovt::db {

namespace detail {

void save_policy(SQLite::Database& db, const models::Policy& policy) {
    const std::string conditions = json::write_text(policy.conditions);
    // INSERT OR REPLACE turns saving an existing policy into an update, replacing the row it
    // conflicts with, such as one with the same id.
    SQLite::Statement st(db,
                         "INSERT OR REPLACE INTO policies (id, name, description, target_type, conditions, logic, "
                         "is_active, priority) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    sql::bind_text(st, 1, policy.id);
    sql::bind_text(st, 2, policy.name);
    sql::bind_opt(st, 3, policy.description);
    sql::bind_text(st, 4, policy.target_type);
    sql::bind_text(st, 5, conditions);
    sql::bind_text(st, 6, policy.logic);
    sql::bind_flag(st, 7, policy.is_active);
    st.bind(8, policy.priority);
    st.exec();
}

void seed_default_policies(SQLite::Database& db) {
    // The defaults go in only when the table has no rows at all, so the policies a user kept or
    // edited are never joined by second copies.
    if (sql::query_count(db, "SELECT COUNT(*) as c FROM policies", "c") != 0) return;
    for (const auto& policy : default_policies()) save_policy(db, policy);
}

}  // namespace detail

Result<std::vector<models::Policy>> list_policies(const Pool& pool) {
    return sql::with_connection(pool, [](SQLite::Database& db) {
        // Highest priority first, so the defaults list the orphaned volumes (20) before the idle
        // instances (10); ties are ordered by id.
        sql::Prepared prepared(db, "SELECT * FROM policies ORDER BY priority DESC, id ASC");
        SQLite::Statement& st = *prepared;
        std::vector<models::Policy> policies;
        const sql::Row row(st);
        while (st.executeStep()) {
            models::Policy p;
            p.id = row.text("id");
            p.name = row.text("name");
            p.description = row.opt_text("description");
            p.target_type = row.text("target_type");
            const std::string conditions = row.text("conditions");
            p.logic = row.text("logic");
            p.is_active = row.flag("is_active");
            const std::int64_t priority = row.integer("priority");
            // A priority outside 32 bits fails the whole listing, while unreadable conditions
            // below only skip and log that one policy.
            if (priority < INT32_MIN || priority > INT32_MAX)
                throw sql::Failure(fmt::format("policy {} has a priority out of range: {}", p.id, priority));
            p.priority = static_cast<std::int32_t>(priority);
            auto parsed = json::read_text<std::vector<models::PolicyCondition>>(conditions);
            if (!parsed) {
                log::log_startup_event(
                    fmt::format("policy skipped: id={} unreadable conditions: {}", p.id, parsed.error()));
                continue;
            }
            p.conditions = std::move(*parsed);
            policies.push_back(std::move(p));
        }
        return policies;
    });
}

Status save_policy(const Pool& pool, const models::Policy& policy) {
    return sql::with_connection(pool, [&](SQLite::Database& db) { detail::save_policy(db, policy); });
}

Status delete_policy(const Pool& pool, std::string_view id) {
    auto deleted = sql::with_connection(pool, [&](SQLite::Database& db) {
        SQLite::Statement st(db, "DELETE FROM policies WHERE id = ?");
        sql::bind_text(st, 1, id);
        st.exec();
    });
    // An empty policy table gets the default policies at the next opening.
    if (deleted) detail::forget_set_up(pool.path());
    return deleted;
}

std::vector<models::Policy> default_policies() {
    models::Policy idle_ec2;
    // Fresh ids on every call, so seeding twice would add two rows per default rather than replace
    // them.
    idle_ec2.id = sql::new_uuid();
    idle_ec2.name = "Aggressive Idle EC2 Check";
    idle_ec2.description = "Flag instances with very low CPU (< 2%) and Network traffic.";
    idle_ec2.target_type = "ec2";
    idle_ec2.conditions = {{"cpu", "<", 2.0, "%"}, {"network_in", "<", 5.0, "MB"}};
    idle_ec2.logic = "AND";
    idle_ec2.is_active = true;
    idle_ec2.priority = 10;

    models::Policy orphaned;
    orphaned.id = sql::new_uuid();
    orphaned.name = "Orphaned EBS Volumes";
    orphaned.description = "Identify disks not attached to any instance.";
    orphaned.target_type = "disk";
    orphaned.conditions = {{"status", "=", 0.0, "available"}};
    orphaned.logic = "AND";
    orphaned.is_active = true;
    orphaned.priority = 20;

    return {idle_ec2, orphaned};
}

Status seed_default_policies(const Pool& pool) {
    return sql::with_connection(pool, [](SQLite::Database& db) {
        // One transaction keeps the row count and the inserts together.
        sql::Transaction tx(db);
        detail::seed_default_policies(db);
        tx.commit();
    });
}

}  // namespace ovt::db
