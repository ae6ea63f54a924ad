#pragma once

#include <filesystem>

#include "shell/window.hpp"

// The seam between the program and its window module (a shared object opened
// at run time, so a program without a window never loads the toolkit).
namespace ovt::shell {

inline constexpr int kWindowModuleVersion = 1;

struct WindowModule {
    int version;
    Status (*run)(App& app, Dispatcher& dispatcher, const AppConfig& config, const WindowHooks& hooks,
                  const std::filesystem::path& storage_dir);
    void (*request_quit)();
};

// The module's file name, looked for next to the executable.
inline constexpr const char* kWindowModuleFile = "orvanta-hub-window.so";

}  // namespace ovt::shell

// The module's one exported entry.
extern "C" const ovt::shell::WindowModule* ovt_window_module();
