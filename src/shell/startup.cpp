/*
 * Starts the app in the background. run_setup records the database path as app state, then runs
 * the crypto warm-up and run_startup_task on detached threads. run_startup_task opens the store,
 * sets the proxy environment from settings and resolves the local API settings, writing missing
 * defaults back. It then prints where things live, starts launch telemetry and finally starts the
 * API server on its own thread. StartupServices carries those side effects as functions so a
 * caller can replace them; an empty one is skipped. Every task goes through spawn_detached, so an
 * exception ends as a panic line instead of terminating the process.
 */
#include "shell/startup.hpp"

#include <charconv>
#include <cstdio>
#include <fmt/format.h>
#include <memory>
#include <thread>

#include "api/bind_host.hpp"
#include "api/server.hpp"
#include "crypto/hash.hpp"
#include "log/log.hpp"
#include "model/masking.hpp"
#include "platform/paths.hpp"
#include "platform/uuid.hpp"
#include "proxy/proxy_helpers.hpp"
#include "proxy/proxy_runtime.hpp"
#include "scan/hooks.hpp"
#include "shell/panic.hpp"
#include "shell/telemetry.hpp"
#include "store/init.hpp"
#include "store/settings.hpp"
#include "util/text.hpp"

namespace fs = std::filesystem;

namespace ovt::shell {

namespace {

using SteadyClock = std::chrono::steady_clock;

std::int64_t elapsed_ms(SteadyClock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - since).count();
}

// Any read that gives no value, missing or failed, yields `fallback`.
std::string read_or(const db::Pool& pool, std::string_view key, std::string fallback) {
    auto value = db::get_setting(pool, key);
    return value ? std::move(*value) : std::move(fallback);
}

// Runs fn on a detached thread; an exception is logged as the panic line.
template <class F>
void spawn_detached(F fn) {
    // If the thread cannot be created, the failure is logged and fn never runs; the caller is not
    // told.
    try {
        std::thread([fn = std::move(fn)]() mutable { run_guarded(fn); }).detach();
    } catch (const std::system_error& e) {
        log::log_startup_event(fmt::format("startup task could not start a thread: {}", e.what()));
    }
}

std::shared_future<void> spawn_launch_telemetry(const db::Pool& pool, std::chrono::milliseconds limit) {
    // The promises are held by shared_ptr so the detached threads keep them alive after this
    // function returns.
    auto done = std::make_shared<std::promise<void>>();
    std::shared_future<void> finished = done->get_future().share();
    spawn_detached([pool, limit, done] {
        const auto start = SteadyClock::now();
        auto recorded = std::make_shared<std::promise<void>>();
        auto waited = recorded->get_future();
        // The recording itself may outlive the wait; it then ends on its own.
        spawn_detached([pool, recorded] {
            report_telemetry(pool, "app_launch", nlohmann::json::object());
            recorded->set_value();
        });
        // Waits at most `limit`. The returned future becomes ready at that point whether or not
        // the recording has finished.
        if (waited.wait_for(limit) == std::future_status::ready)
            log::log_startup_event(fmt::format("startup telemetry app_launch completed elapsed_ms={}", elapsed_ms(start)));
        else
            log::log_startup_event(fmt::format("startup telemetry app_launch timeout after {}ms (ignored)", limit.count()));
        done->set_value();
    });
    return finished;
}

void write_line(std::FILE* to, std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), to);
    std::fputc('\n', to);
    // Flushed per line so each line shows at once even on a buffered stream.
    std::fflush(to);
}

}  // namespace

StartupServices StartupServices::standard() {
    StartupServices services;
    services.configure_proxy_env = [](const std::string& mode, const std::string& url) {
        // Held so the baseline is not written in the middle of a guarded operation.
        const auto lock = proxy_runtime::PROXY_ENV_LOCK();
        // run_guarded catches every exception, so the unlock below is always reached once the lock
        // is taken.
        lock->lock();
        run_guarded([&] { proxy_runtime::configure_proxy_env(mode, url); });
        lock->unlock();
    };
    services.start_api_server = [](const App& app, const ApiServerLaunch& launch) {
        // Without managed state there is no database path, and no server is started.
        const auto state = app.state();
        if (!state) return;
        // The emit callback captures `app` by reference, so the App must outlive the server.
        api::LocalApiServer server =
            api::start_api_server(api::AppHandle(state->db_path, kAppVersion,
                                                 [&app](std::string_view event, const nlohmann::ordered_json& payload) {
                                                     app.emit(event, payload);
                                                 }),
                                  launch.bind_host, launch.access_token,
                                  launch.data_dir, launch.port, true, launch.tls);
        // Serves for the life of the process; a failed start has logged itself.
        server.wait();
    };
    services.print = [](std::string_view line) { write_line(stdout, line); };
    services.print_error = [](std::string_view line) { write_line(stderr, line); };
    return services;
}

