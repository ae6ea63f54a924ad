#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "api/state.hpp"
#include "util/result.hpp"

namespace ovt::api {

inline constexpr std::string_view kReportsDirName = "api-reports";

// One address to listen on.
struct SocketAddress {
    std::string ip;  // numeric host as the resolver gives it
    std::uint16_t port = 0;
    bool is_v6 = false;

    // "127.0.0.1:9123" or "[::1]:9123".
    std::string to_string() const;
};

// The trimmed bind host and the port: a socket-address literal as it is,
// otherwise the first address the system resolver gives for the host.
Result<SocketAddress> resolve_api_socket_addr(std::string_view bind_host, std::uint16_t port);

// Limits of the server (it may listen beyond loopback) and the start-up's
// neighbours.
struct ApiServerOptions {
    // Threads that run the handlers that may block (outbound calls, child
    // processes, long computations); started with the first of them.
    std::size_t worker_threads = 16;
    // Threads that run the sockets and the brief handlers.
    std::size_t io_threads = 2;
    // Connections served at once; one more is answered 503 and closed. Lowered
    // to fit the open-file limit.
    std::size_t max_connections = 4096;
    std::size_t listen_backlog = 4096;
    // From accepting a connection (or from the first byte of a later request)
    // to the end of the request head; a TLS handshake counts in the first.
    std::chrono::milliseconds head_timeout{10'000};
    std::chrono::milliseconds body_timeout{10'000};
    std::chrono::milliseconds write_timeout{10'000};
    // From an answer to the first byte of the next request.
    std::chrono::milliseconds keep_alive_timeout{30'000};
    // How long bytes still arriving on a connection being closed are dropped,
    // so the peer reads the last answer before the close.
    std::chrono::milliseconds linger_timeout{2'000};
    std::size_t keep_alive_max_requests = 1000;
    // Names and values of all headers of one request together.
    std::size_t max_header_bytes = 16 * 1024;

    // Where the start lines go ("🚀 ..."); standard error takes the failures.
    std::FILE* console = stdout;

    // The pause between the scheduler's passes; unset: jobs::scheduler_period().
    std::optional<std::chrono::milliseconds> scheduler_period;
};

// The local API started on its own thread, with the scheduler and the scan
// jobs' runners. Dropping the handle, or stop(), ends serving, stops the
// scheduler and the jobs not yet taken, and joins every thread (a running
// scan is waited for).
class LocalApiServer {
public:
    enum class Phase { Starting, Serving, Down };

    LocalApiServer();
    ~LocalApiServer();
    LocalApiServer(LocalApiServer&&) noexcept;
    LocalApiServer& operator=(LocalApiServer&&) noexcept;

    // Waits at most `limit` for the start to end in serving or down.
    Phase wait_until_settled(std::chrono::milliseconds limit) const;
    // Waits until serving has ended or the start failed (the blocking form
    // of the start for a caller that runs it in a task of its own).
    void wait() const;
    Phase phase() const;
    // The text the start failed with (logged and written to standard error).
    std::optional<std::string> failure() const;
    // The port actually bound (the asked one, or the chosen one for port 0).
    std::uint16_t bound_port() const;

    void stop();

    struct Shared;

private:
    void stop_serving();
    friend LocalApiServer start_api_server(AppHandle, std::string, std::string, std::filesystem::path, std::uint16_t,
                                           bool, bool, ApiServerOptions);
    std::shared_ptr<Shared> shared_;
};

// Starts the local API: the reports folder, the state, the schedules and
// their runner, the router, the address, the certificate when TLS is on,
// then serving until stopped. A failed step is logged, written to standard
// error and leaves the API down; it is never retried.
LocalApiServer start_api_server(AppHandle app_handle, std::string bind_host, std::string access_token,
                                std::filesystem::path app_data_dir, std::uint16_t port, bool api_enabled,
                                bool tls_enabled, ApiServerOptions options = {});

}  // namespace ovt::api
