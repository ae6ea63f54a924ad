// Opens the window module on first use; the rest of the program never links
// the toolkit.
#include <dlfcn.h>

#include <atomic>
#include <fmt/format.h>
#include <mutex>
#include <system_error>

#include "platform/env.hpp"
#include "shell/window.hpp"
#include "shell/window_module.hpp"

namespace fs = std::filesystem;

namespace ovt::shell {
namespace {

// Set once, when the module loads, and read without the lock by request_window_quit.
std::atomic<const WindowModule*> g_module{nullptr};
// Remembers a quit asked for before the module existed; load_module checks it once the module is
// stored.
std::atomic<bool> g_quit_pending{false};

// OVT_WINDOW_MODULE names the file for programs run from elsewhere (tests).
fs::path module_path() {
    // Without the variable, the module is looked for next to the executable. If the link to the
    // executable cannot be read, it is looked for in the current directory.
    if (auto named = platform::env::get_nonempty("OVT_WINDOW_MODULE")) return *named;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return (ec ? fs::path(".") : exe.parent_path()) / kWindowModuleFile;
}

// The lock makes concurrent first calls open the file once. Later calls return the stored module
// at once.
Result<const WindowModule*> load_module() {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (const WindowModule* loaded = g_module.load()) return loaded;
    const fs::path path = module_path();
    // RTLD_NOW resolves every symbol now, so a broken module fails here and not in the middle of a
    // run.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        return fail(fmt::format("the window module cannot be loaded: {}", why ? why : path.string()));
    }
    auto entry = reinterpret_cast<const WindowModule* (*)()>(dlsym(handle, "ovt_window_module"));
    const WindowModule* module = entry ? entry() : nullptr;
    // A missing entry, a null module or another version number are all refused with the same
    // message.
    if (!module || module->version != kWindowModuleVersion)
        return fail(fmt::format("the window module {} does not match this program", path.filename().string()));
    // The module is stored before the flag is checked, and request_window_quit sets the flag
    // before it reads the module. At least one of the two therefore sees the other and calls
    // request_quit.
    g_module = module;
    // A quit asked for before the module was there still ends its loop.
    if (g_quit_pending) module->request_quit();
    return module;
}

}  // namespace

bool desktop_built() {
#ifdef OVT_HAVE_DESKTOP
    return true;
#else
    return false;
#endif
}

void request_window_quit() {
    g_quit_pending = true;
    if (const WindowModule* module = g_module.load()) module->request_quit();
}

// A program built without the desktop window fails before any file is opened.
Status run_window(App& app, Dispatcher& dispatcher, const AppConfig& config, const WindowHooks& hooks,
                  const fs::path& storage_dir) {
    if (!desktop_built()) return fail("this program was built without the desktop window");
    auto module = load_module();
    if (!module) return fail(module.error());
    return (*module)->run(app, dispatcher, config, hooks, storage_dir);
}

}  // namespace ovt::shell
