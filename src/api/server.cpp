#include "api/server.hpp"

#include <httplib.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "api/cert.hpp"
#include "api/routes/routes.hpp"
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
    if (::getnameinfo(sa, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) return std::nullopt;
    SocketAddress out;
    out.ip = host;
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
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string port_text(text.substr(colon + 1));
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
    if (::inet_pton(v6 ? AF_INET6 : AF_INET, h.c_str(), buf) != 1) return std::nullopt;
    char norm[INET6_ADDRSTRLEN];
    if (!::inet_ntop(v6 ? AF_INET6 : AF_INET, buf, norm, sizeof norm)) return std::nullopt;
    return SocketAddress{norm, static_cast<std::uint16_t>(port), v6};
}

// Why binding `addr` fails, found by trying it once with a socket of our own.
std::string bind_failure_reason(const SocketAddress& addr) {
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(addr.port);
    if (::getaddrinfo(addr.ip.c_str(), port.c_str(), &hints, &found) != 0 || !found) return "cannot bind the address";
    std::string reason = "cannot bind the address";
    const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
    if (fd >= 0) {
        const int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0) reason = std::strerror(errno);
        ::close(fd);
    } else {
        reason = std::strerror(errno);
    }
    ::freeaddrinfo(found);
    return reason;
}

// Worker threads behind a bounded queue: when the queue is full the
// listener waits before accepting more connections.
class BoundedPool final : public httplib::TaskQueue {
public:
    BoundedPool(std::size_t threads, std::size_t max_pending) : max_pending_(max_pending) {
        for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
    }

    void enqueue(std::function<void()> fn) override {
        std::unique_lock lock(mutex_);
        space_.wait(lock, [&] { return jobs_.size() < max_pending_ || shutdown_; });
        jobs_.push_back(std::move(fn));
        ready_.notify_one();
    }

    void shutdown() override {
        {
            std::lock_guard lock(mutex_);
            shutdown_ = true;
        }
        ready_.notify_all();
        space_.notify_all();
        for (auto& t : workers_) t.join();
    }

private:
    void work() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return !jobs_.empty() || shutdown_; });
                if (jobs_.empty()) return;
                fn = std::move(jobs_.front());
                jobs_.pop_front();
            }
            space_.notify_one();
            fn();
        }
    }

    std::size_t max_pending_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable space_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> workers_;
    bool shutdown_ = false;
};

bool has_body(const httplib::Request& req) {
    if (text::contains(text::ascii_lower(req.get_header_value("Transfer-Encoding")), "chunked")) return true;
    const std::string length = req.get_header_value("Content-Length");
    return !length.empty() && length != "0";
}

std::uint64_t declared_length(const httplib::Request& req) {
    const std::string length = req.get_header_value("Content-Length");
    std::uint64_t v = 0;
    for (const char c : length) {
        if (c < '0' || c > '9') return 0;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > (1ull << 40)) break;
    }
    return v;
}

// One request from the server library through the router.
void serve(const Router& router, const ApiServerOptions& options, const httplib::Request& req, httplib::Response& res,
           const httplib::ContentReader* reader) {
    std::size_t header_bytes = 0;
    for (const auto& [name, value] : req.headers) header_bytes += name.size() + value.size() + 4;
    if (header_bytes > options.max_header_bytes) {
        res.status = 431;
        res.set_header("Connection", "close");
        res.set_header("access-control-allow-origin", "*");
        res.set_header("access-control-expose-headers", "*");
        res.set_content("Request header fields too large", std::string(kPlainTextContentType));
        return;
    }

    ApiRequest request;
    request.method = req.method;
    request.target = req.target;
    request.peer_ip = req.remote_addr;
    for (const auto& [name, value] : req.headers) request.headers.emplace_back(name, value);

    const bool body_sent = has_body(req);
    bool consumed = !body_sent;
    bool attempted = false;
    if (reader && body_sent) {
        request.read_body = [&](std::size_t limit) {
            attempted = true;
            BodyBytes body;
            if (declared_length(req) > limit) {
                body.too_long = true;
                return body;
            }
            const bool ok = (*reader)([&](const char* data, std::size_t n) {
                if (body.bytes.size() + n > limit) {
                    body.too_long = true;
                    return false;
                }
                body.bytes.append(data, n);
                return true;
            });
            if (ok) consumed = true;
            else if (!body.too_long) body.transport_error = "error reading a body from connection";
            return body;
        };
    }

    ApiResponse answer = router.handle(request);

    if (!consumed && reader && !attempted) {
        // Drop an unread body that is small enough so the connection stays usable.
        if (declared_length(req) <= options.max_drained_body_bytes) {
            std::size_t seen = 0;
            consumed = (*reader)([&](const char*, std::size_t n) {
                seen += n;
                return seen <= options.max_drained_body_bytes;
            });
        }
    }

    res.status = answer.status;
    std::string content_type;
    for (auto& [name, value] : answer.headers) {
        if (text::iequals_ascii(name, "Content-Type")) content_type = value;
        else res.set_header(name, value);
    }
    if (!consumed) res.set_header("Connection", "close");
    if (!answer.body.empty() || !content_type.empty()) res.set_content(std::move(answer.body), content_type);
}

