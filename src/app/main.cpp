/*
 * Starts the desktop app, or one of its two windowless modes, and keeps the process alive until it
 * should end. Flags are parsed first, then scan hooks, commands and providers are registered
 * before any mode runs. The stdio bridge, the window, and plain headless serving each call the
 * setup lambda themselves. The window path falls through to headless only when setup never ran.
 * SIGINT and SIGTERM reach a detached thread through a self-pipe, and that thread either asks the
 * window to quit or ends the process. Every exit goes through end_process, which flushes stdio and
 * calls _Exit without running destructors.
 */
#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <atomic>
#include <future>
#include <thread>

#include "commands/dashboard.hpp"
#include "commands/register.hpp"
#include "log/log.hpp"
#include "metrics/collect.hpp"
#include "notify/dispatch.hpp"
#include "platform/env.hpp"
#include "platform/paths.hpp"
#include "providers/register.hpp"
#include "scan/hooks.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"
#include "shell/panic.hpp"
#include "shell/startup.hpp"
#include "shell/stdio_bridge.hpp"
#include "shell/window.hpp"
#include "store/location.hpp"

namespace {

// SIGINT/SIGTERM become a byte on this pipe, whichever thread they reach
// (libraries may start threads of their own before main).
int g_signal_pipe[2] = {-1, -1};

// Only write() is called, which may be used inside a signal handler. The number is cut to one
// byte, which holds both SIGINT and SIGTERM. The result is ignored, so a full or broken pipe loses
// the signal.
void on_termination_signal(int sig) {
    const unsigned char byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] const ssize_t n = ::write(g_signal_pipe[1], &byte, 1);
}

// The pipe is close-on-exec, so child processes never inherit it. SA_RESTART makes system calls
// that the handler interrupts on other threads resume. A false result from any step makes main
// exit with status 1.
bool install_termination_handlers() {
    if (::pipe2(g_signal_pipe, O_CLOEXEC) != 0) return false;
    struct sigaction action {};
    action.sa_handler = &on_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0 && ::sigaction(SIGTERM, &action, nullptr) == 0;
}

// Blocks until SIGINT or SIGTERM arrives and returns it.
int wait_for_termination() {
    // EINTR retries the read. End of file or any other error counts as SIGTERM, so the waiting
    // thread still ends the process.
    unsigned char byte = 0;
    for (;;) {
        const ssize_t n = ::read(g_signal_pipe[0], &byte, 1);
        if (n == 1) return byte;
        if (n < 0 && errno == EINTR) continue;
        return SIGTERM;
    }
}

// Nothing is shut down in order: running tasks end with the process.
[[noreturn]] void end_process(int status) {
    // _Exit skips stdio teardown, so pending buffered output is flushed here or it would be lost.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

void log_signal_exit(int sig) { ovt::log::log_startup_event(fmt::format("shutdown on signal {}: normal exit", sig)); }

// Only checks that either variable is set and non-empty; no connection to a display is tried.
bool display_present() {
    return ovt::platform::env::get_nonempty("DISPLAY") || ovt::platform::env::get_nonempty("WAYLAND_DISPLAY");
}

std::filesystem::path web_storage_dir() {
    if (auto dir = ovt::platform::app_data_dir()) return *dir;
    return ovt::platform::temp_dir() / "orvanta-hub" / "app-data-fallback";
}

}  // namespace

