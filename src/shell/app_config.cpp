/*
 * Builds the application configuration on a dedicated thread with an 8 MiB stack and waits for it
 * to finish. Any exception from the build becomes a failed result. The build counts the embedded
 * assets and requires the window's start page to be among them.
 */
#include <pthread.h>

#include <cstring>
#include <fmt/format.h>

#include "shell/assets.hpp"
#include "shell/panic.hpp"
#include "shell/window.hpp"

namespace ovt::shell {

namespace {

constexpr std::size_t kConfigStackBytes = 8 * 1024 * 1024;

struct ConfigJob {
    // The result stays this failure if the thread body never assigns one.
    Result<AppConfig> result = fail("the generated configuration was not built");
};

void* build_config(void* arg) {
    auto* job = static_cast<ConfigJob*>(arg);
    const std::string panic = run_guarded([&] {
        AppConfig config;
        config.asset_count = asset_paths().size();
        if (!find_asset(config.window.url)) throw std::runtime_error("the embedded front end has no " + config.window.url);
        job->result = std::move(config);
    });
    if (!panic.empty()) job->result = fail(panic);
    return nullptr;
}

}  // namespace

Result<AppConfig> build_app_config() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kConfigStackBytes);
    // The job lives on this stack, which is valid because the thread is joined before the function
    // returns.
    ConfigJob job;
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, &build_config, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) return fail(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(rc)));
    // The name is 14 characters, within the 15 that Linux allows for a thread name.
    pthread_setname_np(thread, "ovt-gen-config");
    pthread_join(thread, nullptr);
    return job.result;
}

}  // namespace ovt::shell
