// Start-up cost of the headless program against the smallest server that
// answers like it: the time from exec to the first GET /status answer (a
// data folder made by an earlier start), and the resident memory once it idles. Run as `ovt_bench_startup`; the same
// binary started with `--minimal <json>` is the yardstick server.
#include "minimal_beast_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Each reported figure is the median of this many runs; an odd count gives median a single middle
// value.
constexpr int kRuns = 7;
// The yardstick server answers every request with exactly these bytes.
constexpr const char* kStatusJson = R"({"status":"ok","version":"0.0.0","api_enabled":true})";

// A started process and the read end of the pipe that carries its standard output.
struct Child {
    pid_t pid = -1;
    int out_fd = -1;
};

// Forks and execs args[0] with exactly env as the environment and no PATH search, so args[0] must
// be a path. The child's stdout goes into the pipe and its stderr to /dev/null; if execve fails
// the child exits with 127.
Child start(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    int out[2];
    if (::pipe(out) != 0) std::abort();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    // The parent keeps only the read end; closing the write end here means a read sees end of file
    // once the child exits.
    return {pid, out[0]};
}

// SIGKILL followed by waitpid, so the process is reaped before the next run starts.
void stop(const Child& child) {
    ::kill(child.pid, SIGKILL);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    ::close(child.out_fd);
}

// Binds a loopback socket to port 0, reads back the port the system gave it, and closes the
// socket, leaving that port number for the program to use.
std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
    socklen_t len = sizeof at;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len);
    ::close(fd);
    return ntohs(at.sin_port);
}

// One GET /status; whether a 200 came back.
bool status_answers(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) {
        // Connection: close has the server end the exchange, so each poll opens and times a new
        // connection.
        const std::string request = "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buffer[64] = {};
            // Only the first read is checked: a status line fits in 63 bytes, and at least 13
            // bytes are needed beyond the 12 of "HTTP/1.1 200".
            const ssize_t n = ::recv(fd, buffer, sizeof buffer - 1, 0);
            ok = n > 12 && std::string(buffer, static_cast<std::size_t>(n)).starts_with("HTTP/1.1 200");
        }
    }
    ::close(fd);
    return ok;
}

// Milliseconds until the first answer, polling every 200 µs (at most 20 s).
std::optional<double> first_answer(std::uint16_t port, Clock::time_point started) {
    // A refused connection returns false at once, so this polls until the server listens; the time
    // counts from started, which the caller takes before the exec.
    while (Clock::now() - started < std::chrono::seconds(20)) {
        if (status_answers(port)) return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return std::nullopt;
}

// VmRSS is given in kB, so dividing by 1024 gives MiB; "VmRSS:   20480 kB" gives 20.0. Returns 0
// when the file or the line is missing.
double rss_mib(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("VmRSS:")) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0.0;
}

struct Figures {
    double first_ms = 0.0;
    double rss = 0.0;
};