int main(int argc, char** argv) {
    // With SIGPIPE ignored, writes to a closed pipe or socket fail with EPIPE instead of killing
    // the process.
    std::signal(SIGPIPE, SIG_IGN);
    if (!install_termination_handlers()) {
        std::perror("orvanta-hub: cannot install the signal handlers");
        return 1;
    }

    ovt::shell::install_panic_logger();
    ovt::log::record_start_instant();

    CLI::App cli{"Orvanta Hub: finds wasted cloud spend", "orvanta-hub"};
    bool version = false;
    bool headless = false;
    bool stdio_bridge = false;
    cli.add_flag("--version", version, "print the version and exit");
    cli.add_flag("--headless", headless, "run without the window");
    cli.add_flag("--stdio-bridge", stdio_bridge,
                 "answer UI commands read as JSON lines from standard input (implies --headless)");
    // On a parse error, or when help is asked, CLI11_PARSE returns from main with CLI11's exit
    // code.
    CLI11_PARSE(cli, argc, argv);

    if (version) {
        fmt::print("orvanta-hub {}\n", ovt::shell::kAppVersion);
        return 0;
    }

    // The bridge owns standard output; whatever else prints goes to standard error.
    int protocol_fd = -1;
    if (stdio_bridge) {
        // Bytes already buffered for the real standard output go out before the descriptors are
        // swapped.
        std::fflush(stdout);
        // The duplicate is placed at descriptor 3 or above, so it never lands on 0 to 2. dup2 then
        // points descriptor 1 at standard error, and protocol_fd keeps the original output for the
        // bridge.
        protocol_fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        if (protocol_fd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
            std::perror("orvanta-hub: cannot set up the standard-output bridge");
            return 1;
        }
    }

    ovt::log::log_startup_event("main entered");

    ovt::shell::install_runtime_links();
    ovt::scan::set_scan_notifier([](const ovt::db::Pool& pool, const ovt::scan::ScanNotification& n) {
        ovt::dispatch_scan_notifications(pool, n.findings, n.total_savings, n.checks_attempted, n.checks_succeeded,
                                         n.checks_failed, n.account_keys, n.scan_id);
    });
    // The collected rows are dropped here; only a collection error is passed back to the scan.
    ovt::scan::set_post_scan_metrics([](const std::filesystem::path& db_path) -> ovt::Status {
        auto rows = ovt::metrics::collect_metrics(db_path);
        if (!rows) return ovt::fail(rows.error());
        return {};
    });
    ovt::shell::App app;
    ovt::shell::Dispatcher dispatcher(app);
    ovt::shell::register_commands(dispatcher);
    ovt::commands::register_ui_commands(dispatcher);
    ovt::providers::register_all();

    auto config = ovt::shell::build_app_config();
    // A thread-creation failure is logged as a panic with this location, and any other error goes
    // to standard error. Both end with status 101.
    if (!config) {
        if (config.error().starts_with("unable to create thread")) {
            ovt::shell::log_panic(ovt::shell::panic_location(std::source_location::current()), config.error());
        } else {
            std::fprintf(stderr, "orvanta-hub: the generated configuration panicked during creation: %s\n",
                         config.error().c_str());
        }
        end_process(101);
    }

    const ovt::shell::StartupServices services = ovt::shell::StartupServices::standard();
    // Set when setup actually runs. After the window returns, it tells a runtime failure after
    // setup apart from a window that never started.
    bool setup_ran = false;
    auto setup = [&](ovt::shell::App& a) {
        setup_ran = true;
        // The database path is resolved through a callable, so it is computed only when setup
        // needs it.
        ovt::shell::run_setup(a, services, [] { return ovt::resolve_app_db_path(); });
    };

    // A termination signal closes the window when one is open, else ends the process.
    static std::atomic<bool> window_open{false};
    std::thread([] {
        log_signal_exit(wait_for_termination());
        if (window_open) ovt::shell::request_window_quit();
        else end_process(0);
    }).detach();

    // The bridge serves until standard input closes, and the process exits with the bridge's
    // status. The window is never tried in this mode.
    if (stdio_bridge) {
        setup(app);
        const int status = ovt::shell::run_stdio_bridge(dispatcher, STDIN_FILENO, protocol_fd);
        ovt::log::log_startup_event("standard input closed: normal exit");
        end_process(status);
    }

    // A window needs all three: no --headless, desktop support built in, and a display variable
    // set.
    if (!headless && ovt::shell::desktop_built() && display_present()) {
        window_open = true;
        ovt::shell::WindowHooks hooks;
        hooks.setup = setup;
        const auto ran = ovt::shell::run_window(app, dispatcher, *config, hooks, web_storage_dir());
        window_open = false;
        if (ran) {
            ovt::log::log_startup_event("window runtime exited normally");
            end_process(0);
        }
        // Once setup has run, a window failure is reported but the exit status is still 0. Without
        // setup, the code below falls through to headless mode.
        if (setup_ran) {
            ovt::log::log_startup_event(fmt::format("window runtime failed: {}", ran.error()));
            std::fprintf(stderr, "orvanta-hub: error while running the application: %s\n", ran.error().c_str());
            end_process(0);
        }
        ovt::log::log_startup_event(fmt::format("window not available ({}): running without it", ran.error()));
    }

    setup(app);
    // Runs until the signal thread ends the process.
    std::promise<void>().get_future().wait();
    end_process(0);
}
