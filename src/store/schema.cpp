#include "store/schema.hpp"

#include <sqlite3.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <set>
#include <string>
#include <string_view>

#include "store/sql.hpp"

namespace ovt::db::schema {

namespace {

// Each statement carries IF NOT EXISTS, so on an existing store it leaves the table and its rows
// untouched. A column added to a table here must also be listed in kAdded, since these statements
// never alter a table that already exists.
constexpr const char* kCreate[] = {
    "CREATE TABLE IF NOT EXISTS resource_metrics (id TEXT PRIMARY KEY, provider TEXT, region TEXT, resource_type TEXT, "
    "name TEXT, status TEXT, cpu_utilization REAL, network_in_mb REAL, connections INTEGER, source TEXT, "
    "account_id TEXT, updated_at INTEGER)",
    "CREATE TABLE IF NOT EXISTS resource_metrics_history (id INTEGER PRIMARY KEY, resource_id TEXT NOT NULL, "
    "provider TEXT, region TEXT, resource_type TEXT, name TEXT, status TEXT, cpu_utilization REAL, network_in_mb REAL, "
    "connections INTEGER, source TEXT, account_id TEXT, collected_at INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS cleanup_history (id INTEGER PRIMARY KEY, resource_id TEXT NOT NULL, "
    "resource_type TEXT NOT NULL, saved_amount REAL NOT NULL, cleaned_at INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS scanned_resources (id TEXT PRIMARY KEY, provider TEXT NOT NULL, region TEXT NOT NULL, "
    "resource_type TEXT NOT NULL, details TEXT NOT NULL, estimated_monthly_cost REAL NOT NULL, "
    "scanned_at INTEGER NOT NULL, action_type TEXT DEFAULT 'DELETE')",
    "CREATE TABLE IF NOT EXISTS audit_logs (id INTEGER PRIMARY KEY, action TEXT NOT NULL, target TEXT NOT NULL, "
    "details TEXT, created_at INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS cloud_profiles (id TEXT PRIMARY KEY, provider TEXT NOT NULL, name TEXT NOT NULL, "
    "credentials TEXT NOT NULL, created_at INTEGER NOT NULL, proxy_profile_id TEXT)",
    "CREATE TABLE IF NOT EXISTS proxy_profiles (id TEXT PRIMARY KEY, name TEXT NOT NULL, protocol TEXT NOT NULL, "
    "host TEXT NOT NULL, port INTEGER NOT NULL, auth_username TEXT, auth_password TEXT, created_at INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT)",
    "CREATE TABLE IF NOT EXISTS policies (id TEXT PRIMARY KEY, name TEXT NOT NULL, description TEXT, "
    "target_type TEXT NOT NULL, conditions TEXT NOT NULL, logic TEXT NOT NULL, is_active BOOLEAN NOT NULL DEFAULT 1, "
    "priority INTEGER DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS notification_channels (id TEXT PRIMARY KEY, name TEXT NOT NULL, method TEXT NOT NULL, "
    "config TEXT NOT NULL, is_active BOOLEAN NOT NULL DEFAULT 1, proxy_profile_id TEXT, trigger_mode TEXT, "
    "min_savings REAL, min_findings INTEGER)",
    "CREATE TABLE IF NOT EXISTS scan_history (id INTEGER PRIMARY KEY, scanned_at INTEGER NOT NULL, "
    "total_waste REAL NOT NULL, resource_count INTEGER NOT NULL, status TEXT DEFAULT 'completed', "
    "results_json TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS handled_resources (resource_id TEXT PRIMARY KEY, provider TEXT NOT NULL, "
    "handled_at INTEGER NOT NULL, note TEXT)",
    "CREATE TABLE IF NOT EXISTS finding_lifecycle (resource_id TEXT PRIMARY KEY, provider TEXT NOT NULL, "
    "status TEXT NOT NULL DEFAULT 'detected', owner_id TEXT, due_at INTEGER, assigned_at INTEGER, "
    "in_progress_at INTEGER, verified_at INTEGER, closed_at INTEGER, reopen_reason TEXT, evidence_note TEXT, "
    "created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS handoff_packages (id TEXT PRIMARY KEY, scope_type TEXT NOT NULL, audience TEXT NOT NULL, "
    "include_sensitive_fields BOOLEAN NOT NULL DEFAULT 0, findings_count INTEGER NOT NULL, "
    "identified_savings_monthly REAL NOT NULL, estimated_co2e_kg_monthly REAL NOT NULL, summary_filename TEXT NOT NULL, "
    "findings_filename TEXT NOT NULL, manifest_filename TEXT NOT NULL, summary_text TEXT NOT NULL, "
    "findings_csv TEXT NOT NULL, manifest_json TEXT NOT NULL, created_at INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS finding_owners (id TEXT PRIMARY KEY, display_name TEXT NOT NULL, email TEXT, "
    "org_unit_id TEXT, role TEXT NOT NULL DEFAULT 'owner', is_active BOOLEAN NOT NULL DEFAULT 1, "
    "created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS org_units (id TEXT PRIMARY KEY, name TEXT NOT NULL, parent_id TEXT, "
    "is_active BOOLEAN NOT NULL DEFAULT 1, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS scan_rule_templates (id TEXT PRIMARY KEY, provider TEXT NOT NULL, name TEXT NOT NULL, "
    "description TEXT, default_params TEXT)",
    "CREATE TABLE IF NOT EXISTS account_scan_config (account_id TEXT NOT NULL, rule_id TEXT NOT NULL, "
    "enabled BOOLEAN NOT NULL DEFAULT 1, custom_params TEXT, PRIMARY KEY (account_id, rule_id))",
};

// Entries for one table sit next to each other, so apply reads each table's columns once. Most of
// these columns also appear in kCreate and are skipped as present on a new store.
// cloud_profiles.timeout_seconds, cloud_profiles.policy_custom and scan_history.scan_meta are not
// in kCreate, so even a new store gets those three through these ALTER statements.
constexpr AddedColumn kAdded[] = {
    {"scanned_resources", "action_type", "ALTER TABLE scanned_resources ADD COLUMN action_type TEXT DEFAULT 'DELETE'"},
    {"cloud_profiles", "timeout_seconds", "ALTER TABLE cloud_profiles ADD COLUMN timeout_seconds INTEGER"},
    {"cloud_profiles", "policy_custom", "ALTER TABLE cloud_profiles ADD COLUMN policy_custom TEXT"},
    {"cloud_profiles", "proxy_profile_id", "ALTER TABLE cloud_profiles ADD COLUMN proxy_profile_id TEXT"},
    {"notification_channels", "proxy_profile_id", "ALTER TABLE notification_channels ADD COLUMN proxy_profile_id TEXT"},
    {"notification_channels", "trigger_mode", "ALTER TABLE notification_channels ADD COLUMN trigger_mode TEXT"},
    {"notification_channels", "min_savings", "ALTER TABLE notification_channels ADD COLUMN min_savings REAL"},
    {"notification_channels", "min_findings", "ALTER TABLE notification_channels ADD COLUMN min_findings INTEGER"},
    {"proxy_profiles", "auth_username", "ALTER TABLE proxy_profiles ADD COLUMN auth_username TEXT"},
    {"proxy_profiles", "auth_password", "ALTER TABLE proxy_profiles ADD COLUMN auth_password TEXT"},
    {"scan_history", "scan_meta", "ALTER TABLE scan_history ADD COLUMN scan_meta TEXT"},
    {"resource_metrics", "network_in_mb", "ALTER TABLE resource_metrics ADD COLUMN network_in_mb REAL"},
    {"resource_metrics", "connections", "ALTER TABLE resource_metrics ADD COLUMN connections INTEGER"},
    {"resource_metrics", "source", "ALTER TABLE resource_metrics ADD COLUMN source TEXT"},
    {"resource_metrics", "account_id", "ALTER TABLE resource_metrics ADD COLUMN account_id TEXT"},
    {"finding_owners", "org_unit_id", "ALTER TABLE finding_owners ADD COLUMN org_unit_id TEXT"},
    {"finding_owners", "role", "ALTER TABLE finding_owners ADD COLUMN role TEXT DEFAULT 'owner'"},
};

// These run after every ALTER in apply, so an index may name a column that only kAdded supplies.
constexpr const char* kIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_scan_history_scanned_at ON scan_history (scanned_at)",
    "CREATE INDEX IF NOT EXISTS idx_resource_metrics_history_collected_at "
    "ON resource_metrics_history (collected_at, cpu_utilization)",
    "CREATE INDEX IF NOT EXISTS idx_audit_logs_created_at ON audit_logs (created_at, id)",
};

// Returns the column names of `table` as SQLite reports them; a table that does not exist gives an
// empty set rather than an error.
std::set<std::string> column_names(SQLite::Database& db, std::string_view table) {
    std::set<std::string> names;
    SQLite::Statement st(db, "SELECT name FROM pragma_table_info(?)");
    sql::bind_text(st, 1, table);
    // The Row is built before the first step because it only maps column names to positions; each
    // call then reads whichever row the statement is on.
    const sql::Row row(st);
    while (st.executeStep()) names.insert(row.text("name"));
    return names;
}

}  // namespace

