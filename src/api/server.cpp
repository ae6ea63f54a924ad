/*
 * Starts the local API on a background thread and shows its progress through a mutex-guarded
 * Shared block. start_api_server creates that block and a thread running run_server. run_server
 * builds the state, starts the schedule scheduler, resolves the address, optionally prepares TLS,
 * binds and serves. Each outcome moves the phase from Starting to Serving or Down under the mutex
 * and wakes waiters through the condition variable. The LocalApiServer handle reads that block;
 * stopping it ends the listener, joins the server thread, then the scheduler, then releases the
 * job runners' group.
 */
#include "api/server.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "api/cert.hpp"
#include "api/routes/routes.hpp"
#include "api/transport.hpp"
#include "jobs/scheduler.hpp"
#include "jobs/schedules.hpp"
#include "log/log.hpp"
#include "platform/paths.hpp"
#include "store/init.hpp"
#include "store/settings.hpp"
#include "util/text.hpp"

namespace fs = std::filesystem;

namespace ovt::api {

std::string SocketAddress::to_string() const {
    return is_v6 ? fmt::format("[{}]:{}", ip, port) : fmt::format("{}:{}", ip, port);
}

namespace {

std::optional<SocketAddress> from_sockaddr(const sockaddr* sa, socklen_t len) {
    char host[NI_MAXHOST];
    // NI_NUMERICHOST asks for the numeric address only, with no reverse lookup. Any failure drops
    // this entry, and the caller tries the next.
    if (::getnameinfo(sa, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) return std::nullopt;
    SocketAddress out;
    out.ip = host;
    // Any family other than AF_INET6 is read as IPv4.
    if (sa->sa_family == AF_INET6) {
        out.is_v6 = true;
        out.port = ntohs(reinterpret_cast<const sockaddr_in6*>(sa)->sin6_port);
    } else {
        out.port = ntohs(reinterpret_cast<const sockaddr_in*>(sa)->sin_port);
    }
    return out;
}

// "a.b.c.d:port" or "[v6]:port".
std::optional<SocketAddress> parse_socket_literal(std::string_view text) {
    // The last colon splits off the port, so a bracketed IPv6 host keeps its own colons. A bare
    // "::1:80" is parsed as IPv4 and refused.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string port_text(text.substr(colon + 1));
    // At most five digits keeps stoul from overflowing. "99999" still passes here and is refused
    // by the range check below.
    if (port_text.empty() || port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned long port = std::stoul(port_text);
    if (port > 65535) return std::nullopt;
    std::string_view host = text.substr(0, colon);
    bool v6 = false;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        v6 = true;
    }
    const std::string h(host);
    unsigned char buf[16];
    // A host that is not a numeric address, such as a hostname, returns nullopt here, which sends
    // the caller on to getaddrinfo.
    if (::inet_pton(v6 ? AF_INET6 : AF_INET, h.c_str(), buf) != 1) return std::nullopt;
    char norm[INET6_ADDRSTRLEN];
    // Converting back to text gives the canonical form, so "[0:0::1]:80" comes out as ip "::1".
    if (!::inet_ntop(v6 ? AF_INET6 : AF_INET, buf, norm, sizeof norm)) return std::nullopt;
    return SocketAddress{norm, static_cast<std::uint16_t>(port), v6};
}

void print_line(std::FILE* to, std::string_view line) {
    fmt::print(to, "{}\n", line);
    std::fflush(to);
}

}  // namespace

Result<SocketAddress> resolve_api_socket_addr(std::string_view bind_host, std::uint16_t port) {
    // The trimmed host and port are joined first so that a literal address needs no lookup;
    // "localhost" fails the literal parse and is resolved below.
    const std::string text = fmt::format("{}:{}", text::trim(bind_host), port);
    if (auto literal = parse_socket_literal(text)) return *literal;

    const auto colon = text.rfind(':');
    const std::string host = text.substr(0, colon);
    const std::string service = text.substr(colon + 1);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        // With EAI_SYSTEM the cause is in errno, not in the getaddrinfo code.
        const std::string why = rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc);
        return fail(fmt::format("failed to resolve local api address {}: {}", text, why));
    }
    std::optional<SocketAddress> first;
    // The first entry that from_sockaddr can render is used; the rest are ignored.
    for (addrinfo* ai = found; ai && !first; ai = ai->ai_next) first = from_sockaddr(ai->ai_addr, ai->ai_addrlen);
    ::freeaddrinfo(found);
    if (!first) return fail(fmt::format("no socket addresses resolved for {}", text));
    return *first;
}

