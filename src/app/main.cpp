#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <fmt/format.h>
#include <pthread.h>

#include "log/log.hpp"

namespace {

// Blocks SIGINT/SIGTERM in every thread and waits for one of them here.
int wait_for_termination() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    int sig = 0;
    sigwait(&set, &sig);
    return sig;
}

}  // namespace

int main(int argc, char** argv) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    ovt::log::record_start_instant();
    CLI::App app{"Orvanta Hub: finds wasted cloud spend", "orvanta-hub"};
    bool version = false;
    bool headless = false;
    app.add_flag("--version", version, "print the version and exit");
    app.add_flag("--headless", headless, "run without the window");
    CLI11_PARSE(app, argc, argv);

    if (version) {
        fmt::print("orvanta-hub {}\n", OVT_VERSION);
        return 0;
    }

    ovt::log::log_startup_event("main entered");
    const int sig = wait_for_termination();
    ovt::log::log_startup_event(fmt::format("shutdown on signal {}: normal exit", sig));
    return 0;
}
