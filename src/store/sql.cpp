/*
 * Shared machinery under the store's operations. Engine result codes become plain-language causes,
 * with the file and its folder inspected when the code alone is vague. Each pooled connection has
 * a statement cache, found through a global map keyed by engine handle; Prepared draws from that
 * cache and falls back to a one-off statement. The file also provides an RAII transaction, typed
 * binders, and a Row reader that checks storage classes before converting.
 */
#include "store/sql.hpp"

#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <mutex>
#include <shared_mutex>

#include "platform/clock.hpp"
#include "platform/uuid.hpp"

namespace ovt::db::sql {

namespace fs = std::filesystem;

namespace {

bool disk_full(const fs::path& folder) {
    struct statvfs vfs {};
    // True only when statvfs succeeds and reports no blocks available to unprivileged users; a
    // failed statvfs counts as not full.
    return ::statvfs(folder.c_str(), &vfs) == 0 && vfs.f_bavail == 0;
}

// What the folder and the file say about a failure the code leaves open.
std::optional<std::string> file_system_cause(const fs::path& path, int code) {
    // A bare file name has no parent path, so its folder is taken to be the current directory.
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return "its folder does not exist";
    // AT_EACCESS checks with the effective user and group ids; creating files in the folder needs
    // both write and search permission.
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        // EROFS separates a read-only mount from a folder whose permissions forbid writing.
        if (errno == EROFS) return "the file system is read-only";
        return "its folder is read-only";
    }
    // Only a file that exists is checked; a missing file falls through to the disk check.
    if (::stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return "it is not a regular file";
        if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) return "the file cannot be read";
        if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return "the file is read-only";
    }
    // A full disk is suspected only for these two codes, since they do not say why they failed.
    if ((code == SQLITE_IOERR || code == SQLITE_CANTOPEN) && disk_full(folder)) return "the disk is full";
    return std::nullopt;
}

}  // namespace

bool is_storage_failure(int code) {
    // Extended result codes keep the primary code in the low byte; for example, SQLITE_IOERR_WRITE
    // is 778, and 778 & 0xff gives 10, which is SQLITE_IOERR.
    switch (code & 0xff) {
        case SQLITE_READONLY:
        case SQLITE_CANTOPEN:
        case SQLITE_IOERR:
        case SQLITE_FULL:
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
        case SQLITE_PERM:
            return true;
        default:
            return false;
    }
}

std::string storage_failure_cause(const fs::path& path, int code) {
    // The same masking applies here, so an extended code gets the cause of its primary code.
    code &= 0xff;
    switch (code) {
        // Codes that name their own cause are answered without touching the file system.
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT: return "the file is not a database or is damaged, and it was left as it is";
        case SQLITE_FULL: return "the disk is full";
        // BUSY and LOCKED are not storage failures for is_storage_failure, but this function takes
        // any code, so they get a cause here as well.
        case SQLITE_BUSY:
        case SQLITE_LOCKED: return "another program keeps it locked";
        default: break;
    }
    // The folder and file inspection runs only when the code alone is vague, and its answer wins
    // over the generic texts below.
    if (auto cause = file_system_cause(path, code)) return *cause;
    switch (code) {
        case SQLITE_READONLY: return "the file or its folder is read-only";
        case SQLITE_CANTOPEN: return "the file cannot be opened or created";
        case SQLITE_IOERR: return "the disk could not be read or written";
        case SQLITE_PERM:
        case SQLITE_AUTH: return "access to it was refused";
        default: return "the database engine reported an error";
    }
}

std::string open_failure_text(const fs::path& path, int code, std::string_view engine_text) {
    return fmt::format("The store could not be opened ({}): {} ({}).", path.string(),
                       storage_failure_cause(path, code), engine_text);
}

std::string use_failure_text(const fs::path& path, int code, std::string_view engine_text) {
    return fmt::format("The store could not read or write its file ({}): {} ({}).", path.string(),
                       storage_failure_cause(path, code), engine_text);
}