// ---- the server and its handle ----

struct LocalApiServer::Shared {
    // Guards every field of the block; changed is notified on each phase change.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    Phase phase = Phase::Starting;
    std::optional<std::string> failure;
    std::uint16_t bound_port = 0;
    // Non-null only while run() executes, so stop_serving can ask the listener to stop. It is
    // cleared under the mutex before the listener object is destroyed.
    ApiTransport* server = nullptr;
    // Set by stop_serving. run_server reads it before starting the scheduler and before publishing
    // Serving.
    bool stop_requested = false;
    // The scan jobs' runners and the scheduler outlive a failed start; they
    // end with the handle.
    std::shared_ptr<platform::ThreadGroup> job_threads = std::make_shared<platform::ThreadGroup>();
    std::jthread scheduler;
    std::jthread thread;

    // A settle without text keeps any failure recorded earlier.
    void settle(Phase p, std::optional<std::string> why = std::nullopt) {
        std::lock_guard lock(mutex);
        phase = p;
        if (why) failure = std::move(why);
        changed.notify_all();
    }
};

namespace {

struct StartArgs {
    AppHandle app_handle;
    std::string bind_host;
    std::string access_token;
    fs::path app_data_dir;
    std::uint16_t port = 0;
    bool api_enabled = true;
    bool tls_enabled = false;
    ApiServerOptions options;
};

// Probe address of the certificate step: the setting, else the public default.
std::string cert_probe_address(const AppHandle& app) {
    // Opens its own pool. Any failure to open the store or to read the setting gives the default
    // address, so the setting can steer the TLS step but never stop it.
    auto pool = db::init_db(app.db_path());
    if (!pool) return std::string(kDefaultCertProbeAddress);
    auto value = db::get_setting(*pool, kCertProbeSetting);
    if (!value || text::trim(*value).empty()) return std::string(kDefaultCertProbeAddress);
    return text::trim(*value);
}

void run_server(LocalApiServer::Shared& shared, StartArgs args, std::stop_token stop) {
    const ApiServerOptions& options = args.options;
    // Each start failure goes both to the startup log and to stderr. The log line becomes the text
    // that failure() returns.
    const auto down = [&](std::string log_line, std::string console_line) {
        log::log_startup_event(log_line);
        print_line(stderr, console_line);
        shared.settle(LocalApiServer::Phase::Down, std::move(log_line));
    };

    // 1-4: reports folder (a failure shows at the first report write), state.
    const fs::path reports_dir = args.app_data_dir / kReportsDirName;
    (void)platform::ensure_private_dir(reports_dir);
    LocalApiState state;
    state.app_handle = args.app_handle;
    state.app_version = args.app_handle.package_version();
    state.bind_host = args.bind_host;
    state.port = args.port;
    state.access_token = std::move(args.access_token);
    state.api_enabled = args.api_enabled;
    state.tls_enabled = args.tls_enabled;
    state.reports_dir = reports_dir;
    state.job_threads = shared.job_threads;

    // 5-6: schedules and their scheduler, which keeps going whatever follows.
    if (auto loaded = schedule_runtime::load_schedules_from_db(state.app_handle.db_path()))
        state.schedules.write([&](auto& map) { map = std::move(*loaded); });
    {
        // An explicit period in the options replaces the scheduler's default.
        const std::chrono::milliseconds period = options.scheduler_period.value_or(jobs::scheduler_period());
        std::lock_guard lock(shared.mutex);
        // This runs under the mutex, so a stop that came first gets no scheduler thread. stop()
        // moves the thread out under the same mutex.
        if (!shared.stop_requested)
            shared.scheduler = std::jthread([ctx = job_context(state), period](std::stop_token stop) {
                jobs::scheduler_loop(ctx, period, stop);
            });
    }

    // 7-8: router and address.
    const Router router = build_router(state);
    auto address = resolve_api_socket_addr(state.bind_host, state.port);
    if (!address) {
        down(fmt::format("failed to resolve local api socket address: {}", address.error()),
             fmt::format("❌ {}", address.error()));
        return;
    }
    const std::string scheme = state.tls_enabled ? "https" : "http";
    const std::string shown = address->to_string();
    print_line(options.console, fmt::format("🚀 Local API Server attempting to bind to {}://{}", scheme, shown));
    log::log_startup_event(fmt::format("local api attempting bind {}://{} (tls_enabled={})", scheme, shown,
                                       state.tls_enabled ? "true" : "false"));

    auto server = std::make_unique<ApiTransport>(router, options);
    if (state.tls_enabled) {
        // The store is read for the probe address only on this TLS path.
        auto cert = ensure_local_api_self_signed_cert(args.app_data_dir, state.bind_host,
                                                      cert_probe_address(state.app_handle));
        if (!cert) {
            down(fmt::format("failed to prepare local api self-signed cert: {}", cert.error()),
                 fmt::format("❌ Failed to prepare local api self-signed cert: {}", cert.error()));
            return;
        }
        auto material = load_tls_material(cert->cert_path, cert->key_path);
        if (!material) {
            down(fmt::format("failed to load local api tls config: {}", material.error()),
                 fmt::format("❌ Failed to load local api tls config: {}", material.error()));
            return;
        }
        if (auto used = server->use_tls(*material); !used) {
            down(fmt::format("failed to load local api tls config: {}", used.error()),
                 fmt::format("❌ Failed to load local api tls config: {}", used.error()));
            return;
        }
        // In TLS mode the ready line is printed before the bind. A bind failure after it is
        // reported as the TLS server exiting with an error.
        print_line(options.console, fmt::format("🚀 Local API Server ready at https://{}", shown));
        log::log_startup_event(fmt::format("local api ready at https://{} with cert={}", shown,
                                           cert->cert_path.string()));
    }

    // On success, bind gives the port actually bound, which is the system's choice when the
    // requested port was 0.
    const auto bound = server->bind(*address);
    if (!bound) {
        if (state.tls_enabled) {
            const std::string why = fmt::format("failed to bind {}: {}", shown, bound.error());
            down(fmt::format("local api tls server exited with error: {}", why),
                 fmt::format("❌ Local API TLS server failed: {}", why));
        } else {
            const std::string why = fmt::format("failed to bind api server to {}", shown);
            down(why, fmt::format("❌ {}", why));
        }
        return;
    }
    if (!state.tls_enabled) {
        // Port 0 is the system's choice: say the port that was bound.
        SocketAddress listening = *address;
        listening.port = *bound;
        print_line(options.console, fmt::format("🚀 Local API Server ready at http://{}", listening.to_string()));
        log::log_startup_event(fmt::format("local api ready at http://{}", listening.to_string()));
    }

    {
        std::lock_guard lock(shared.mutex);
        // Both stop signals are checked: the flag from stop_serving and the jthread's own token.
        // Returning here skips run(), so a stop during startup never serves.
        if (shared.stop_requested || stop.stop_requested()) {
            shared.phase = LocalApiServer::Phase::Down;
            shared.changed.notify_all();
            return;
        }
        // The raw pointer is published only while the server object lives in this frame. It is
        // cleared under the mutex after run() returns and before that object is destroyed.
        shared.server = server.get();
        shared.bound_port = *bound;
        shared.phase = LocalApiServer::Phase::Serving;
        shared.changed.notify_all();
    }
    // Blocks until the listener stops. A false result while no stop was requested is reported as a
    // failure below.
    const bool ended_cleanly = server->run();
    {
        std::lock_guard lock(shared.mutex);
        shared.server = nullptr;
    }
    // After a requested stop, no failure is reported, so a deliberate shutdown settles Down with
    // no failure text.
    if (!ended_cleanly && !stop.stop_requested()) {
        const std::string why = "the listener stopped accepting connections";
        if (state.tls_enabled)
            down(fmt::format("local api tls server exited with error: {}", why),
                 fmt::format("❌ Local API TLS server failed: {}", why));
        else
            down(fmt::format("local api http server exited with error: {}", why),
                 fmt::format("❌ Local API HTTP server failed: {}", why));
        return;
    }
    shared.settle(LocalApiServer::Phase::Down);
}

}  // namespace

