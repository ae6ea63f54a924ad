/*
 * Runs a program without a shell and collects its output. run_process resolves the program against
 * the PATH of the child's environment and builds every exec argument before fork. It starts the
 * child in its own process group with pipes for stdin, stdout and stderr and a close-on-exec
 * report pipe. It then polls the pipes and a pidfd until the child is reaped and its pipes close,
 * or until the deadline, when the whole group is killed. Output beyond output_cap is dropped and
 * flagged. child_environment and find_program are also used by the opener.
 */
#include "platform/process.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <fmt/format.h>

#include "platform/child_setup.hpp"
#include "platform/env.hpp"

namespace fs = std::filesystem;

namespace ovt::platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Used whenever PATH is missing; a PATH that is set but empty finds nothing.
constexpr std::string_view kDefaultPath = "/usr/local/bin:/usr/bin:/bin";
// How long output pipes may stay open after the child itself has exited.
constexpr std::chrono::milliseconds kLeftoverGrace{500};

// Stage codes the child writes to the report pipe, so the parent can tell which step failed.
enum Stage : int { kStageSetup = 1, kStageChdir = 2, kStageExec = 3 };

bool is_executable_file(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// Empty PATH entries (the current folder) are skipped on purpose.
std::optional<fs::path> search_path(const std::string& name, std::string_view path_value) {
    if (name.empty()) return std::nullopt;
    // A name containing "/" is used as given, relative to the current folder, and PATH is not
    // searched.
    if (name.find('/') != std::string::npos) {
        if (is_executable_file(name)) return fs::path(name);
        return std::nullopt;
    }
    std::size_t start = 0;
    // The "<=" lets the last entry be read; "/a::/b" tries "/a", skips "", then tries "/b".
    while (start <= path_value.size()) {
        std::size_t end = path_value.find(':', start);
        if (end == std::string_view::npos) end = path_value.size();
        const std::string_view dir = path_value.substr(start, end - start);
        if (!dir.empty()) {
            fs::path candidate = fs::path(std::string(dir)) / name;
            if (is_executable_file(candidate)) return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

// Blocks SIGPIPE on this thread while writing to the child's input, and
// swallows one that the writes raised, so a child that stops reading cannot
// end the program.
class SigpipeBlock {
public:
    SigpipeBlock() {
        sigset_t pipe_set;
        sigemptyset(&pipe_set);
        sigaddset(&pipe_set, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        // If a SIGPIPE was already pending, it may not come from these writes, so the destructor
        // then consumes none.
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_set, &old_);
    }
    ~SigpipeBlock() {
        if (!was_pending_) {
            sigset_t pipe_set;
            sigemptyset(&pipe_set);
            sigaddset(&pipe_set, SIGPIPE);
            const timespec zero{0, 0};
            // Zero timeout: consumes each pending SIGPIPE without waiting, before the old mask
            // could let it be delivered.
            while (sigtimedwait(&pipe_set, nullptr, &zero) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    sigset_t old_{};
    bool was_pending_ = false;
};

// fd is owned and becomes -1 once the pipe closes; text, truncated and cap refer to one stream of
// the ProcessResult.
struct Capture {
    int fd = -1;
    std::string* text = nullptr;
    bool* truncated = nullptr;
    std::size_t cap = 0;

    // Reads what is there now; false once the pipe is closed.
    bool drain(int max_reads = -1) {
        char buf[65536];
        for (int i = 0; max_reads < 0 || i < max_reads; ++i) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                const auto got = static_cast<std::size_t>(n);
                // Bytes past the cap are still read and discarded, so the child does not block on
                // a full pipe; with cap 10, text 8 and 5 bytes read, 2 are appended and truncated
                // is set.
                const std::size_t room = cap > text->size() ? cap - text->size() : 0;
                if (got > room) *truncated = true;
                text->append(buf, std::min(got, room));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            // End of file or a read error closes the descriptor, which tells the poll loop that
            // this stream is finished.
            detail::close_fd(fd);
            return false;
        }
        return true;
    }
};

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

void record_status(int status, ProcessResult& r) {
    // An exit sets the code and clears signal; a fatal signal sets exit_code to -1; any other
    // status leaves the result unchanged.
    if (WIFEXITED(status)) {
        r.exit_code = WEXITSTATUS(status);
        r.signal = 0;
    } else if (WIFSIGNALED(status)) {
        r.exit_code = -1;
        r.signal = WTERMSIG(status);
    }
}

int wait_blocking(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

int poll_timeout_ms(SteadyClock::time_point until) {
    // Rounded up so a sub-millisecond remainder does not become a zero timeout; capped at 60 s,
    // after which the loop works it out again.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - SteadyClock::now()).count();
    if (left <= 0) return 0;
    return left > 60'000 ? 60'000 : static_cast<int>(left);
}

}  // namespace

std::map<std::string, std::string> child_environment() {
    auto vars = env::snapshot();
    std::erase_if(vars, [](const auto& kv) { return env::is_aws_credential_variable(kv.first); });
    return vars;
}

std::optional<fs::path> find_program(const std::string& name) {
    const auto path = env::get("PATH");
    return search_path(name, path ? std::string_view(*path) : kDefaultPath);
}

Result<ProcessResult> run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    if (argv.empty() || argv[0].empty()) return fail("No program was given to run.");
    // An environment supplied by the caller is used as it is, with no AWS names removed.
    const std::map<std::string, std::string> environment =
        options.environment ? *options.environment : child_environment();

    const auto path_it = environment.find("PATH");
    // The program is resolved with the PATH the child will get, not this process's own.
    const auto program =
        search_path(argv[0], path_it != environment.end() ? std::string_view(path_it->second) : kDefaultPath);
    if (!program) return fail(fmt::format("program not found: {}", argv[0]));
    if (options.working_dir) {
        std::error_code ec;
        if (!fs::is_directory(*options.working_dir, ec))
            return fail(fmt::format("The working folder {} does not exist.", options.working_dir->string()));
    }

    // Everything the child needs is built before fork: after it, only
    // async-signal-safe calls are allowed.
    std::vector<char*> c_argv;
    c_argv.reserve(argv.size() + 1);
    for (const auto& a : argv) c_argv.push_back(const_cast<char*>(a.c_str()));
    c_argv.push_back(nullptr);
    std::vector<std::string> env_lines;
    env_lines.reserve(environment.size());
    for (const auto& [k, v] : environment) env_lines.push_back(k + "=" + v);
    std::vector<char*> c_env;
    c_env.reserve(env_lines.size() + 1);
    for (auto& line : env_lines) c_env.push_back(line.data());
    c_env.push_back(nullptr);
    const std::string program_path = program->string();
    const std::string work_dir = options.working_dir ? options.working_dir->string() : std::string();

    // close_all closes whatever ends are still open; ends handed on elsewhere are set to -1 first,
    // so nothing is closed twice.
    int out[2] = {-1, -1}, err[2] = {-1, -1}, in[2] = {-1, -1}, report[2] = {-1, -1};
    auto close_all = [&] {
        for (int* p : {out, err, in, report}) {
            detail::close_fd(p[0]);
            detail::close_fd(p[1]);
        }
    };
    const bool feed_stdin = options.stdin_data.has_value();
    bool ok = detail::make_pipe(out) && detail::make_pipe(err) && detail::make_pipe(report);
    if (ok) {
        if (feed_stdin) {
            ok = detail::make_pipe(in);
        } else {
            // Without stdin data the child reads /dev/null and sees end of file at once; in[1]
            // stays -1.
            in[0] = detail::open_devnull(O_RDONLY);
            ok = in[0] >= 0;
        }
    }
    if (!ok) {
        const int e = errno;
        close_all();
        return fail(fmt::format("Cannot start {}: {}.", argv[0], std::strerror(e)));
    }

    const pid_t pid = ::fork();
    if (pid < 0) {
        const int e = errno;
        close_all();
        return fail(fmt::format("Cannot start {}: {}.", argv[0], std::strerror(e)));
    }
    if (pid == 0) {
        ::setpgid(0, 0);
        detail::reset_signals_in_child();
        // make_pipe and open_devnull kept every source above 2, so placing one stream cannot
        // overwrite the source of another.
        if (!detail::install_fd_in_child(in[0], 0) || !detail::install_fd_in_child(out[1], 1) ||
            !detail::install_fd_in_child(err[1], 2))
            detail::child_fail(report[1], kStageSetup);
        detail::cloexec_all_in_child();
        // The folder was checked before fork but can still fail here; stage 2 lets the parent
        // report it in its own words.
        if (!work_dir.empty() && ::chdir(work_dir.c_str()) != 0) detail::child_fail(report[1], kStageChdir);
        ::execve(program_path.c_str(), c_argv.data(), c_env.data());
        detail::child_fail(report[1], kStageExec);
    }

    // Also set here, so the group exists before anything is killed.
    ::setpgid(pid, pid);
    // The parent closes the child's ends, so end of file on each pipe depends only on the child
    // and what it starts.
    detail::close_fd(in[0]);
    detail::close_fd(out[1]);
    detail::close_fd(err[1]);
    detail::close_fd(report[1]);

    // The report pipe closes on exec; a message on it means the start failed.
    int payload[2] = {0, 0};
    ssize_t got = 0;
    // Nothing read before end of file means exec succeeded, because the child's write end closed
    // on exec.
    while (true) {
        const ssize_t n = ::read(report[0], reinterpret_cast<char*>(payload) + got, sizeof payload - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += n;
        if (got == static_cast<ssize_t>(sizeof payload)) break;
    }
    detail::close_fd(report[0]);
    if (got > 0) {
        // The failed child ends with status 127 in child_fail, so this wait returns promptly and
        // leaves no zombie.
        wait_blocking(pid);
        close_all();
        const int stage = payload[0];
        const int e = payload[1];
        if (stage == kStageChdir)
            return fail(fmt::format("The working folder {} cannot be used: {}.", work_dir, std::strerror(e)));
        if (stage == kStageExec && e == ENOENT) return fail(fmt::format("program not found: {}", argv[0]));
        return fail(fmt::format("Cannot start {}: {}.", argv[0], std::strerror(e)));
    }

    ProcessResult result;
    Capture cap_out{out[0], &result.stdout_text, &result.stdout_truncated, options.output_cap};
    Capture cap_err{err[0], &result.stderr_text, &result.stderr_truncated, options.output_cap};
    // The read ends now belong to the Capture objects, so close_all must not close them.
    out[0] = err[0] = -1;
    set_nonblocking(cap_out.fd);
    set_nonblocking(cap_err.fd);

    SigpipeBlock sigpipe_block;
    std::string_view to_write = feed_stdin ? std::string_view(*options.stdin_data) : std::string_view();
    int in_fd = in[1];
    in[1] = -1;
    if (in_fd >= 0) {
        set_nonblocking(in_fd);
        // Empty stdin data closes the pipe at once, so the child sees end of file.
        if (to_write.empty()) detail::close_fd(in_fd);
    }

    // If pidfd_open fails, pidfd is -1 and the loop checks for exit with waitpid every 20 ms
    // instead.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // Clamped so that a huge deadline cannot overflow the clock.
    const auto deadline = SteadyClock::now() + std::clamp(options.deadline, std::chrono::milliseconds(0),
                                                          std::chrono::milliseconds(std::chrono::hours(24 * 365)));
    bool reaped = false;
    SteadyClock::time_point grace_end{};

    auto try_reap = [&] {
        int status = 0;
        pid_t r;
        while ((r = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
        }
        if (r == pid) {
            record_status(status, result);
            reaped = true;
            // After the exit, output is still collected for up to 500 ms, but never past the
            // deadline.
            grace_end = std::min(deadline, SteadyClock::now() + kLeftoverGrace);
            detail::close_fd(pidfd);
        }
    };

    while (true) {
        if (reaped && cap_out.fd < 0 && cap_err.fd < 0) break;
        const auto now = SteadyClock::now();
        // Killing the group reaches what the child started; the direct kill also reaches the child
        // if it has left that group.
        if (!reaped && now >= deadline) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            // After SIGKILL the wait ends promptly, normally storing exit_code -1 and that signal.
            record_status(wait_blocking(pid), result);
            reaped = true;
            result.timed_out = true;
            break;
        }
        if (reaped && now >= grace_end) {
            // The child is gone but something it started still holds the pipes.
            ::kill(-pid, SIGKILL);
            break;
        }

        pollfd fds[4];
        nfds_t count = 0;
        // add skips closed descriptors and returns -1, so their revents checks below are skipped.
        auto add = [&](int fd, short events) {
            if (fd < 0) return -1;
            fds[count] = {fd, events, 0};
            return static_cast<int>(count++);
        };
        const int idx_out = add(cap_out.fd, POLLIN);
        const int idx_err = add(cap_err.fd, POLLIN);
        const int idx_in = add(in_fd, POLLOUT);
        const int idx_pid = add(reaped ? -1 : pidfd, POLLIN);

        int timeout = poll_timeout_ms(reaped ? grace_end : deadline);
        // Without a pidfd the exit is noticed by checking now and then.
        if (!reaped && pidfd < 0) timeout = std::min(timeout, 20);
        const int ready = ::poll(fds, count, timeout);
        // A poll error other than EINTR is retried; without a pidfd the loop also checks for exit,
        // so it can still end.
        if (ready < 0 && errno != EINTR) {
            if (pidfd < 0 && !reaped) try_reap();
            continue;
        }
        if (ready > 0) {
            // Any event, POLLHUP included, leads to a drain, which reads until no data is left and
            // closes the pipe at end of file.
            if (idx_out >= 0 && fds[idx_out].revents) cap_out.drain();
            if (idx_err >= 0 && fds[idx_err].revents) cap_err.drain();
            if (idx_in >= 0 && fds[idx_in].revents) {
                // The child closed its stdin or ended, so the rest of the input is dropped.
                if (fds[idx_in].revents & (POLLERR | POLLHUP)) {
                    detail::close_fd(in_fd);
                } else {
                    const ssize_t n = ::write(in_fd, to_write.data(), to_write.size());
                    if (n > 0) to_write.remove_prefix(static_cast<std::size_t>(n));
                    // A partial write keeps the remainder for the next round; EPIPE, its signal
                    // blocked by SigpipeBlock, ends the feeding.
                    if ((n < 0 && errno != EAGAIN && errno != EINTR) || to_write.empty()) detail::close_fd(in_fd);
                }
            }
        }
        // Without a pidfd, exit is checked on every round; with one, only when the pidfd reports
        // it.
        if (!reaped && (pidfd < 0 || (idx_pid >= 0 && fds[idx_pid].revents))) try_reap();
    }

    // Whatever is already in the pipes is kept, without waiting for more.
    if (cap_out.fd >= 0) cap_out.drain(64);
    // At most 64 reads per stream, so a descendant that keeps writing cannot delay the return.
    if (cap_err.fd >= 0) cap_err.drain(64);
    detail::close_fd(cap_out.fd);
    detail::close_fd(cap_err.fd);
    detail::close_fd(in_fd);
    detail::close_fd(pidfd);
    close_all();
    return result;
}

}  // namespace ovt::platform
