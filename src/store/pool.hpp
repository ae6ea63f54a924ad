#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "util/result.hpp"

namespace SQLite {
class Database;
}

namespace ovt::db {

// A small pool of SQLite connections on one database file. Copies share the
// same connections; the last copy dropped closes them.
class Pool {
public:
    static constexpr std::size_t kMaxConnections = 5;
    static constexpr std::chrono::milliseconds kBusyTimeout{5'000};
    static constexpr std::chrono::seconds kAcquireTimeout{30};
    static constexpr std::chrono::seconds kIdleTimeout{600};
    static constexpr std::chrono::seconds kMaxLifetime{1'800};

    struct Slot;
    struct Impl;

    // One connection taken from the pool; it goes back when the lease ends.
    class Connection {
    public:
        Connection(Connection&&) noexcept;
        Connection& operator=(Connection&&) noexcept;
        Connection(const Connection&) = delete;
        Connection& operator=(const Connection&) = delete;
        ~Connection();

        SQLite::Database& db() const;
        SQLite::Database* operator->() const { return &db(); }

    private:
        friend class Pool;
        Connection(std::shared_ptr<Impl> pool, std::unique_ptr<Slot> slot);
        std::shared_ptr<Impl> pool_;
        std::unique_ptr<Slot> slot_;
    };

    // Creates the pool and opens its first connection (which creates the file
    // when missing, mode 0600; the folder must exist).
    static Result<Pool> open(const std::filesystem::path& path);

    // Waits up to the acquire timeout for a free connection, first come first served.
    Result<Connection> acquire() const;

    const std::filesystem::path& path() const;
    // Connections currently open (idle or leased).
    std::size_t open_connections() const;

private:
    explicit Pool(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

// Process-wide settings of the engine; call before opening any connection
// (later calls do nothing).
void prepare_engine();

// The text SQLite is given for a path: the native bytes, with "./" before a
// relative path that would otherwise read as a "file:" URI.
std::string sqlite_filename(const std::filesystem::path& path);

}  // namespace ovt::db