LocalApiServer::LocalApiServer() = default;
// Dropping the handle shuts the server down.
LocalApiServer::~LocalApiServer() { stop(); }
LocalApiServer::LocalApiServer(LocalApiServer&&) noexcept = default;
// The current server is stopped before the other handle's block is taken, so no running thread is
// left without a handle.
LocalApiServer& LocalApiServer::operator=(LocalApiServer&& other) noexcept {
    if (this != &other) {
        stop();
        shared_ = std::move(other.shared_);
    }
    return *this;
}

// Returns Starting if the limit passes first, otherwise Serving or Down. An empty or moved-from
// handle reports Down.
LocalApiServer::Phase LocalApiServer::wait_until_settled(std::chrono::milliseconds limit) const {
    if (!shared_) return Phase::Down;
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait_for(lock, limit, [&] { return shared_->phase != Phase::Starting; });
    return shared_->phase;
}

// Only Down releases the wait, whether it comes from a failure or from stop; Serving alone does
// not.
void LocalApiServer::wait() const {
    if (!shared_) return;
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait(lock, [&] { return shared_->phase == Phase::Down; });
}

LocalApiServer::Phase LocalApiServer::phase() const {
    if (!shared_) return Phase::Down;
    std::lock_guard lock(shared_->mutex);
    return shared_->phase;
}

