#pragma once

// Helpers shared by the code that starts child processes. Internal to platform.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace ovt::platform::detail {

// A close-on-exec pipe whose ends are not 0, 1 or 2, so that setting up the
// child's standard streams cannot clobber them. Returns false with errno set.
inline bool make_pipe(int fds[2]) {
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    for (int i = 0; i < 2; ++i) {
        if (fds[i] > 2) continue;
        const int moved = ::fcntl(fds[i], F_DUPFD_CLOEXEC, 3);
        if (moved < 0) {
            const int err = errno;
            ::close(fds[0]);
            ::close(fds[1]);
            errno = err;
            return false;
        }
        ::close(fds[i]);
        fds[i] = moved;
    }
    return true;
}

// /dev/null opened close-on-exec, above 2.
inline int open_devnull(int flags) {
    const int fd = ::open("/dev/null", flags | O_CLOEXEC);
    if (fd < 0 || fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int err = errno;
    ::close(fd);
    errno = err;
    return moved;
}

inline void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// In the child after fork: default signal handling and an empty signal mask.
// Only async-signal-safe calls.
inline void reset_signals_in_child() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// In the child after fork: makes `from` the descriptor `to`, inheritable.
inline bool install_fd_in_child(int from, int to) { return ::dup2(from, to) == to; }

// In the child after fork: every descriptor above 2 closes on exec.
inline void cloexec_all_in_child() { ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC); }

// In the child after fork: reports errno to the parent and ends.
[[noreturn]] inline void child_fail(int report_fd, int stage) {
    const int payload[2] = {stage, errno};
    [[maybe_unused]] const ssize_t n = ::write(report_fd, payload, sizeof payload);
    ::_exit(127);
}

}  // namespace ovt::platform::detail
