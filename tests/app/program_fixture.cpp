/*
 * Starts the program under test as a child process with pipes for its standard output and, on
 * request, its standard input and standard error, then reads, writes and waits on it under
 * deadlines. spawn merges extra variables into the inherited environment and returns the parent's
 * pipe ends and the pid in a Child, which read_all, converse and wait_exit then use up.
 * Installation prepares a private data home and seeds its settings database through a python3
 * child before any program run. Bridge keeps one program in stdio-bridge mode and matches JSON
 * request lines to answer lines by id. The polling helpers reread /proc status and log files until
 * a value or text appears or time runs out.
 */
#include "program_fixture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string_view>
#include <thread>

// POSIX headers leave environ undeclared. It is the test's own environment: spawn copies and
// filters it, and put_settings passes it unchanged to python3.
extern char** environ;

namespace ovt::testing {

namespace fs = std::filesystem;

// Uses the directory in OVT_TEST_BINARY_DIR, or the current directory when that variable is unset,
// joined with the fixed program file name.
fs::path program() {
    const char* dir = std::getenv("OVT_TEST_BINARY_DIR");
    return fs::path(dir ? dir : ".") / "orvanta-hub";
}

// The environment and argv are built first, then one pipe per requested stream. Every pipe is
// created with O_CLOEXEC, so only the ends that dup2 places on the standard streams survive exec
// in the child, because dup2 clears close-on-exec on its target. Pipe and spawn failures are
// recorded as non-fatal test failures.
Child spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env,
            const SpawnOptions& options) {
    const bool with_stdin = options.with_stdin;
    std::vector<std::string> env;
    // An inherited entry is dropped when any extra_env entry has the same name before '='. For
    // example, inherited "HOME=/root" with extra "HOME=/t/home" leaves only the extra. An entry
    // without '=' is compared whole.
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& x : extra_env) replaced = replaced || x.substr(0, x.find('=')) == name;
        if (!replaced) env.push_back(entry);
    }
    // Extras come after the filtered inherited entries. An extra such as "DISPLAY=" therefore
    // leaves the variable set but empty rather than unset.
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    // envp and argv point into the strings of env and argv_s. Both vectors must stay unchanged
    // until posix_spawnp has returned.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Launcher words come before the program path, so posix_spawnp searches PATH for the
    // launcher's first word. With no launcher, argv[0] is the program path itself.
    std::vector<std::string> argv_s = options.launcher;
    argv_s.push_back(program().string());
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // -1 means no pipe. in_fd and err_fd in the returned Child keep their -1 defaults when those
    // streams are not requested.
    int in[2] = {-1, -1};
    if (with_stdin) {
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    }
    int err[2] = {-1, -1};
    if (options.capture_stderr) {
        EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (with_stdin) posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    if (options.capture_stderr) posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    Child child;
    EXPECT_EQ(posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    // The parent closes each child-side end after spawning. Otherwise its own copy would keep the
    // read ends from ever seeing end-of-file after the child exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    child.out_fd = fds[0];
    if (with_stdin) {
        ::close(in[0]);
        child.in_fd = in[1];
    }
    if (options.capture_stderr) {
        ::close(err[1]);
        child.err_fd = err[0];
    }
    return child;
}

Child spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env, bool with_stdin) {
    return spawn(args, extra_env, SpawnOptions{.with_stdin = with_stdin});
}

// Loops until read returns 0 at end-of-file, or -1 on an error, which returns what was read so
// far. The descriptor is always closed, so a caller must not close or reuse it.
std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