// Accepts surrounding blanks and one leading '+', then digits only. " +8443 " gives 8443. "70000"
// overflows uint16, so from_chars reports out of range and nullopt follows. "-1" and "" also give
// nullopt.
std::optional<std::uint16_t> parse_api_port(std::string_view stored) {
    std::string_view t = text::trim_view(stored);
    if (t.starts_with('+')) t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    for (char c : t)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint16_t port = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), port);
    if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    return port;
}

bool is_usable_access_token(std::string_view trimmed) {
    // Callers pass trimmed text; the length bounds count bytes.
    return trimmed.size() >= kMinTokenBytes && trimmed.size() <= kMaxTokenBytes && !text::contains_whitespace(trimmed);
}

std::string new_access_token() {
    // The UUID's hyphens are removed and kShortName plus '_' is put in front.
    std::string hex = platform::new_uuid_v4();
    std::erase(hex, '-');
    return fmt::format("{}_{}", kShortName, hex);
}

fs::path api_data_dir_for(const fs::path& db_path) {
    fs::path parent = db_path.parent_path();
    // A bare file name has no parent, so a fixed folder under the temp folder is used instead.
    if (!parent.empty()) return parent;
    return platform::temp_dir() / "orvanta-hub" / "app-data-fallback";
}

ApiSettings resolve_api_settings(const db::Pool& pool) {
    ApiSettings s;

    // A stored but blank host is replaced by the default and saved back. No value at all gives the
    // default without saving.
    if (auto stored = db::get_setting(pool, "api_bind_host")) {
        s.bind_host = text::trim(*stored);
        if (s.bind_host.empty()) {
            s.bind_host = kDefaultBindHost;
            (void)db::save_setting(pool, "api_bind_host", s.bind_host);
        }
    } else {
        s.bind_host = kDefaultBindHost;
    }

    s.port_text = read_or(pool, "api_port", std::to_string(kDefaultApiPort));
    // port_text keeps the stored text for printing, while an unusable value falls back to
    // kDefaultApiPort.
    s.port = parse_api_port(s.port_text).value_or(kDefaultApiPort);

    const std::string tls = text::trim(read_or(pool, "api_tls_enabled", ""));
    // A stored non-blank value wins. A blank or missing one takes the default for the bind host,
    // which is saved as "1" or "0" so later starts read it back; a failed save is ignored.
    if (!tls.empty()) {
        s.tls = parse_bool_setting(tls);
    } else {
        s.tls = default_api_tls_enabled(s.bind_host);
        (void)db::save_setting(pool, "api_tls_enabled", s.tls ? "1" : "0");
    }

    auto stored_token = db::get_setting(pool, "api_access_token");
    const std::string token = text::trim(stored_token.value_or(""));
    // When the token cannot be read, nothing is written, so a stored token is never replaced by a
    // new one. access_token stays empty and token_error says why.
    if (!stored_token) {
        s.token_error = stored_token.error();
    } else if (is_usable_access_token(token)) {
        s.access_token = token;
    } else {
        // A stored token that is too short, too long or holds whitespace is replaced and saved; a
        // failed save still leaves the new token in use for this run.
        s.access_token = new_access_token();
        (void)db::save_setting(pool, "api_access_token", s.access_token);
    }
    return s;
}

