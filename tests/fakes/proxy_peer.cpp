/*
 * Starts a real proxy program as a child process on a free loopback port, then ends it again. The
 * constructor checks that the program is installed and calls start_once up to three times. Each
 * attempt picks a port, builds a tinyproxy configuration file or microsocks arguments, and spawns
 * the child with its output in a temporary folder. It then polls until the port accepts, the child
 * exits or five seconds pass. stop(), also run by the destructor, signals and reaps the child;
 * url() and output() read the port, options and logs.
 */
#include "fakes/proxy_peer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace ovt::fakes {

namespace {

using Clock = std::chrono::steady_clock;

// Binding port 0 lets the kernel choose a free port, read back with getsockname; the socket is
// closed before returning so the child can bind that number.
int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("proxy peer: socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof(addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("proxy peer: no free port");
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

// A successful connect means something listens; the connection is closed at once.
bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return ok;
}

// posix_spawn does no PATH search, so argv[0] must be a full path, as program() returns. Standard
// input reads /dev/null, output is appended to `output` with stderr sharing it, and the
// environment holds only PATH.
pid_t spawn(const std::vector<std::string>& argv, const fs::path& output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The test's own sockets (fake servers, clients) stay out of the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<char*> args;
    // posix_spawn does not write to the argument strings, so the const_cast only fits its
    // signature.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    char path_var[] = "PATH=/usr/local/bin:/usr/bin:/bin";
    char* env[] = {path_var, nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), env);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("proxy peer: cannot start " + argv[0]);
    return pid;
}

// Ends the child: SIGTERM, a short grace, then SIGKILL; always reaped.
void end_child(pid_t pid) {
    // With pid_ reset to -1 after each end, stop() and the destructor can both call this.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    int status = 0;
    while (Clock::now() < deadline) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        // Returns once reaped, or when waitpid fails for a reason other than EINTR, such as a
        // child already reaped. The two-second grace is polled every 5 ms.
        if (r == pid || (r < 0 && errno != EINTR)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid, SIGKILL);
    // After SIGKILL, blocks until the child is reaped, retrying on EINTR.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

std::optional<fs::path> ProxyPeer::program(Kind kind) {
    const char* name = kind == Kind::Tinyproxy ? "tinyproxy" : "microsocks";
    // Checks a fixed set of folders for an executable file, without consulting PATH.
    for (const char* dir : {"/usr/bin", "/usr/sbin", "/usr/local/bin", "/usr/local/sbin"}) {
        const fs::path candidate = fs::path(dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

ProxyPeer::ProxyPeer(Kind kind, ProxyPeerOptions options) : kind_(kind), options_(std::move(options)) {
    if (!program(kind_)) throw std::runtime_error("proxy peer: program not installed");
    dir_ = std::make_unique<testing::TempDir>();
    // The free port can be taken between the probe and the child's bind: retry.
    for (int attempt = 0; attempt < 3; ++attempt)
        if (start_once()) return;
    throw std::runtime_error("proxy peer: did not come up; output: " + output());
}

ProxyPeer::~ProxyPeer() { stop(); }

// If the child exits early, for example because the port was taken, pid_ is reset and false
// returned so the constructor retries. A child that never accepts within five seconds is ended
// first.
bool ProxyPeer::start_once() {
    port_ = free_port();
    const fs::path exe = *program(kind_);
    std::vector<std::string> argv{exe.string()};
    if (kind_ == Kind::Tinyproxy) {
        std::string conf = "Port " + std::to_string(port_) +
                           "\n"
                           "Listen 127.0.0.1\n"
                           "Allow 127.0.0.1\n"
                           "Timeout 30\n"
                           "MaxClients 32\n"
                           "LogLevel Info\n"
                           "LogFile \"" +
                           (dir_->path() / "tinyproxy.log").string() + "\"\n";
        for (int p : options_.connect_ports) conf += "ConnectPort " + std::to_string(p) + "\n";
        if (!options_.user.empty()) conf += "BasicAuth " + options_.user + " " + options_.password + "\n";
        const fs::path file = testing::write_file(dir_->path() / "tinyproxy.conf", conf);
        // "-d" keeps tinyproxy in the foreground, so pid_ stays the proxy's own process.
        argv.insert(argv.end(), {"-d", "-c", file.string()});
    } else {
        argv.insert(argv.end(), {"-i", "127.0.0.1", "-p", std::to_string(port_)});
        if (!options_.user.empty()) argv.insert(argv.end(), {"-u", options_.user, "-P", options_.password});
        if (!options_.bind_address.empty()) argv.insert(argv.end(), {"-b", options_.bind_address});
    }
    pid_ = spawn(argv, dir_->path() / "output.log");

    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        if (accepts(port_)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    end_child(pid_);
    pid_ = -1;
    return false;
}

void ProxyPeer::stop() {
    end_child(pid_);
    pid_ = -1;
}

std::string ProxyPeer::url() const {
    return std::string(kind_ == Kind::Tinyproxy ? "http" : "socks5h") + "://127.0.0.1:" + std::to_string(port_);
}

// Credentials are inserted as given, without percent-encoding.
std::string ProxyPeer::url_with_credentials() const {
    if (options_.user.empty()) return url();
    return std::string(kind_ == Kind::Tinyproxy ? "http" : "socks5h") + "://" + options_.user + ":" + options_.password +
           "@127.0.0.1:" + std::to_string(port_);
}

// Concatenates the spawn output and tinyproxy's own log, skipping whichever file does not exist.
std::string ProxyPeer::output() const {
    std::string out;
    for (const char* name : {"output.log", "tinyproxy.log"}) {
        const fs::path p = dir_->path() / name;
        if (fs::exists(p)) out += testing::read_file(p);
    }
    return out;
}

}  // namespace ovt::fakes