namespace {

// The cache of each pooled connection, by its engine handle.
std::shared_mutex g_caches_mutex;
// These are raw pointers because each cache erases its own entry in its destructor, so an entry
// lives exactly as long as its cache.
std::unordered_map<const sqlite3*, StatementCache*> g_caches;

}  // namespace

StatementCache::StatementCache(SQLite::Database& db) : db_(db) {
    std::unique_lock lock(g_caches_mutex);
    // A later cache for the same handle replaces the earlier entry.
    g_caches[db.getHandle()] = this;
}

StatementCache::~StatementCache() {
    std::unique_lock lock(g_caches_mutex);
    g_caches.erase(db_.getHandle());
}

StatementCache* StatementCache::of(const SQLite::Database& db) {
    // A shared lock lets lookups from many threads proceed together, while registration and
    // removal take the lock exclusively.
    std::shared_lock lock(g_caches_mutex);
    const auto it = g_caches.find(db.getHandle());
    return it == g_caches.end() ? nullptr : it->second;
}

SQLite::Statement* StatementCache::take(std::string_view text) {
    // The transparent hash and equal_to<> let a string_view be looked up without building a
    // std::string.
    auto it = entries_.find(text);
    if (it == entries_.end()) {
        // Once kCapacity is reached, new texts are not cached; Prepared then prepares its own
        // statement for that one use.
        if (entries_.size() >= kCapacity) return nullptr;
        auto statement = std::make_unique<SQLite::Statement>(db_, std::string(text));
        it = entries_.emplace(std::string(text), Entry{std::move(statement), false}).first;
    }
    // A text that is already taken gets null, for example when the same statement is used again
    // while an outer use is open. This way, two uses never share one statement's state.
    if (it->second.in_use) return nullptr;
    it->second.in_use = true;
    return it->second.statement.get();
}

void StatementCache::give_back(SQLite::Statement* statement) noexcept {
    // tryReset and the swallowed clearBindings keep this noexcept, as it runs from Prepared's
    // destructor.
    statement->tryReset();
    try {
        statement->clearBindings();
    } catch (...) {
    }
    // This is a linear scan by pointer; a statement that did not come from this cache is left
    // alone.
    for (auto& [text, entry] : entries_) {
        if (entry.statement.get() == statement) {
            entry.in_use = false;
            return;
        }
    }
}

Prepared::Prepared(SQLite::Database& db, std::string_view text) : cache_(StatementCache::of(db)) {
    // A connection with no registered cache, or a cache that refuses, leads to a statement owned
    // by this object.
    if (cache_) statement_ = cache_->take(text);
    if (!statement_) {
        own_.emplace(db, std::string(text));
        statement_ = &*own_;
    }
}

Prepared::~Prepared() {
    // Only a statement taken from the cache is given back; an owned one is finalized along with
    // own_.
    if (cache_ && !own_) cache_->give_back(statement_);
}

// IMMEDIATE takes the write lock at BEGIN, so a conflicting writer fails here rather than partway
// through the writes.
Transaction::Transaction(SQLite::Database& db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
    // tryExec does not throw, which matters in a destructor that may run during unwinding.
    if (open_) db_.tryExec("ROLLBACK");
}

void Transaction::commit() {
    // open_ is cleared only after COMMIT succeeds, so the destructor still rolls back after a
    // failed commit.
    db_.exec("COMMIT");
    open_ = false;
}

void bind_text(SQLite::Statement& st, int index, std::string_view value) { st.bind(index, std::string(value)); }

void bind_opt(SQLite::Statement& st, int index, const std::optional<std::string>& value) {
    // With no value, the one-argument bind binds NULL.
    if (value) bind_text(st, index, *value);
    else st.bind(index);
}

void bind_opt(SQLite::Statement& st, int index, const std::optional<std::int64_t>& value) {
    if (value) st.bind(index, *value);
    else st.bind(index);
}

