#include "store/init.hpp"

#include <sys/stat.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <map>
#include <mutex>
#include <string>

#include "store/catalogue.hpp"
#include "store/policies.hpp"
#include "store/schema.hpp"
#include "store/sql.hpp"

namespace ovt::db {

namespace {

// What this process last left in a file it set up: enough to tell cheaply
// whether a later opening still finds everything in place.
struct SetupNote {
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t schema_version = 0;
    std::int64_t rule_rows = 0;
};

std::mutex g_notes_mutex;
std::map<std::string, SetupNote> g_notes;

struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
};

std::optional<FileId> file_id(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

struct StoreState {
    std::int64_t schema_version = 0;
    std::int64_t rule_rows = 0;
    bool has_policies = false;
    std::string journal_mode;
};

StoreState read_state(SQLite::Database& db) {
    SQLite::Statement st(db,
                         "SELECT (SELECT schema_version FROM pragma_schema_version) AS schema_version, "
                         "(SELECT COUNT(*) FROM scan_rule_templates) AS rule_rows, "
                         "EXISTS (SELECT 1 FROM policies) AS has_policies, "
                         "(SELECT journal_mode FROM pragma_journal_mode) AS journal_mode");
    if (!st.executeStep()) throw sql::Failure("the store state returned no row");
    sql::Row row(st);
    return {row.integer("schema_version"), row.integer("rule_rows"), row.flag("has_policies"), row.text("journal_mode")};
}

// Whether a store this process set up is still as it was left.
bool still_set_up(SQLite::Database& db, const SetupNote& note) {
    try {
        const StoreState state = read_state(db);
        return state.schema_version == note.schema_version && state.rule_rows == note.rule_rows && state.has_policies &&
               state.journal_mode == "wal";
    } catch (const std::exception&) {
        return false;  // a missing table: set it up again
    }
}

SetupNote set_up(SQLite::Database& db) {
    db.exec("PRAGMA journal_mode=WAL;");
    sql::Transaction tx(db);
    schema::apply(db);
    detail::seed_default_policies(db);
    detail::seed_scan_rules(db);
    const StoreState state = read_state(db);
    tx.commit();
    SetupNote note;
    note.schema_version = state.schema_version;
    note.rule_rows = state.rule_rows;
    return note;
}

}  // namespace

Result<Pool> init_db(const std::filesystem::path& path) {
    auto pool = Pool::open(path);
    if (!pool) return fail(pool.error());

    const std::string key = path.native();
    auto done = sql::with_connection(*pool, [&](SQLite::Database& db) {
        const auto id = file_id(path);
        std::optional<SetupNote> note;
        {
            std::lock_guard lock(g_notes_mutex);
            if (auto it = g_notes.find(key); it != g_notes.end()) note = it->second;
        }
        if (note && id && note->device == id->device && note->inode == id->inode && still_set_up(db, *note)) return;

        SetupNote fresh = set_up(db);
        if (id) {
            fresh.device = id->device;
            fresh.inode = id->inode;
            std::lock_guard lock(g_notes_mutex);
            g_notes[key] = fresh;
        }
    });
    if (!done) return fail(done.error());
    return pool;
}

}  // namespace ovt::db