// Each array converts to a span over its static storage, so callers iterate exactly the statements
// apply runs.
std::span<const char* const> create_statements() { return kCreate; }
std::span<const AddedColumn> added_columns() { return kAdded; }
std::span<const char* const> index_statements() { return kIndexes; }

// db.exec throws on a failing statement, so a failure in any pass stops apply before the later
// passes.
void apply(SQLite::Database& db) {
    for (const char* statement : kCreate) db.exec(statement);

    // `table` starts empty, so the first entry always triggers a column read; `present` then holds
    // the columns of the table now being handled.
    std::string table;
    std::set<std::string> present;
    for (const auto& added : kAdded) {
        // With kAdded grouped by table, this reads table info seven times for seventeen entries. A
        // table listed again after another table would simply be read again.
        if (table != added.table) {
            table = added.table;
            present = column_names(db, table);
        }
        // On an up-to-date store every entry ends here and no ALTER runs at all.
        if (present.contains(added.column)) continue;
        // tryExec reports failure as a nonzero result instead of throwing, so the engine's message
        // can be examined first.
        if (db.tryExec(added.statement) != 0) {
            const std::string message = sqlite3_errmsg(db.getHandle());
            // A "duplicate column" message means the column exists after all, so the step counts
            // as done; any other message aborts apply.
            if (message.find("duplicate column") == std::string::npos) throw sql::Failure(message);
        }
        // Recording the column keeps a later entry with the same table and column from issuing the
        // ALTER again.
        present.insert(added.column);
    }

    for (const char* statement : kIndexes) db.exec(statement);
}

}  // namespace ovt::db::schema