void bind_opt(SQLite::Statement& st, int index, const std::optional<double>& value) {
    if (value) st.bind(index, *value);
    else st.bind(index);
}

// Booleans are stored as 1 or 0, which matches flag(), where any nonzero reads as true.
void bind_flag(SQLite::Statement& st, int index, bool value) { st.bind(index, value ? 1 : 0); }

namespace {

const char* storage_class(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "INTEGER";
        case SQLITE_FLOAT: return "REAL";
        case SQLITE_TEXT: return "TEXT";
        case SQLITE_BLOB: return "BLOB";
        default: return "NULL";
    }
}

[[noreturn]] void mismatch(const char* name, int type, const char* wanted) {
    throw Failure(fmt::format("column \"{}\" holds a {} value where {} was expected", name, storage_class(type), wanted));
}

}  // namespace

Row::Row(SQLite::Statement& st) : st_(st) {
    const int n = st.getColumnCount();
    // Column positions are mapped once per statement; when names repeat, emplace keeps the first
    // position.
    for (int i = 0; i < n; ++i) columns_.emplace(st.getColumnName(i), i);
}

int Row::index(const char* name) const {
    auto it = columns_.find(name);
    if (it == columns_.end()) throw Failure(fmt::format("no column named \"{}\" in the result", name));
    return it->second;
}

int Row::type(const char* name) const { return st_.getColumn(index(name)).getType(); }

std::optional<std::string> Row::opt_text(const char* name) const {
    const SQLite::Column c = st_.getColumn(index(name));
    const int t = c.getType();
    if (t == SQLITE_NULL) return std::nullopt;
    // Only NULL and TEXT are accepted; for example, an INTEGER 5 in the column throws rather than
    // converting.
    if (t != SQLITE_TEXT) mismatch(name, t, "TEXT");
    const char* p = c.getText();
    // The length comes from getBytes, so the copy does not stop at an embedded NUL.
    return std::string(p, static_cast<std::size_t>(c.getBytes()));
}

std::string Row::text(const char* name) const { return opt_text(name).value_or(std::string()); }

std::optional<std::int64_t> Row::opt_integer(const char* name) const {
    const SQLite::Column c = st_.getColumn(index(name));
    const int t = c.getType();
    if (t == SQLITE_NULL) return std::nullopt;
    if (t != SQLITE_INTEGER) mismatch(name, t, "INTEGER");
    return c.getInt64();
}

std::int64_t Row::integer(const char* name) const { return opt_integer(name).value_or(0); }

std::optional<double> Row::opt_real(const char* name) const {
    const SQLite::Column c = st_.getColumn(index(name));
    const int t = c.getType();
    if (t == SQLITE_NULL) return std::nullopt;
    // INTEGER is accepted too and widened, so a stored 3 reads as 3.0.
    if (t != SQLITE_FLOAT && t != SQLITE_INTEGER) mismatch(name, t, "REAL");
    return c.getDouble();
}

double Row::real(const char* name) const { return opt_real(name).value_or(0.0); }

// This goes through integer, so NULL reads as false and a REAL or TEXT value throws.
bool Row::flag(const char* name) const { return integer(name) != 0; }

std::int64_t now_unix() {
    const std::int64_t secs = platform::now_unix();
    // A clock before the epoch is clamped to 0, so timestamps taken here are never negative.
    return secs < 0 ? 0 : secs;
}

std::string new_uuid() { return platform::new_uuid_v4(); }

std::int64_t query_count(SQLite::Database& db, const char* statement, const char* column) {
    SQLite::Statement st(db, statement);
    // An empty result is treated as an error rather than as a count of 0.
    if (!st.executeStep()) throw Failure("the count returned no row");
    // The column is looked up by name, so the statement must give its count column that name, for
    // example through an alias.
    return Row(st).integer(column);
}

}  // namespace ovt::db::sql
