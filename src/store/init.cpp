#include "store/init.hpp"

#include <sys/stat.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "store/catalogue.hpp"
#include "store/policies.hpp"
#include "store/schema.hpp"
#include "store/sql.hpp"

namespace ovt::db {

namespace {

// Files this process has set up, by the path text it was given and the
// file's identity: a later opening of the same file needs no set-up.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};

std::mutex g_notes_mutex;
std::map<std::string, FileId> g_notes;

std::optional<FileId> file_id(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || st.st_size == 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

bool noted(const std::string& key, const std::optional<FileId>& id) {
    if (!id) return false;
    std::lock_guard lock(g_notes_mutex);
    auto it = g_notes.find(key);
    return it != g_notes.end() && it->second == *id;
}

void set_up(SQLite::Database& db) {
    db.exec("PRAGMA journal_mode=WAL;");
    sql::Transaction tx(db);
    schema::apply(db);
    detail::seed_default_policies(db);
    detail::seed_scan_rules(db);
    tx.commit();
}

}  // namespace

namespace detail {

void forget_set_up(const std::filesystem::path& path) {
    std::lock_guard lock(g_notes_mutex);
    g_notes.erase(path.native());
}

}  // namespace detail

Result<Pool> init_db(const std::filesystem::path& path) {
    const std::string key = path.native();
    auto pool = Pool::open(path);
    if (!pool) return fail(pool.error());
    if (noted(key, file_id(path))) return pool;

    // First openings of a fresh file from several connections can meet in the
    // switch to write-ahead logging, where SQLite answers "database is locked"
    // at once instead of waiting; the set-up is idempotent, so it is tried
    // again for as long as a busy wait would last.
    const auto deadline = std::chrono::steady_clock::now() + Pool::kBusyTimeout;
    for (std::chrono::milliseconds pause{2};; pause = std::min(pause * 2, std::chrono::milliseconds{100})) {
        auto done = sql::with_connection(*pool, [](SQLite::Database& db) { set_up(db); });
        if (done) break;
        if (done.error() != "database is locked" || std::chrono::steady_clock::now() >= deadline)
            return fail(done.error());
        std::this_thread::sleep_for(pause);
    }
    if (const auto id = file_id(path)) {
        std::lock_guard lock(g_notes_mutex);
        g_notes[key] = *id;
    }
    return pool;
}

}  // namespace ovt::db