// Takes a copy so sorting leaves the caller's vector alone; with 7 values, index 3 is the middle.
// Needs at least one value.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::optional<Figures> measure_program(const fs::path& program) {
    std::vector<double> times, rss;
    for (int run = 0; run < kRuns; ++run) {
        // A folder for each process and run, removed first so that a leftover from an earlier run
        // cannot affect this one.
        const fs::path dir = fs::temp_directory_path() / fmt::format("ovt-startup-{}-{}", ::getpid(), run);
        fs::remove_all(dir);
        fs::create_directories(dir / "data" / "com.orvanta.hub");
        fs::create_directories(dir / "home");
        // replace sets exactly owner_all, so only the owner can use the data folder.
        fs::permissions(dir / "data" / "com.orvanta.hub", fs::perms::owner_all, fs::perm_options::replace);
        const std::uint16_t port = free_port();
        const std::string seed = fmt::format(
            "python3 -c \"import sqlite3; c = sqlite3.connect('{}'); "
            "c.execute('CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT)'); "
            "c.executemany('INSERT OR REPLACE INTO settings VALUES (?, ?)', "
            "[('api_bind_host', '127.0.0.1'), ('api_port', '{}')]); c.commit()\"",
            (dir / "data" / "com.orvanta.hub" / "ovt_pro.db").string(), port);
        if (std::system(seed.c_str()) != 0) return std::nullopt;
        // A fixed small environment: the program's home, data and log all point inside the run's
        // folder.
        const std::vector<std::string> env{"HOME=" + (dir / "home").string(), "XDG_DATA_HOME=" + (dir / "data").string(),
                                           "OVT_LOG_PATH=" + (dir / "log.txt").string(), "PATH=/usr/bin:/bin"};
        // The first start makes the key and the schema; the measured one opens them.
        const Child setup = start({program.string(), "--headless"}, env);
        // The setup start is waited on until it answers, so the measured start below finds its
        // files already made.
        const bool made = first_answer(port, Clock::now()).has_value();
        stop(setup);
        if (!made) return std::nullopt;
        // The clock starts before the fork, so the figure includes process creation and exec.
        const auto started = Clock::now();
        const Child child = start({program.string(), "--headless"}, env);
        const auto first = first_answer(port, started);
        // Resident memory is read after two idle seconds, as the figure of the program at rest.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const double idle = rss_mib(child.pid);
        stop(child);
        fs::remove_all(dir);
        // One run with no answer within 20 s fails the whole measurement rather than being
        // dropped.
        if (!first) return std::nullopt;
        times.push_back(*first);
        rss.push_back(idle);
    }
    return Figures{median(times), median(rss)};
}

std::optional<Figures> measure_minimal(const fs::path& self) {
    std::vector<double> times, rss;
    for (int run = 0; run < kRuns; ++run) {
        const auto started = Clock::now();
        // An empty environment: the yardstick mode reads none.
        const Child child = start({self.string(), "--minimal"}, {});
        char buffer[16] = {};
        // The child prints its port and a newline right after binding, and this blocking read
        // waits for that line. A failed or empty read leaves port 0, which counts as no answer.
        const ssize_t n = ::read(child.out_fd, buffer, sizeof buffer - 1);
        const auto port = static_cast<std::uint16_t>(n > 0 ? std::atoi(buffer) : 0);
        const auto first = port ? first_answer(port, started) : std::nullopt;
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const double idle = rss_mib(child.pid);
        stop(child);
        if (!first) return std::nullopt;
        times.push_back(*first);
        rss.push_back(idle);
    }
    return Figures{median(times), median(rss)};
}

}  // namespace

int main(int argc, char** argv) {
    // Yardstick mode: two I/O threads, the port printed and flushed for the parent to read, then
    // it sleeps until it is killed.
    if (argc > 1 && std::string(argv[1]) == "--minimal") {
        ovt::bench::MinimalBeastServer server(kStatusJson, 2);
        std::printf("%u\n", static_cast<unsigned>(server.port()));
        std::fflush(stdout);
        for (;;) ::pause();
    }
    // The program under test is looked for in the parent of this binary's folder: for a binary at
    // /x/bench/b, it is the named file in /x.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path program = self.parent_path().parent_path() / "orvanta-hub";
    const auto ours = measure_program(program);
    const auto minimal = measure_minimal(self);
    if (!ours || !minimal) {
        std::fprintf(stderr, "startup: a server did not answer GET /status within 20 s\n");
        return 1;
    }
    // A ratio above 1 means the program takes longer than the yardstick.
    std::printf("start to first /status (median of %d): program %.1f ms, minimal server %.1f ms, ratio %.2f\n", kRuns,
                ours->first_ms, minimal->first_ms, ours->first_ms / minimal->first_ms);
    std::printf("idle resident memory: program %.1f MiB, minimal server %.1f MiB, ratio %.2f\n", ours->rss, minimal->rss,
                ours->rss / minimal->rss);
    return 0;
}
