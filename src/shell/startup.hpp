#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.hpp"
#include "store/pool.hpp"

// How the application comes up: the setup hook and the background start-up
// task (store, proxy environment, local API settings, launch telemetry,
// local API server).
namespace ovt::shell {

inline constexpr std::uint16_t kDefaultApiPort = 9123;
inline constexpr const char* kDefaultBindHost = "0.0.0.0";
inline constexpr std::size_t kMinTokenBytes = 24;
inline constexpr std::size_t kMaxTokenBytes = 1024;

// What the local API server is started with.
struct ApiServerLaunch {
    std::string bind_host;
    std::uint16_t port = kDefaultApiPort;
    bool tls = false;
    std::string access_token;
    std::filesystem::path data_dir;
};

// The services the start-up task calls beyond the store; tests replace them.
struct StartupServices {
    // Sets or clears the process proxy variables for the stored mode and address.
    std::function<void(const std::string& mode, const std::string& url)> configure_proxy_env;
    // Serves the local API; logs its own start and failures.
    std::function<void(const App& app, const ApiServerLaunch& launch)> start_api_server;
    // One line on standard output.
    std::function<void(std::string_view line)> print;
    std::chrono::milliseconds telemetry_limit{2000};

    static StartupServices standard();
};

// The local API settings as resolved for this run.
struct ApiSettings {
    std::string bind_host;
    std::uint16_t port = kDefaultApiPort;
    std::string port_text;  // the stored text as read ("9123" after a read error)
    bool tls = false;
    std::string access_token;  // empty when the stored one cannot be read
    // Why the stored token cannot be read (a sealed value whose key is away):
    // it is kept, no new one is written, and the API refuses every request.
    std::optional<std::string> token_error;
};

// Trimmed unsigned 16-bit decimal, an optional leading "+"; none otherwise.
std::optional<std::uint16_t> parse_api_port(std::string_view stored);
// 24 to 1,024 bytes without white space.
bool is_usable_access_token(std::string_view trimmed);
// "ovt_" and the 32 hex digits of a new random UUID: 36 characters.
std::string new_access_token();
// The parent folder of the database file, else the temporary fallback.
std::filesystem::path api_data_dir_for(const std::filesystem::path& db_path);

// Reads the local API settings and stores the missing ones; every failure
// falls back to the default, and failed writes are ignored.
ApiSettings resolve_api_settings(const db::Pool& pool);

// The start-up task, run on the calling thread. The launch telemetry and the
// local API run on threads of their own; the future is ready when the launch
// telemetry task has ended (invalid when it was never started).
std::shared_future<void> run_startup_task(const App& app, const std::filesystem::path& db_path,
                                          const StartupServices& services);

// Gives the modules below the shell what they call back into (the scan's
// telemetry recorder). Called once by the process entry.
void install_runtime_links();

// The setup hook: resolves the database file, puts AppState under
// management and starts the start-up task on a thread of its own.
void run_setup(App& app, const StartupServices& services,
               const std::function<std::filesystem::path()>& resolve_db_path);

}  // namespace ovt::shell
