#include "store/pool.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <SQLiteCpp/Database.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "store/sql.hpp"

namespace fs = std::filesystem;

namespace ovt::db {

using SteadyClock = std::chrono::steady_clock;

struct Pool::Slot {
    std::unique_ptr<SQLite::Database> db;
    std::unique_ptr<sql::StatementCache> statements;  // declared after db: dropped before it closes
    SteadyClock::time_point created;
    SteadyClock::time_point last_used;
};

struct Pool::Impl {
    fs::path path;
    std::string filename;
    mutable std::mutex mutex;
    std::vector<std::unique_ptr<Slot>> idle;  // most recently used last
    std::size_t open = 0;
    // Arrival order; each waiter sleeps on its own condition, so a change
    // wakes only the one whose turn it is, never the whole queue.
    std::deque<std::condition_variable*> waiters;

    void give_back(std::unique_ptr<Slot> slot);
    // Under the lock.
    void wake_first() {
        if (!waiters.empty()) waiters.front()->notify_one();
    }
};

void prepare_engine() {
    // Memory statistics take one process-wide mutex on every allocation of
    // the engine, which serialises connections used on different threads.
    // The setting only takes before the engine starts; later it is refused
    // and the statistics stay on.
    static const int configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    (void)configured;
}

std::string sqlite_filename(const fs::path& path) {
    std::string name = path.native();
    if (!path.is_absolute() && name.rfind("file:", 0) == 0) name = "./" + name;
    return name;
}

namespace {

// A database file the store creates is private to the user.
void create_private_file(const std::string& filename) {
    const int fd = ::open(filename.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

Result<std::unique_ptr<SQLite::Database>> open_connection(const fs::path& path, const std::string& filename) {
    prepare_engine();
    create_private_file(filename);
    try {
        // A pooled connection serves one thread at a time (its lease), so it
        // needs no mutex of its own.
        return std::make_unique<SQLite::Database>(
            filename, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
            static_cast<int>(Pool::kBusyTimeout.count()));
    } catch (const SQLite::Exception& e) {
        return fail(sql::open_failure_text(path, e.getErrorCode(), e.what()));
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

// A pooled connection is handed out only outside any transaction.
bool healthy(SQLite::Database& db) {
    if (sqlite3_get_autocommit(db.getHandle()) != 0) return true;
    db.tryExec("ROLLBACK");
    return sqlite3_get_autocommit(db.getHandle()) != 0;
}

}  // namespace

void Pool::Impl::give_back(std::unique_ptr<Slot> slot) {
    const auto now = SteadyClock::now();
    const bool keep = slot->db && healthy(*slot->db) && now - slot->created < kMaxLifetime;
    std::unique_ptr<Slot> closing;
    {
        std::lock_guard lock(mutex);
        if (keep) {
            slot->last_used = now;
            idle.push_back(std::move(slot));
        } else {
            closing = std::move(slot);
            --open;
        }
        wake_first();
    }
}

Pool::Connection::Connection(std::shared_ptr<Impl> pool, std::unique_ptr<Slot> slot)
    : pool_(std::move(pool)), slot_(std::move(slot)) {}

Pool::Connection::Connection(Connection&&) noexcept = default;

Pool::Connection& Pool::Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        if (pool_ && slot_) pool_->give_back(std::move(slot_));
        pool_ = std::move(other.pool_);
        slot_ = std::move(other.slot_);
    }
    return *this;
}

Pool::Connection::~Connection() {
    if (pool_ && slot_) pool_->give_back(std::move(slot_));
}

SQLite::Database& Pool::Connection::db() const { return *slot_->db; }

Result<Pool> Pool::open(const fs::path& path) {
    auto impl = std::make_shared<Impl>();
    impl->path = path;
    impl->filename = sqlite_filename(path);
    Pool pool(std::move(impl));
    auto first = pool.acquire();
    if (!first) return fail(first.error());
    return pool;
}

Result<Pool::Connection> Pool::acquire() const {
    Impl& p = *impl_;
    const auto deadline = SteadyClock::now() + kAcquireTimeout;
    std::unique_lock lock(p.mutex);
    std::condition_variable turn;
    p.waiters.push_back(&turn);
    auto my_turn = [&] { return p.waiters.front() == &turn && (!p.idle.empty() || p.open < kMaxConnections); };
    if (!turn.wait_until(lock, deadline, my_turn)) {
        std::erase(p.waiters, &turn);
        p.wake_first();
        return fail("timed out waiting for a free database connection");
    }
    p.waiters.pop_front();

    // Close connections that sat idle or lived too long.
    const auto now = SteadyClock::now();
    std::vector<std::unique_ptr<Slot>> stale;
    std::unique_ptr<Slot> slot;
    while (!p.idle.empty()) {
        auto candidate = std::move(p.idle.back());
        p.idle.pop_back();
        if (now - candidate->last_used >= kIdleTimeout || now - candidate->created >= kMaxLifetime) {
            stale.push_back(std::move(candidate));
            --p.open;
            continue;
        }
        slot = std::move(candidate);
        break;
    }
    if (!slot) ++p.open;
    p.wake_first();  // the next in line may go on while connections remain
    lock.unlock();
    stale.clear();

    if (!slot) {
        auto db = open_connection(p.path, p.filename);
        if (!db) {
            {
                std::lock_guard relock(p.mutex);
                --p.open;
                p.wake_first();
            }
            return fail(db.error());
        }
        slot = std::make_unique<Slot>();
        slot->db = std::move(*db);
        slot->statements = std::make_unique<sql::StatementCache>(*slot->db);
        slot->created = slot->last_used = SteadyClock::now();
    }
    return Connection(impl_, std::move(slot));
}

const fs::path& Pool::path() const { return impl_->path; }

std::size_t Pool::open_connections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->open;
}

}  // namespace ovt::db
