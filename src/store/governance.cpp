/*
 * Stores the governance data around findings: organisational units, finding owners, one lifecycle
 * row per resource, and generated handoff packages. Each function takes a pooled connection
 * through sql::with_connection and runs a single statement. The exception is
 * deactivate_finding_owner, which moves open findings and deactivates the owner inside one
 * transaction. Upserts use INSERT OR REPLACE with every column bound from the record, while
 * handoff packages are only ever inserted. Lifecycle and handoff reads each share one column list
 * and one row-to-record reader, so a column added to a list must also be read in the matching
 * reader.
 */
#include "store/governance.hpp"

#include "store/sql.hpp"

namespace ovt::db {

namespace {

// The statuses that count as open, pasted into the SQL as a literal IN list rather than bound. A
// lifecycle row with any other status is neither counted by count_open_findings nor moved when its
// owner is deactivated.
constexpr const char* kOpenStatuses = "('detected','triaged','assigned','in_progress','verified')";

// Shared SELECT list for the lifecycle reads. It ends in a newline so the appended FROM clause
// starts on its own line, and its names must match the ones read_lifecycle reads.
constexpr const char* kLifecycleColumns =
    "SELECT resource_id, provider, status, owner_id, due_at, assigned_at, in_progress_at, verified_at, closed_at, "
    "reopen_reason, evidence_note, created_at, updated_at\n";

// Shared SELECT list for the handoff reads; the FROM text appended to it also relies on the
// trailing newline.
constexpr const char* kHandoffColumns =
    "SELECT\n"
    "    id, scope_type, audience, include_sensitive_fields, findings_count,\n"
    "    identified_savings_monthly, estimated_co2e_kg_monthly,\n"
    "    summary_filename, findings_filename, manifest_filename,\n"
    "    summary_text, findings_csv, manifest_json, created_at\n";

// Maps one row to a record. resource_id, provider, status and both timestamps are read as required
// values; the other columns are nullable and go through the opt_ readers.
FindingLifecycleRecord read_lifecycle(const sql::Row& row) {
    FindingLifecycleRecord r;
    r.resource_id = row.text("resource_id");
    r.provider = row.text("provider");
    r.status = row.text("status");
    r.owner_id = row.opt_text("owner_id");
    r.due_at = row.opt_integer("due_at");
    r.assigned_at = row.opt_integer("assigned_at");
    r.in_progress_at = row.opt_integer("in_progress_at");
    r.verified_at = row.opt_integer("verified_at");
    r.closed_at = row.opt_integer("closed_at");
    r.reopen_reason = row.opt_text("reopen_reason");
    r.evidence_note = row.opt_text("evidence_note");
    r.created_at = row.integer("created_at");
    r.updated_at = row.integer("updated_at");
    return r;
}

// Every handoff column is read as required, and include_sensitive_fields is read with flag into a
// bool.
HandoffPackageRecord read_handoff(const sql::Row& row) {
    HandoffPackageRecord p;
    p.id = row.text("id");
    p.scope_type = row.text("scope_type");
    p.audience = row.text("audience");
    p.include_sensitive_fields = row.flag("include_sensitive_fields");
    p.findings_count = row.integer("findings_count");
    p.identified_savings_monthly = row.real("identified_savings_monthly");
    p.estimated_co2e_kg_monthly = row.real("estimated_co2e_kg_monthly");
    p.summary_filename = row.text("summary_filename");
    p.findings_filename = row.text("findings_filename");
    p.manifest_filename = row.text("manifest_filename");
    p.summary_text = row.text("summary_text");
    p.findings_csv = row.text("findings_csv");
    p.manifest_json = row.text("manifest_json");
    p.created_at = row.integer("created_at");
    return p;
}

}  // namespace

// Returns every unit, inactive ones included. Units with the same activity and name have no fixed
// order among themselves.
Result<std::vector<OrgUnitRecord>> list_org_units(const Pool& pool) {
    return sql::with_connection(pool, [](SQLite::Database& db) {
        SQLite::Statement st(db,
                             "SELECT id, name, parent_id, is_active, created_at, updated_at\n"
                             "         FROM org_units\n"
                             "         ORDER BY is_active DESC, name ASC");
        std::vector<OrgUnitRecord> units;
        const sql::Row row(st);
        while (st.executeStep()) {
            units.push_back({row.text("id"), row.text("name"), row.opt_text("parent_id"), row.flag("is_active"),
                             row.integer("created_at"), row.integer("updated_at")});
        }
        return units;
    });
}

// Replaces any row that conflicts on insert with the whole record, created_at included. An update
// keeps the unit's original creation time only if the caller passes the stored value back.
Status upsert_org_unit(const Pool& pool, const OrgUnitRecord& unit) {
    return sql::with_connection(pool, [&](SQLite::Database& db) {
        SQLite::Statement st(db,
                             "INSERT OR REPLACE INTO org_units (id, name, parent_id, is_active, created_at, updated_at)\n"
                             "         VALUES (?, ?, ?, ?, ?, ?)");
        sql::bind_text(st, 1, unit.id);
        sql::bind_text(st, 2, unit.name);
        sql::bind_opt(st, 3, unit.parent_id);
        sql::bind_flag(st, 4, unit.is_active);
        st.bind(5, unit.created_at);
        st.bind(6, unit.updated_at);
        st.exec();
    });
}

// Returns every owner, inactive ones included, ordered like the org units but on display_name.
Result<std::vector<FindingOwnerRecord>> list_finding_owners(const Pool& pool) {
    return sql::with_connection(pool, [](SQLite::Database& db) {
        SQLite::Statement st(db,
                             "SELECT id, display_name, email, org_unit_id, role, is_active, created_at, updated_at\n"
                             "         FROM finding_owners\n"
                             "         ORDER BY is_active DESC, display_name ASC");
        std::vector<FindingOwnerRecord> owners;
        const sql::Row row(st);
        while (st.executeStep()) {
            owners.push_back({row.text("id"), row.text("display_name"), row.opt_text("email"),
                              row.opt_text("org_unit_id"), row.text("role"), row.flag("is_active"),
                              row.integer("created_at"), row.integer("updated_at")});
        }
        return owners;
    });
}

// As with upsert_org_unit, created_at is written as given, so an update must carry the stored
// value to keep it.
Status upsert_finding_owner(const Pool& pool, const FindingOwnerRecord& owner) {
    return sql::with_connection(pool, [&](SQLite::Database& db) {
        SQLite::Statement st(db,
                             "INSERT OR REPLACE INTO finding_owners (id, display_name, email, org_unit_id, role, "
                             "is_active, created_at, updated_at)\n"
                             "         VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
        sql::bind_text(st, 1, owner.id);
        sql::bind_text(st, 2, owner.display_name);
        sql::bind_opt(st, 3, owner.email);
        sql::bind_opt(st, 4, owner.org_unit_id);
        sql::bind_text(st, 5, owner.role);
        sql::bind_flag(st, 6, owner.is_active);
        st.bind(7, owner.created_at);
        st.bind(8, owner.updated_at);
        st.exec();
    });
}

Result<std::int64_t> count_open_findings(const Pool& pool, std::string_view owner_id) {
    return sql::with_connection(pool, [&](SQLite::Database& db) -> std::int64_t {
        // kOpenStatuses is a C string, so the query is built as a std::string with the IN list
        // appended at run time.
        SQLite::Statement st(db, std::string("SELECT COUNT(1) AS cnt\n"
                                             "         FROM finding_lifecycle\n"
                                             "         WHERE owner_id = ?\n"
                                             "           AND status IN ") +
                                     kOpenStatuses);
        sql::bind_text(st, 1, owner_id);
        // COUNT(1) yields one row even when nothing matches, so this zero only covers a step that
        // returns no row; owner_id is compared exactly.
        if (!st.executeStep()) return 0;
        return sql::Row(st).integer("cnt");
    });
}

// Example: an owner has three findings in "assigned" and one in a status outside kOpenStatuses,
// and is transferred to another owner. The call moves the three, returns 3, and leaves the fourth
// on the old owner. Without a transfer id, no lifecycle row changes and 0 is returned. The
// transfer target is bound as given; this code does not check that it exists or is active.
Result<std::int64_t> deactivate_finding_owner(const Pool& pool, std::string_view owner_id,
                                              const std::optional<std::string>& transfer_to_owner_id) {
    const std::int64_t now = sql::now_unix();
    return sql::with_connection(pool, [&](SQLite::Database& db) -> std::int64_t {
        sql::Transaction tx(db);
        std::int64_t moved = 0;
        if (transfer_to_owner_id) {
            SQLite::Statement st(db, std::string("UPDATE finding_lifecycle\n"
                                                 "         SET owner_id = ?, updated_at = ?\n"
                                                 "         WHERE owner_id = ?\n"
                                                 "           AND status IN ") +
                                         kOpenStatuses);
            sql::bind_text(st, 1, *transfer_to_owner_id);
            st.bind(2, now);
            sql::bind_text(st, 3, owner_id);
            // exec returns how many rows the UPDATE changed, which becomes the moved count. Every
            // moved row gets updated_at set to now.
            moved = st.exec();
        }
        // Runs whether or not findings moved. commit below is reached only after both updates
        // succeed. An unknown owner_id updates nothing here and is not an error.
        SQLite::Statement st(db, "UPDATE finding_owners SET is_active = ?, updated_at = ? WHERE id = ?");
        sql::bind_flag(st, 1, false);
        st.bind(2, now);
        sql::bind_text(st, 3, owner_id);
        st.exec();
        tx.commit();
        return moved;
    });
}

// Loads the whole lifecycle table into memory, one record per resource row.
Result<std::vector<FindingLifecycleRecord>> list_finding_lifecycle(const Pool& pool) {
    return sql::with_connection(pool, [](SQLite::Database& db) {
        SQLite::Statement st(db, std::string(kLifecycleColumns) +
                                     "         FROM finding_lifecycle\n"
                                     "         ORDER BY updated_at DESC, resource_id ASC");
        std::vector<FindingLifecycleRecord> records;
        const sql::Row row(st);
        while (st.executeStep()) records.push_back(read_lifecycle(row));
        return records;
    });
}

// Reads the row through read_lifecycle when a resource_id matches exactly.
Result<std::optional<FindingLifecycleRecord>> get_finding_lifecycle(const Pool& pool, std::string_view resource_id) {
    return sql::with_connection(pool, [&](SQLite::Database& db) -> std::optional<FindingLifecycleRecord> {
        SQLite::Statement st(db, std::string(kLifecycleColumns) +
                                     "         FROM finding_lifecycle\n"
                                     "         WHERE resource_id = ?");
        sql::bind_text(st, 1, resource_id);
        if (!st.executeStep()) return std::nullopt;
        return read_lifecycle(sql::Row(st));
    });
}

// INSERT OR REPLACE replaces the whole conflicting row, so a stored value survives only if the
// record carries it. No status transition or timestamp order is validated here.
Status save_finding_lifecycle(const Pool& pool, const FindingLifecycleRecord& r) {
    return sql::with_connection(pool, [&](SQLite::Database& db) {
        SQLite::Statement st(db,
                             "INSERT OR REPLACE INTO finding_lifecycle (resource_id, provider, status, owner_id, due_at, "
                             "assigned_at, in_progress_at, verified_at, closed_at, reopen_reason, evidence_note, "
                             "created_at, updated_at)\n"
                             "         VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        sql::bind_text(st, 1, r.resource_id);
        sql::bind_text(st, 2, r.provider);
        sql::bind_text(st, 3, r.status);
        // The optional columns, owner_id through evidence_note, go through bind_opt; created_at
        // and updated_at after them are required.
        sql::bind_opt(st, 4, r.owner_id);
        sql::bind_opt(st, 5, r.due_at);
        sql::bind_opt(st, 6, r.assigned_at);
        sql::bind_opt(st, 7, r.in_progress_at);
        sql::bind_opt(st, 8, r.verified_at);
        sql::bind_opt(st, 9, r.closed_at);
        sql::bind_opt(st, 10, r.reopen_reason);
        sql::bind_opt(st, 11, r.evidence_note);
        st.bind(12, r.created_at);
        st.bind(13, r.updated_at);
        st.exec();
    });
}

// Loads the full summary text, CSV and manifest JSON of every package, so the result is as large
// as all stored packages together.
Result<std::vector<HandoffPackageRecord>> list_handoff_packages(const Pool& pool) {
    return sql::with_connection(pool, [](SQLite::Database& db) {
        SQLite::Statement st(db, std::string(kHandoffColumns) +
                                     "FROM handoff_packages\n"
                                     "ORDER BY created_at DESC, id DESC");
        std::vector<HandoffPackageRecord> packages;
        const sql::Row row(st);
        while (st.executeStep()) packages.push_back(read_handoff(row));
        return packages;
    });
}

// Reads the package whose id matches exactly, through the same column list and reader as the
// listing.
Result<std::optional<HandoffPackageRecord>> get_handoff_package(const Pool& pool, std::string_view id) {
    return sql::with_connection(pool, [&](SQLite::Database& db) -> std::optional<HandoffPackageRecord> {
        SQLite::Statement st(db, std::string(kHandoffColumns) +
                                     "FROM handoff_packages\n"
                                     "WHERE id = ?");
        sql::bind_text(st, 1, id);
        if (!st.executeStep()) return std::nullopt;
        return read_handoff(sql::Row(st));
    });
}

// Binds the fourteen columns in the order of the column list. created_at comes from the record,
// not from the clock.
Status insert_handoff_package(const Pool& pool, const HandoffPackageRecord& p) {
    return sql::with_connection(pool, [&](SQLite::Database& db) {
        SQLite::Statement st(db,
                             "INSERT INTO handoff_packages (id, scope_type, audience, include_sensitive_fields, "
                             "findings_count, identified_savings_monthly, estimated_co2e_kg_monthly, summary_filename, "
                             "findings_filename, manifest_filename, summary_text, findings_csv, manifest_json, "
                             "created_at)\n"
                             "         VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        sql::bind_text(st, 1, p.id);
        sql::bind_text(st, 2, p.scope_type);
        sql::bind_text(st, 3, p.audience);
        // The bool goes through bind_flag, the counterpart of the flag read in read_handoff.
        sql::bind_flag(st, 4, p.include_sensitive_fields);
        st.bind(5, p.findings_count);
        st.bind(6, p.identified_savings_monthly);
        st.bind(7, p.estimated_co2e_kg_monthly);
        sql::bind_text(st, 8, p.summary_filename);
        sql::bind_text(st, 9, p.findings_filename);
        sql::bind_text(st, 10, p.manifest_filename);
        sql::bind_text(st, 11, p.summary_text);
        sql::bind_text(st, 12, p.findings_csv);
        sql::bind_text(st, 13, p.manifest_json);
        st.bind(14, p.created_at);
        st.exec();
    });
}

}  // namespace ovt::db