std::optional<std::string> LocalApiServer::failure() const {
    if (!shared_) return std::nullopt;
    std::lock_guard lock(shared_->mutex);
    return shared_->failure;
}

std::uint16_t LocalApiServer::bound_port() const {
    if (!shared_) return 0;
    std::lock_guard lock(shared_->mutex);
    return shared_->bound_port;
}

// Once the thread is joined it is no longer joinable, so a second stop, or the destructor after an
// explicit stop, returns at once.
void LocalApiServer::stop() {
    if (!shared_ || !shared_->thread.joinable()) return;
    stop_serving();
    // Nothing submits jobs any more: the scheduler, then the runners.
    std::jthread scheduler;
    {
        std::lock_guard lock(shared_->mutex);
        // Moved out under the mutex so it cannot race with run_server assigning the scheduler.
        scheduler = std::move(shared_->scheduler);
    }
    if (scheduler.joinable()) {
        scheduler.request_stop();
        scheduler.join();
    }
    // Released only after the scheduler is joined, so nothing can submit a new job to the group.
    shared_->job_threads.reset();
}

void LocalApiServer::stop_serving() {
    // The token is stopped first, so run_server sees it when it checks before publishing Serving.
    shared_->thread.request_stop();
    {
        std::unique_lock lock(shared_->mutex);
        shared_->stop_requested = true;
        // The listener may not be accepting yet: ask again until the thread ends.
        while (shared_->phase != Phase::Down) {
            // The pointer is read under the lock, so it cannot be cleared and destroyed between
            // the check and the call.
            if (shared_->server) shared_->server->stop();
            // A stop sent before run() was accepting may be missed, so it is sent again every 20
            // ms. A notify from a phase change ends the wait early.
            shared_->changed.wait_for(lock, std::chrono::milliseconds(20));
        }
    }
    shared_->thread.join();
}

// The handle comes back while the thread is still starting; callers learn the outcome through
// wait_until_settled or phase.
LocalApiServer start_api_server(AppHandle app_handle, std::string bind_host, std::string access_token,
                                fs::path app_data_dir, std::uint16_t port, bool api_enabled, bool tls_enabled,
                                ApiServerOptions options) {
    LocalApiServer handle;
    handle.shared_ = std::make_shared<LocalApiServer::Shared>();
    StartArgs args{std::move(app_handle), std::move(bind_host), std::move(access_token), std::move(app_data_dir),
                   port, api_enabled, tls_enabled, std::move(options)};
    // The thread holds a raw pointer to the block. The handle's stop, also run by its destructor,
    // joins the thread before the block can be freed.
    LocalApiServer::Shared* shared = handle.shared_.get();
    shared->thread = std::jthread([shared, args = std::move(args)](std::stop_token stop) mutable {
        try {
            run_server(*shared, std::move(args), stop);
        } catch (const std::exception& e) {
            log::log_startup_event(fmt::format("local api server failed: {}", e.what()));
            shared->settle(LocalApiServer::Phase::Down, e.what());
        }
    });
    return handle;
}

}  // namespace ovt::api