void print_line(std::FILE* to, std::string_view line) {
    fmt::print(to, "{}\n", line);
    std::fflush(to);
}

}  // namespace

Result<SocketAddress> resolve_api_socket_addr(std::string_view bind_host, std::uint16_t port) {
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
        const std::string why = rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc);
        return fail(fmt::format("failed to resolve local api address {}: {}", text, why));
    }
    std::optional<SocketAddress> first;
    for (addrinfo* ai = found; ai && !first; ai = ai->ai_next) first = from_sockaddr(ai->ai_addr, ai->ai_addrlen);
    ::freeaddrinfo(found);
    if (!first) return fail(fmt::format("no socket addresses resolved for {}", text));
    return *first;
}

// ---- the server and its handle ----

struct LocalApiServer::Shared {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    Phase phase = Phase::Starting;
    std::optional<std::string> failure;
    std::uint16_t bound_port = 0;
    httplib::Server* server = nullptr;
    bool stop_requested = false;
    std::jthread thread;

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

void configure(httplib::Server& server, const Router& router, const ApiServerOptions& options) {
    const std::size_t threads = std::max<std::size_t>(1, options.worker_threads);
    const std::size_t pending = std::max<std::size_t>(1, options.max_pending_connections);
    server.new_task_queue = [threads, pending] { return new BoundedPool(threads, pending); };
    server.set_socket_options([](socket_t sock) {
        const int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server.set_tcp_nodelay(true);
    server.set_read_timeout(options.read_timeout);
    server.set_write_timeout(options.write_timeout);
    server.set_keep_alive_timeout(options.keep_alive_timeout.count());
    server.set_keep_alive_max_count(std::max<std::size_t>(1, options.keep_alive_max_requests));
    // Body limits are the route readers'; this only bounds what one read may announce.
    server.set_payload_max_length(std::size_t{1} << 30);

    const auto plain = [&router, &options](const httplib::Request& req, httplib::Response& res) {
        serve(router, options, req, res, nullptr);
    };
    const auto with_body = [&router, &options](const httplib::Request& req, httplib::Response& res,
                                               const httplib::ContentReader& reader) {
        serve(router, options, req, res, &reader);
    };
    server.Get(".*", plain);
    server.Options(".*", plain);
    server.Post(".*", with_body);
    server.Put(".*", with_body);
    server.Patch(".*", with_body);
    server.Delete(".*", with_body);
}

// Probe address of the certificate step: the setting, else the public default.
std::string cert_probe_address(const AppHandle& app) {
    auto pool = db::init_db(app.db_path());
    if (!pool) return std::string(kDefaultCertProbeAddress);
    auto value = db::get_setting(*pool, kCertProbeSetting);
    if (!value || text::trim(*value).empty()) return std::string(kDefaultCertProbeAddress);
    return text::trim(*value);
}

void run_server(LocalApiServer::Shared& shared, StartArgs args, std::stop_token stop) {
    const ApiServerOptions& options = args.options;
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

    // 5-6: schedules and their runner, which keeps going whatever follows.
    if (options.load_schedules) {
        if (auto loaded = options.load_schedules(state.app_handle))
            state.schedules.write([&](auto& map) { map = std::move(*loaded); });
    }
    if (options.scheduler_loop) std::thread([loop = options.scheduler_loop, state] { loop(state); }).detach();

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

    std::unique_ptr<httplib::Server> server;
    if (state.tls_enabled) {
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
        auto tls = std::make_unique<httplib::SSLServer>(material->cert.get(), material->key.get());
        if (!tls->is_valid()) {
            down("failed to load local api tls config: the TLS context was refused",
                 "❌ Failed to load local api tls config: the TLS context was refused");
            return;
        }
        print_line(options.console, fmt::format("🚀 Local API Server ready at https://{}", shown));
        log::log_startup_event(fmt::format("local api ready at https://{} with cert={}", shown,
                                           cert->cert_path.string()));
        server = std::move(tls);
    } else {
        server = std::make_unique<httplib::Server>();
    }
    configure(*server, router, options);

    int bound = -1;
    if (address->port == 0) bound = server->bind_to_any_port(address->ip);
    else if (server->bind_to_port(address->ip, address->port)) bound = address->port;
    if (bound <= 0) {
        if (state.tls_enabled) {
            const std::string why = fmt::format("failed to bind {}: {}", shown, bind_failure_reason(*address));
            down(fmt::format("local api tls server exited with error: {}", why),
                 fmt::format("❌ Local API TLS server failed: {}", why));
        } else {
            const std::string why = fmt::format("failed to bind api server to {}", shown);
            down(why, fmt::format("❌ {}", why));
        }
        return;
    }
    if (!state.tls_enabled) {
        print_line(options.console, fmt::format("🚀 Local API Server ready at http://{}", shown));
        log::log_startup_event(fmt::format("local api ready at http://{}", shown));
    }

    {
        std::lock_guard lock(shared.mutex);
        if (shared.stop_requested || stop.stop_requested()) {
            shared.phase = LocalApiServer::Phase::Down;
            shared.changed.notify_all();
            return;
        }
        shared.server = server.get();
        shared.bound_port = static_cast<std::uint16_t>(bound);
        shared.phase = LocalApiServer::Phase::Serving;
        shared.changed.notify_all();
    }
    const bool ended_cleanly = server->listen_after_bind();
    {
        std::lock_guard lock(shared.mutex);
        shared.server = nullptr;
    }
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
LocalApiServer::~LocalApiServer() { stop(); }
LocalApiServer::LocalApiServer(LocalApiServer&&) noexcept = default;
LocalApiServer& LocalApiServer::operator=(LocalApiServer&& other) noexcept {
    if (this != &other) {
        stop();
        shared_ = std::move(other.shared_);
    }
    return *this;
}

LocalApiServer::Phase LocalApiServer::wait_until_settled(std::chrono::milliseconds limit) const {
    if (!shared_) return Phase::Down;
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait_for(lock, limit, [&] { return shared_->phase != Phase::Starting; });
    return shared_->phase;
}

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

void LocalApiServer::stop() {
    if (!shared_ || !shared_->thread.joinable()) return;
    shared_->thread.request_stop();
    {
        std::unique_lock lock(shared_->mutex);
        shared_->stop_requested = true;
        // The listener may not be accepting yet: ask again until the thread ends.
        while (shared_->phase != Phase::Down) {
            if (shared_->server) shared_->server->stop();
            shared_->changed.wait_for(lock, std::chrono::milliseconds(20));
        }
    }
    shared_->thread.join();
}

LocalApiServer start_api_server(AppHandle app_handle, std::string bind_host, std::string access_token,
                                fs::path app_data_dir, std::uint16_t port, bool api_enabled, bool tls_enabled,
                                ApiServerOptions options) {
    LocalApiServer handle;
    handle.shared_ = std::make_shared<LocalApiServer::Shared>();
    StartArgs args{std::move(app_handle), std::move(bind_host), std::move(access_token), std::move(app_data_dir),
                   port, api_enabled, tls_enabled, std::move(options)};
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
