#include "store/init.hpp"

#include <sys/stat.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include "store/catalogue.hpp"
#include "store/policies.hpp"
#include "store/schema.hpp"
#include "store/sql.hpp"

namespace ovt::db {

namespace {

// The file a path named when it was set up: a replaced or removed file is
// set up again on a new pool.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};

std::optional<FileId> file_id(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || st.st_size == 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

// The process's one handle on a database path (by the path text it was
// given): the pool every opening shares and whether its set-up has run.
struct Handle {
    // Openings that find the pool set up share it; one that sets up holds it
    // alone. Guards pool and file.
    std::shared_mutex opening;
    std::optional<Pool> pool;
    std::optional<FileId> file;
    std::atomic<bool> set_up{false};
    std::atomic<std::uint64_t> last_use{0};
};

// Paths beyond this many give up the least recently opened handle (its pool
// lives on with the callers still holding it).
constexpr std::size_t kMaxHandles = 8;

std::shared_mutex g_handles_mutex;
std::map<std::string, std::shared_ptr<Handle>, std::less<>> g_handles;
std::atomic<std::uint64_t> g_use_count{0};

std::shared_ptr<Handle> handle_for(const std::string& key) {
    {
        // The usual case, a path opened before: openings do not wait on each other.
        std::shared_lock shared(g_handles_mutex);
        if (auto it = g_handles.find(key); it != g_handles.end()) {
            it->second->last_use = ++g_use_count;
            return it->second;
        }
    }
    std::lock_guard lock(g_handles_mutex);
    auto& handle = g_handles[key];
    if (!handle) {
        handle = std::make_shared<Handle>();
        if (g_handles.size() > kMaxHandles) {
            auto oldest = g_handles.end();
            for (auto it = g_handles.begin(); it != g_handles.end(); ++it)
                if (it->first != key && (oldest == g_handles.end() || it->second->last_use < oldest->second->last_use))
                    oldest = it;
            if (oldest != g_handles.end()) g_handles.erase(oldest);
        }
    }
    handle->last_use = ++g_use_count;
    return handle;
}

void set_up(SQLite::Database& db) {
    // Read before anything is written: a file that is not a database, or
    // whose schema is damaged, fails here and is left as it is.
    (void)sql::query_count(db, "SELECT COUNT(*) AS count FROM sqlite_master", "count");
    db.exec("PRAGMA journal_mode=WAL;");
    sql::Transaction tx(db);
    schema::apply(db);
    detail::seed_default_policies(db);
    detail::seed_scan_rules(db);
    tx.commit();
}

struct SetUpFailure {
    std::string text;
    std::optional<int> code;  // none: the text is already the sentence to give
};

std::optional<SetUpFailure> try_set_up(const Pool& pool) {
    auto conn = pool.acquire();
    if (!conn) return SetUpFailure{conn.error(), std::nullopt};
    try {
        set_up(conn->db());
        return std::nullopt;
    } catch (const SQLite::Exception& e) {
        return SetUpFailure{e.what(), e.getErrorCode()};
    } catch (const std::exception& e) {
        return SetUpFailure{e.what(), 0};
    }
}

// First openings of a fresh file from several processes can meet in the
// switch to write-ahead logging, where SQLite answers "database is locked"
// at once instead of waiting; the set-up is idempotent, so it is tried again
// for as long as a busy wait would last.
std::optional<SetUpFailure> set_up_waiting_while_busy(const Pool& pool) {
    const auto deadline = std::chrono::steady_clock::now() + Pool::kBusyTimeout;
    for (std::chrono::milliseconds pause{2};; pause = std::min(pause * 2, std::chrono::milliseconds{100})) {
        auto failed = try_set_up(pool);
        if (!failed || !failed->code || (*failed->code & 0xff) != SQLITE_BUSY ||
            std::chrono::steady_clock::now() >= deadline)
            return failed;
        std::this_thread::sleep_for(pause);
    }
}

}  // namespace

namespace detail {

void forget_set_up(const std::filesystem::path& path) {
    std::lock_guard lock(g_handles_mutex);
    if (auto it = g_handles.find(path.native()); it != g_handles.end()) it->second->set_up = false;
}

}  // namespace detail

Result<Pool> init_db(const std::filesystem::path& path) {
    const auto id = file_id(path);
    const auto handle = handle_for(path.native());
    {
        std::shared_lock shared(handle->opening);
        if (handle->pool && id && handle->file == id && handle->set_up) return *handle->pool;
    }
    std::lock_guard lock(handle->opening);
    if (handle->pool && id && handle->file == id) {
        if (handle->set_up) return *handle->pool;
    } else {
        // First opening, or the path names another file now.
        handle->pool.reset();
        handle->file.reset();
        handle->set_up = false;
        auto pool = Pool::open(path);
        if (!pool) return fail(pool.error());
        handle->pool = std::move(*pool);
    }
    if (auto failed = set_up_waiting_while_busy(*handle->pool)) {
        handle->pool.reset();  // the next opening tries afresh
        if (!failed->code) return fail(failed->text);
        return fail(sql::open_failure_text(path, *failed->code, failed->text));
    }
    handle->file = file_id(path);
    handle->set_up = handle->file.has_value();
    return *handle->pool;
}

}  // namespace ovt::db