std::shared_future<void> run_startup_task(const App& app, const fs::path& db_path, const StartupServices& services) {
    log::log_startup_event("startup async init begin");
    const auto total_start = SteadyClock::now();
    auto step_start = total_start;

    // Without a store nothing else is started. The empty shared_future returned has valid() false.
    auto pool = db::init_db(db_path);
    if (!pool) {
        log::log_startup_event(fmt::format("startup async init failed: {}", pool.error()));
        if (services.print_error)
            services.print_error(fmt::format("orvanta-hub: {} Running without it: commands answer this error and the "
                                             "local API is not started.",
                                             pool.error()));
        return {};
    }
    log::log_startup_event(fmt::format("startup async db ready elapsed_ms={}", elapsed_ms(step_start)));
    step_start = SteadyClock::now();

    const std::string mode = proxy_helpers::normalize_proxy_mode(read_or(*pool, "proxy_mode", "none"));
    const std::string url = read_or(*pool, "proxy_url", "");
    // The proxy environment is set from the stored mode and URL before the API settings are read
    // or the server starts.
    if (services.configure_proxy_env) services.configure_proxy_env(mode, url);
    log::log_startup_event(fmt::format("startup async proxy configured: mode={} has_url={} elapsed_ms={}", mode,
                                       text::trim(url).empty() ? "false" : "true", elapsed_ms(step_start)));
    step_start = SteadyClock::now();

    // May write defaults back to the store, as resolve_api_settings describes.
    const ApiSettings api = resolve_api_settings(*pool);
    log::log_startup_event(fmt::format(
        "startup async api settings loaded: bind_host={} port={} tls={} token_len={} elapsed_ms={}", api.bind_host,
        api.port, api.tls ? "true" : "false", api.access_token.size(), elapsed_ms(step_start)));

    if (services.print) {
        services.print(fmt::format("DEBUG: API Bind Host Setting: '{}'", api.bind_host));
        // Prints the stored port text rather than the parsed port, so an unusable value shows as
        // entered.
        services.print(fmt::format("DEBUG: API Port Setting: '{}'", api.port_text));
        services.print(fmt::format("DEBUG: API Transport: {}", api.tls ? "https(self-signed)" : "http"));
        if (api.token_error)
            services.print(fmt::format("DEBUG: API Access Token unreadable, kept as stored; the local API refuses "
                                       "every request until it can be read: {}",
                                       *api.token_error));
        else
            services.print(fmt::format("DEBUG: API Access Token loaded ({} chars)", api.access_token.size()));
        // Where a new user finds things; the token itself is never printed.
        services.print(fmt::format("Data folder: {}", api_data_dir_for(db_path).string()));
        services.print(fmt::format("Log file: {}", log::active_log_path().string()));
        services.print(fmt::format("API access token: the setting api_access_token in {} (shown on the settings screen)",
                                   db_path.string()));
    }

    // Telemetry starts before the server. The returned future is ready once the launch recording
    // finishes or telemetry_limit passes.
    std::shared_future<void> telemetry = spawn_launch_telemetry(*pool, services.telemetry_limit);
    log::log_startup_event(fmt::format("startup async init complete total_elapsed_ms={}", elapsed_ms(total_start)));

    // A stored host the server cannot use is said once, on standard error and in the log.
    if (auto usable = api::check_api_bind_host(api.bind_host); !usable) {
        const std::string why = fmt::format(
            "startup async api start failed: the stored api_bind_host \"{}\" is not an IP address or a host name; "
            "the local API is not started until it is changed in the settings",
            log::escape_log_text(api.bind_host));
        log::log_startup_event(why);
        std::fprintf(stderr, "orvanta-hub: %s\n", why.c_str());
        std::fflush(stderr);
    } else if (services.start_api_server) {
        // The launch copies every setting, so the server thread holds no reference to this
        // function's locals. Only `app` is shared, by pointer, and must outlive that thread.
        ApiServerLaunch launch{api.bind_host, api.port, api.tls, api.access_token, api_data_dir_for(db_path)};
        auto start = services.start_api_server;
        const App* handle = &app;
        spawn_detached([start, handle, launch] { start(*handle, launch); });
    }
    return telemetry;
}

// Lets the scan code report telemetry through report_telemetry.
void install_runtime_links() { scan::set_telemetry_reporter(&report_telemetry); }

void run_setup(App& app, const StartupServices& services, const std::function<fs::path()>& resolve_db_path) {
    log::log_startup_event("setup begin");
    const auto start = SteadyClock::now();
    fs::path db_path = resolve_db_path();
    log::log_startup_event(fmt::format("setup path resolved: db_path={} elapsed_ms={}", db_path.string(), elapsed_ms(start)));
    // State is managed before any task starts, so start_api_server finds it through app.state().
    app.manage(AppState{db_path});
    log::log_startup_event(fmt::format("setup app state managed elapsed_ms={}", elapsed_ms(start)));
    const App* handle = &app;
    // OpenSSL sets itself up while the store does; the token needs both.
    spawn_detached([] { crypto::warm_up(); });
    // The telemetry future is dropped; setup returns without waiting for either task.
    spawn_detached([handle, db_path, services] { (void)run_startup_task(*handle, db_path, services); });
    log::log_startup_event(fmt::format("setup complete total_elapsed_ms={}", elapsed_ms(start)));
}

}  // namespace ovt::shell