// The writer thread owns in_fd, which is why the field is set to -1. Writing everything before
// reading could stall both sides once the child fills its output pipe. A failed write stops
// writing but still closes the pipe. join keeps `input` alive while the thread uses it.
std::string converse(Child& child, const std::string& input) {
    std::thread writer([fd = child.in_fd, &input] {
        std::string_view rest = input;
        while (!rest.empty()) {
            const ssize_t n = ::write(fd, rest.data(), rest.size());
            if (n <= 0) break;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        ::close(fd);
    });
    child.in_fd = -1;
    std::string out = read_all(child.out_fd);
    writer.join();
    return out;
}

// Polls with WNOHANG every 10 ms and returns the raw wait status for WIFEXITED and WEXITSTATUS. On
// timeout it sends SIGKILL and waits blocking, so the child is always reaped and does not remain a
// zombie.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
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

// Reads /proc/<pid>/status and finds the first occurrence of `name` anywhere in it. It skips
// spaces and tabs and parses a decimal number. For "VmRSS:\t  1234 kB" and name "VmRSS:" it
// returns 1234. It returns -1 when the name is absent or no digits follow, because from_chars then
// leaves value unchanged.
long proc_status_field(pid_t pid, std::string_view name) {
    const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    const auto at = status.find(name);
    if (at == std::string::npos) return -1;
    std::size_t p = at + name.size();
    while (p < status.size() && (status[p] == ' ' || status[p] == '\t')) ++p;
    long value = -1;
    std::from_chars(status.data() + p, status.data() + status.size(), value);
    return value;
}

// Rereads the file every 20 ms. A last check after the deadline still counts text that appears
// right at the end.
bool wait_for_text(const fs::path& file, const std::string& needle, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (ovt::testing::read_file(file).find(needle) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ovt::testing::read_file(file).find(needle) != std::string::npos;
}

// The store directory is created with owner-only permissions before seeding. seeded is false when
// the python3 child could not run or failed, and tests skip on that.
Installation::Installation(const std::string& api_port, const std::string& api_bind_host) {
    const fs::path store = store_dir();
    fs::create_directories(store);
    fs::permissions(store, fs::perms::owner_all, fs::perm_options::replace);
    seeded = put_settings({{"api_bind_host", api_bind_host}, {"api_port", api_port}});
}

bool Installation::put_settings(const std::vector<std::pair<std::string, std::string>>& settings) const {
    const std::string script =
        "import sqlite3, sys\n"
        "c = sqlite3.connect(sys.argv[1])\n"
        "c.execute('CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT)')\n"
        "a = sys.argv[2:]\n"
        "c.executemany('INSERT OR REPLACE INTO settings VALUES (?, ?)', zip(a[0::2], a[1::2]))\n"
        "c.commit()\n";
    pid_t pid = -1;
    std::vector<std::string> args{"python3", "-c", script, db_file().string()};
    for (const auto& [key, value] : settings) {
        args.push_back(key);
        args.push_back(value);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid, "python3", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    // True only when python3 was spawned, reaped and exited normally with status 0.
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// XDG_DATA_HOME is dir/data, the parent of store_dir(), and HOME is dir/home. The empty display
// variables replace the inherited ones through spawn's name rule.
std::vector<std::string> Installation::env() const {
    return {"OVT_LOG_PATH=" + log.string(), "XDG_DATA_HOME=" + (dir / "data").string(),
            "HOME=" + (dir / "home").string(), "DISPLAY=", "WAYLAND_DISPLAY="};
}

// Installation variables come first, then extra_env. spawn filters only inherited variables, so a
// name repeated between the two lists reaches the child twice.
Bridge::Bridge(const Installation& inst, std::vector<std::string> extra_env) {
    auto env = inst.env();
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    child_ = spawn({"--stdio-bridge"}, env, true);
}

// Closing standard input first gives the program end of input. It then has up to 30 seconds to
// exit before wait_exit kills it.
Bridge::~Bridge() {
    ::close(child_.in_fd);
    ::close(child_.out_fd);
    wait_exit(child_.pid, std::chrono::seconds(30));
}

// Ids start at 1 and rise by one per call. A short or failed write of the request line returns
// null at once.
nlohmann::json Bridge::call(const std::string& cmd, const nlohmann::json& args, std::chrono::seconds limit) {
    const int id = ++next_id_;
    const std::string line = nlohmann::json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump() + "\n";
    if (::write(child_.in_fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return nullptr;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        // Complete lines already buffered are handled first. Unparseable lines and answers with
        // other ids, such as late answers to earlier timed-out calls, are discarded. A line
        // without an id reads as 0, which never matches.
        for (std::size_t lf; (lf = buffer_.find('\n')) != std::string::npos;) {
            const auto parsed = nlohmann::json::parse(buffer_.substr(0, lf), nullptr, false);
            buffer_.erase(0, lf + 1);
            if (parsed.is_object() && parsed.value("id", 0) == id) return parsed;
        }
        pollfd pfd{child_.out_fd, POLLIN, 0};
        // The 200 ms poll makes the loop recheck the deadline at least that often while nothing
        // arrives.
        if (::poll(&pfd, 1, 200) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(child_.out_fd, buf, sizeof buf);
        // End-of-file or a read error means no answer can come, so null is returned before the
        // deadline.
        if (n <= 0) return nullptr;
        buffer_.append(buf, static_cast<std::size_t>(n));
    }
    return nullptr;
}

// Expects a leading '/' and starts at index 1. "/api/items/:id/tags" becomes
// "/api/items/no-such-id/tags", and "{id}" segments are handled the same way. A trailing slash
// survives: "/a/" yields "/a" and then an empty final segment, giving "/a/". An empty path yields
// "".
std::string concrete_route_path(const std::string& path) {
    std::string out;
    std::size_t start = 1;
    while (start <= path.size()) {
        const std::size_t end = path.find('/', start);
        const std::string segment = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        out += "/" + ((!segment.empty() && (segment[0] == ':' || segment[0] == '{')) ? std::string("no-such-id") : segment);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

}  // namespace ovt::testing
