/*
 * Checks the target, finds xdg-open and starts it detached through a double fork, with stdin and
 * stdout on /dev/null and the filtered child environment. A close-on-exec report pipe carries a
 * stage and errno back when setup or exec fails. A pipe that closes with nothing on it means the
 * exec succeeded.
 */
#include "platform/opener.hpp"

#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <vector>

#include "platform/child_setup.hpp"
#include "platform/process.hpp"

namespace fs = std::filesystem;

namespace ovt::platform {

namespace {

bool is_web_address(const std::string& t) { return t.starts_with("https://") || t.starts_with("http://"); }

}  // namespace

Status open_with_system(const std::string& target) {
    if (target.empty()) return fail("Nothing was given to open.");
    std::string argument;
    if (is_web_address(target)) {
        argument = target;
    } else {
        std::error_code ec;
        // A name with an embedded NUL is refused, because the C string handed to execve would end
        // early at it.
        if (target.find('\0') != std::string::npos || !fs::exists(target, ec))
            return fail("Only an existing file or folder, or an http or https address, can be opened.");
        // Absolute, so a name starting with "-" cannot pass for an option.
        argument = fs::absolute(target, ec).string();
        if (ec) return fail(fmt::format("Cannot open {}: {}.", target, ec.message()));
    }

    const auto opener = find_program("xdg-open");
    if (!opener) return fail("program not found: xdg-open");
    const auto environment = child_environment();

    const std::string program = opener->string();
    std::vector<std::string> env_lines;
    for (const auto& [k, v] : environment) env_lines.push_back(k + "=" + v);
    std::vector<char*> c_env;
    // The pointers into env_lines are taken after that vector is complete, so no reallocation can
    // move them; all of this is built before fork.
    for (auto& line : env_lines) c_env.push_back(line.data());
    c_env.push_back(nullptr);
    char* c_argv[] = {const_cast<char*>(program.c_str()), argument.data(), nullptr};

    int report[2] = {-1, -1};
    if (!detail::make_pipe(report)) return fail(fmt::format("Cannot start xdg-open: {}.", std::strerror(errno)));
    int devnull = detail::open_devnull(O_RDWR);
    if (devnull < 0) {
        const int e = errno;
        detail::close_fd(report[0]);
        detail::close_fd(report[1]);
        return fail(fmt::format("Cannot start xdg-open: {}.", std::strerror(e)));
    }

    // Two forks: the middle process ends at once and is reaped here, so the
    // opener runs on by itself and never becomes a zombie of this program.
    const pid_t middle = ::fork();
    if (middle < 0) {
        const int e = errno;
        detail::close_fd(report[0]);
        detail::close_fd(report[1]);
        detail::close_fd(devnull);
        return fail(fmt::format("Cannot start xdg-open: {}.", std::strerror(e)));
    }
    if (middle == 0) {
        ::setsid();
        const pid_t child = ::fork();
        // Stage 1 marks setup failures and stage 2 marks exec failures; the parent checks stage 2
        // together with ENOENT.
        if (child < 0) detail::child_fail(report[1], 1);
        // The middle process exits at once, so the grandchild, in its own session, is no longer a
        // child of this program.
        if (child > 0) ::_exit(0);
        detail::reset_signals_in_child();
        // Standard output stays clean: it may carry the program's own protocol.
        if (!detail::install_fd_in_child(devnull, 0) || !detail::install_fd_in_child(devnull, 1))
            detail::child_fail(report[1], 1);
        detail::cloexec_all_in_child();
        ::execve(c_argv[0], c_argv, c_env.data());
        detail::child_fail(report[1], 2);
    }
    // The parent must close its write end, or the read below could never see end of file.
    detail::close_fd(report[1]);
    detail::close_fd(devnull);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    int payload[2] = {0, 0};
    ssize_t got = 0;
    // Waits until both ints arrive or every write end is closed. That happens on a successful exec
    // (close-on-exec) or when the grandchild ends; the middle process's copy is already gone.
    while (got < static_cast<ssize_t>(sizeof payload)) {
        const ssize_t n = ::read(report[0], reinterpret_cast<char*>(payload) + got, sizeof payload - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += n;
    }
    detail::close_fd(report[0]);
    // Any bytes on the pipe count as a failure; for example, stage 2 with ENOENT becomes "program
    // not found".
    if (got > 0) {
        if (payload[0] == 2 && payload[1] == ENOENT) return fail("program not found: xdg-open");
        return fail(fmt::format("Cannot start xdg-open: {}.", std::strerror(payload[1])));
    }
    return {};
}

}  // namespace ovt::platform
