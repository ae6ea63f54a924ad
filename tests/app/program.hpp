#pragma once

// The orvanta-hub program run as a child of a black-box test, over a data home
// of the test's own.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

// The process's own environment, copied into the child's environment by spawn() and passed to
// python3 by Installation.
extern char** environ;

namespace ovt::testing::app {

namespace fs = std::filesystem;

// OVT_TEST_BINARY_DIR when set, otherwise the current directory.
inline fs::path program() {
    const char* dir = std::getenv("OVT_TEST_BINARY_DIR");
    return fs::path(dir ? dir : ".") / "orvanta-hub";
}

// -1 in any field means that process or descriptor was not created.
struct Child {
    pid_t pid = -1;
    int out_fd = -1;
    int in_fd = -1;  // the child's standard input when asked for
};

// Starts the program with the test's environment, `extra_env` ("NAME=value")
// replacing variables of the same name.
inline Child spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env, bool with_stdin = false) {
    // Names are compared up to the first '=': an inherited entry is dropped when any extra_env
    // entry has the same name, then all extras are appended. For example, inherited PATH=/usr/bin
    // with extra PATH=/x keeps only PATH=/x.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& x : extra_env) replaced = replaced || x.substr(0, x.find('=')) == name;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    // envp and argv point into env and argv_s, which stay alive until posix_spawn has returned.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    // argv[0] is the full program path; posix_spawn does not search PATH.
    std::vector<std::string> argv_s{program().string()};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    // O_CLOEXEC keeps the other pipe ends out of the child; dup2 clears that flag on the
    // descriptor it creates, so the child's stdout stays open.
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    int in[2] = {-1, -1};
    if (with_stdin) {
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only stdout is redirected; stderr remains the test's.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (with_stdin) posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    Child child;
    EXPECT_EQ(posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    child.out_fd = fds[0];
    if (with_stdin) {
        ::close(in[0]);
        child.in_fd = in[1];
    }
    return child;
}

// Reads until end-of-file or a read error, then closes `fd`, which the caller gives up.
inline std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

// Waits at most `limit` for the child; kills it when the time runs out.
inline std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return std::nullopt;
}

// Rereads the whole file every 20 ms and checks once more after the deadline.
inline bool wait_for_text(const fs::path& file, const std::string& needle, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (ovt::testing::read_file(file).find(needle) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ovt::testing::read_file(file).find(needle) != std::string::npos;
}

// A data home whose store already keeps the local API on a loopback address
// and an ephemeral port, so a test never listens on other addresses.
struct Installation {
    ovt::testing::TempDir dir;
    fs::path log = dir / "ovt.log";

    // `api_port` as stored ("0": a port the system chooses).
    explicit Installation(const std::string& api_port = "0") {
        // The store lives under data/com.orvanta.hub, the same data directory env() gives as
        // XDG_DATA_HOME.
        const fs::path store = dir / "data" / "com.orvanta.hub";
        fs::create_directories(store);
        // replace sets exactly owner read, write and execute, removing any group or other bits.
        fs::permissions(store, fs::perms::owner_all, fs::perm_options::replace);
        // INSERT OR REPLACE keeps one row per key, so seeding an existing database overwrites the
        // bind host and port.
        const std::string script =
            "import sqlite3, sys\n"
            "c = sqlite3.connect(sys.argv[1])\n"
            "c.execute('CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT)')\n"
            "c.executemany('INSERT OR REPLACE INTO settings VALUES (?, ?)', "
            "[('api_bind_host', '127.0.0.1'), ('api_port', sys.argv[2])])\n"
            "c.commit()\n";
        const std::string db = (store / "ovt_pro.db").string();
        pid_t pid = -1;
        std::vector<std::string> args{"python3", "-c", script, db, api_port};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // posix_spawnp searches PATH for python3; a failed spawn leaves seeded false.
        seeded = posix_spawnp(&pid, "python3", nullptr, nullptr, argv.data(), environ) == 0;
        int status = 0;
        // waitpid runs only after a successful spawn; seeded stays true only when the script exits
        // with status 0.
        seeded = seeded && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // DISPLAY and WAYLAND_DISPLAY are given empty values, so the program sees no display server
    // named. HOME points at a home subdirectory that this constructor does not create.
    std::vector<std::string> env() const {
        return {"OVT_LOG_PATH=" + log.string(), "XDG_DATA_HOME=" + (dir / "data").string(),
                "HOME=" + (dir / "home").string(), "DISPLAY=", "WAYLAND_DISPLAY="};
    }

    // Set by the constructor body; tests check it before relying on the store.
    bool seeded = false;
};

}  // namespace ovt::testing::app
