#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "shell/app.hpp"
#include "util/result.hpp"

// The desktop window: a GTK window hosting a web view that shows the
// embedded front end, with the command bridge and the events wired in.
namespace ovt::shell {

class Dispatcher;

struct WindowConfig {
    std::string label = "main";
    std::string url = "index.html";
    int width = 1280;
    int height = 800;
    int min_width = 1280;
    int min_height = 800;
    std::string title = kDisplayName;
};

// The generated configuration the window is built from.
struct AppConfig {
    WindowConfig window;
    std::string product_name = kProductName;
    std::string version = kAppVersion;
    std::size_t asset_count = 0;
};

// Builds the configuration on a thread with an 8 MiB stack and joins it.
// Fails with "unable to create thread with 8MiB stack: {}" when the thread
// cannot be made, or with the builder's error.
Result<AppConfig> build_app_config();

// What a running window offers its owner; used on the window's thread only.
class WindowControl {
public:
    virtual ~WindowControl() = default;
    // Runs the body of an async function in the page; `done` gets the
    // awaited result as JSON text, or the script's error.
    virtual void run_script(std::string body, std::function<void(Result<std::string>)> done) = 0;
    // Writes what the window shows as a PNG file.
    virtual void snapshot_png(std::filesystem::path file, std::function<void(Status)> done) = 0;
    // Closes the window, which ends the event loop.
    virtual void close() = 0;
};

struct WindowHooks {
    // The setup hook, run once on the window's thread after the window exists.
    std::function<void(App&)> setup;
    // Every time the page has finished loading.
    std::function<void(WindowControl&)> page_loaded;
};

// Whether this program was built with the desktop window.
bool desktop_built();

// Opens the window and runs its event loop on the calling thread until the
// window closes or request_window_quit() is called. Web storage lives in
// `storage_dir`. Fails at once when no display can be opened.
Status run_window(App& app, Dispatcher& dispatcher, const AppConfig& config, const WindowHooks& hooks,
                  const std::filesystem::path& storage_dir);

// Ends the event loop of run_window; callable from any thread, also before
// the loop has started.
void request_window_quit();

}  // namespace ovt::shell
