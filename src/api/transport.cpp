// <utility> first: the coroutine support of this Asio uses std::exchange
// without including it.
#include <utility>

#include "api/transport.hpp"

#include <sys/resource.h>

#include <array>
#include <atomic>
#include <exception>
#include <limits>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>

#include "log/log.hpp"
#include "util/text.hpp"

namespace ovt::api {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;

namespace {

// The request line may take this much beyond the header limit.
constexpr std::size_t kRequestLineAllowance = 8 * 1024;
// Connections and the process's other files (store, logs, pipes) share the
// open-file limit; this many stay for the others.
constexpr std::size_t kReservedFiles = 256;
// Connections being refused at once; past it a connection is closed unanswered.
constexpr std::size_t kMaxRefusing = 256;
constexpr std::size_t kFirstRead = 1024;

constexpr std::string_view kTooManyConnections = "Too many open connections; try again later.";

// The soft open-file limit raised to the hard one; the limit in force.
std::size_t raise_open_file_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? std::size_t{1} << 20 : static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t header_bytes(const http::fields& fields) {
    std::size_t total = 0;
    for (const auto& f : fields) total += f.name_string().size() + f.value().size() + 4;
    return total;
}

bool wants_continue(const http::fields& fields) {
    const auto expect = fields[http::field::expect];
    return text::iequals_ascii(text::trim_view(expect), "100-continue");
}

// Holds one place in a connection count for the life of a connection.
class Counted {
public:
    explicit Counted(std::atomic<std::size_t>& count) : count_(&count) {}
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    ~Counted() { count_->fetch_sub(1, std::memory_order_relaxed); }

private:
    std::atomic<std::size_t>* count_;
};

}  // namespace

ApiResponse transport_refusal(int status, std::string text) {
    ApiResponse r = plain_text_response(status, std::move(text));
    r.set_header("access-control-allow-origin", "*");
    r.set_header("access-control-expose-headers", "*");
    return r;
}

std::string origin_form_target(std::string_view target) {
    if (target.starts_with('/') || target == "*") return std::string(target);
    const auto scheme_end = target.find("://");
    if (scheme_end == std::string_view::npos) return std::string(target);
    const std::string_view scheme = target.substr(0, scheme_end);
    if (!text::iequals_ascii(scheme, "http") && !text::iequals_ascii(scheme, "https")) return std::string(target);
    const std::string_view rest = target.substr(scheme_end + 3);
    const auto path = rest.find_first_of("/?");
    if (path == std::string_view::npos) return "/";
    if (rest[path] == '?') return fmt::format("/{}", rest.substr(path));
    return std::string(rest.substr(path));
}

// Arguments of the coroutines below are locals or plain values, never
// temporaries made in the co_await expression, and no co_await stands in a
// conditional expression: GCC 12 miscompiles both.
struct ApiTransport::Impl {
    const Router& router;
    ApiServerOptions options;
    std::size_t cap = 0;
    std::atomic<std::size_t> open{0};
    std::atomic<std::size_t> refusing{0};
    std::atomic<bool> stopping{false};
    std::unique_ptr<asio::ssl::context> tls;
    // Declared after what the connections use: destroying the context
    // destroys the connections still waiting in it.
    asio::io_context io;
    tcp::acceptor acceptor{io};
    asio::thread_pool workers;

    Impl(const Router& r, const ApiServerOptions& o)
        : router(r), options(o), io(static_cast<int>(std::max<std::size_t>(1, o.io_threads))),
          workers(std::max<std::size_t>(1, o.worker_threads)) {
        const std::size_t files = raise_open_file_limit();
        const std::size_t room = files > 2 * kReservedFiles ? files - kReservedFiles : files / 2;
        cap = std::max<std::size_t>(1, std::min(options.max_connections, room));
        if (cap < options.max_connections)
            log::log_startup_event(
                fmt::format("local api connection cap lowered to {} by the open-file limit {}", cap, files));
    }

    ~Impl() {
        io.stop();
        // Handlers still running refer to requests of waiting connections.
        workers.join();
    }

    std::size_t header_limit() const { return options.max_header_bytes + kRequestLineAllowance; }

    awaitable<void> accept_loop();
    awaitable<void> connection(tcp::socket socket, bool refuse);
    template <class Stream>
    awaitable<void> serve(Stream& stream, const std::string& peer_ip);
    template <class Stream>
    awaitable<bool> write_answer(Stream& stream, ApiResponse& answer, unsigned version, bool head_only, bool keep);
    template <class Stream>
    awaitable<void> refuse_and_close(Stream& stream, int status, std::string_view text, unsigned version);
    template <class Stream>
    awaitable<void> close_gracefully(Stream& stream);
};

namespace {

// One request through the router.
awaitable<ApiResponse> route_request(const Router& router, const ApiRequest& request) {
    try {
        co_return router.handle(request);
    } catch (const std::exception& e) {
        log::log_startup_event(fmt::format("local api request failed: {}", e.what()));
    } catch (...) {
        log::log_startup_event("local api request failed");
    }
    co_return transport_refusal(500, "Internal Server Error");
}

}  // namespace

awaitable<void> ApiTransport::Impl::accept_loop() {
    asio::steady_timer pause(io);
    for (;;) {
        tcp::socket socket(asio::make_strand(io));
        beast::error_code ec;
        co_await acceptor.async_accept(socket, asio::redirect_error(use_awaitable, ec));
        if (stopping.load() || !acceptor.is_open()) co_return;
        if (ec) {
            // Out of files or memory, or the peer gave up: never spin on it.
            pause.expires_after(std::chrono::milliseconds(50));
            co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
            continue;
        }
        bool refuse = false;
        if (open.fetch_add(1, std::memory_order_relaxed) >= cap) {
            open.fetch_sub(1, std::memory_order_relaxed);
            if (refusing.fetch_add(1, std::memory_order_relaxed) >= kMaxRefusing) {
                refusing.fetch_sub(1, std::memory_order_relaxed);
                continue;  // closed unanswered
            }
            refuse = true;
        }
        auto executor = socket.get_executor();
        asio::co_spawn(executor, connection(std::move(socket), refuse), asio::detached);
    }
}

awaitable<void> ApiTransport::Impl::connection(tcp::socket socket, bool refuse) {
    Counted held(refuse ? refusing : open);
    beast::error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    const auto peer = socket.remote_endpoint(ec);
    if (ec) co_return;
    const std::string peer_ip = peer.address().to_string();

    beast::tcp_stream stream(std::move(socket));
    stream.expires_after(options.head_timeout);
    try {
        if (!tls) {
            if (refuse) co_await refuse_and_close(stream, 503, kTooManyConnections, 11);
            else co_await serve(stream, peer_ip);
            co_return;
        }
        beast::ssl_stream<beast::tcp_stream> secure(std::move(stream), *tls);
        beast::get_lowest_layer(secure).expires_after(options.head_timeout);
        co_await secure.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(use_awaitable, ec));
        if (ec) co_return;
        if (refuse) co_await refuse_and_close(secure, 503, kTooManyConnections, 11);
        else co_await serve(secure, peer_ip);
    } catch (const std::exception& e) {
        log::log_startup_event(fmt::format("local api connection failed: {}", e.what()));
    }
}

template <class Stream>
awaitable<void> ApiTransport::Impl::serve(Stream& stream, const std::string& peer_ip) {
    auto& tcp_layer = beast::get_lowest_layer(stream);
    beast::flat_buffer buffer(header_limit() + kFirstRead);
    for (std::size_t served = 0;; ++served) {
        beast::error_code ec;
        if (buffer.size() == 0) {
            // Idle between requests: a connection may wait this long for its
            // next request's first byte (the first request is under the head
            // deadline from the accept).
            if (served > 0) tcp_layer.expires_after(options.keep_alive_timeout);
            const std::size_t n =
                co_await stream.async_read_some(buffer.prepare(kFirstRead), asio::redirect_error(use_awaitable, ec));
            if (ec) co_return;
            buffer.commit(n);
        }
        if (served > 0) tcp_layer.expires_after(options.head_timeout);

        http::request_parser<http::empty_body> head;
        head.header_limit(static_cast<std::uint32_t>(header_limit()));
        // The declared length is judged below, after the head.
        head.body_limit(std::numeric_limits<std::uint64_t>::max());
        co_await http::async_read_header(stream, buffer, head, asio::redirect_error(use_awaitable, ec));
        if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
            co_await refuse_and_close(stream, 431, "Request header fields too large", 11);
            co_return;
        }
        if (ec == beast::error::timeout || ec == http::error::end_of_stream || ec == asio::error::eof ||
            ec == asio::error::connection_reset || ec == asio::error::operation_aborted ||
            ec == http::error::partial_message)
            co_return;
        if (ec) {
            co_await refuse_and_close(stream, 400, "Bad Request", 11);
            co_return;
        }

        const auto& message = head.get();
        const unsigned version = message.version();
        if (header_bytes(message) > options.max_header_bytes) {
            co_await refuse_and_close(stream, 431, "Request header fields too large", version);
            co_return;
        }
        ApiRequest request;
        request.method = std::string(message.method_string());
        request.target = origin_form_target(message.target());
        request.peer_ip = peer_ip;
        request.headers.reserve(16);
        for (const auto& f : message) request.headers.emplace_back(f.name_string(), f.value());
        const bool head_only = message.method() == http::verb::head;
        const bool keep_alive = message.keep_alive();
        const bool continue_expected = wants_continue(message);

        // The body, up to the limit; a larger one stays on the wire and the
        // connection ends after the answer.
        bool unread = false;
        const auto length = head.content_length();
        if ((length && *length > 0) || head.chunked()) {
            BodyBytes body;
            if (length && *length > kTransportBodyLimit) {
                body.too_long = true;
                unread = true;
            } else {
                if (continue_expected && version >= 11) {
                    http::response<http::empty_body> go_on(http::status::continue_, version);
                    tcp_layer.expires_after(options.write_timeout);
                    co_await http::async_write(stream, go_on, asio::redirect_error(use_awaitable, ec));
                    if (ec) co_return;
                }
                http::request_parser<http::string_body> full(std::move(head));
                full.body_limit(kTransportBodyLimit);
                tcp_layer.expires_after(options.body_timeout);
                co_await http::async_read(stream, buffer, full, asio::redirect_error(use_awaitable, ec));
                if (ec == http::error::body_limit) {
                    body.too_long = true;
                    unread = true;
                } else if (ec) {
                    body.transport_error = "error reading a body from connection";
                    unread = true;
                } else {
                    body.bytes = std::move(full.get().body());
                }
            }
            request.read_body = [body = std::move(body)](std::size_t limit) {
                BodyBytes out = body;
                if (out.bytes.size() > limit) {
                    out.bytes.clear();
                    out.too_long = true;
                }
                return out;
            };
        }

        // The health probe's answer is built from the state alone (no store,
        // no outbound call): it is answered here, so it comes even while
        // every worker is busy, and without two thread hand-overs.
        const bool probe = request.path() == "/status" && !request.read_body;
        ApiResponse answer;
        if (probe) answer = co_await route_request(router, request);
        else answer = co_await asio::co_spawn(workers, route_request(router, request), use_awaitable);
        const bool keep = keep_alive && !unread && served + 1 < options.keep_alive_max_requests && !stopping.load();
        tcp_layer.expires_after(options.write_timeout);
        const bool written = co_await write_answer(stream, answer, version, head_only, keep);
        if (!written) co_return;
        if (!keep) {
            co_await close_gracefully(stream);
            co_return;
        }
        // An idle connection keeps no large buffer.
        if (buffer.size() == 0 && buffer.capacity() > 4 * kFirstRead) buffer.shrink_to_fit();
    }
}

template <class Stream>
awaitable<bool> ApiTransport::Impl::write_answer(Stream& stream, ApiResponse& answer, unsigned version, bool head_only,
                                                 bool keep) {
    http::response<http::string_body> res;
    res.version(version == 10 ? 10 : 11);
    res.result(static_cast<unsigned>(answer.status));
    for (auto& [name, value] : answer.headers) res.insert(name, value);
    const bool bodiless = answer.status < 200 || answer.status == 204 || answer.status == 304;
    if (!bodiless) res.content_length(answer.body.size());
    if (!head_only && !bodiless) res.body() = std::move(answer.body);
    res.keep_alive(keep);
    beast::error_code ec;
    co_await http::async_write(stream, res, asio::redirect_error(use_awaitable, ec));
    co_return !ec;
}

template <class Stream>
awaitable<void> ApiTransport::Impl::refuse_and_close(Stream& stream, int status, std::string_view text,
                                                     unsigned version) {
    ApiResponse answer = transport_refusal(status, std::string(text));
    beast::get_lowest_layer(stream).expires_after(options.write_timeout);
    const bool written = co_await write_answer(stream, answer, version, false, false);
    if (written) co_await close_gracefully(stream);
}

template <class Stream>
awaitable<void> ApiTransport::Impl::close_gracefully(Stream& stream) {
    auto& tcp_layer = beast::get_lowest_layer(stream);
    tcp_layer.expires_after(options.linger_timeout);
    beast::error_code ec;
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
        // Closing with unread bytes would reset the connection and could
        // take the answer with it: end our side, then drop what still comes.
        tcp_layer.socket().shutdown(tcp::socket::shutdown_send, ec);
        std::array<char, 4096> sink;
        while (!ec) co_await stream.async_read_some(asio::buffer(sink), asio::redirect_error(use_awaitable, ec));
    } else {
        // The same over TLS: read what the peer still sends (a refused body)
        // until it closes, then answer its close_notify.
        std::array<char, 4096> sink;
        while (!ec) co_await stream.async_read_some(asio::buffer(sink), asio::redirect_error(use_awaitable, ec));
        if (ec == asio::error::eof) {
            ec = {};
            co_await stream.async_shutdown(asio::redirect_error(use_awaitable, ec));
        }
    }
    tcp_layer.close();
}

ApiTransport::ApiTransport(const Router& router, const ApiServerOptions& options)
    : impl_(std::make_unique<Impl>(router, options)) {}

ApiTransport::~ApiTransport() = default;

Status ApiTransport::use_tls(const TlsMaterial& material) {
    auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    SSL_CTX* ctx = context->native_handle();
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 || !material.cert || !material.key ||
        SSL_CTX_use_certificate(ctx, material.cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx, material.key.get()) != 1 || SSL_CTX_check_private_key(ctx) != 1)
        return fail("the TLS context was refused");
    impl_->tls = std::move(context);
    return {};
}

Result<std::uint16_t> ApiTransport::bind(const SocketAddress& address) {
    beast::error_code ec;
    const auto ip = asio::ip::make_address(address.ip, ec);
    if (ec) return fail(ec.message());
    const tcp::endpoint endpoint(ip, address.port);
    auto& acceptor = impl_->acceptor;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec && endpoint.protocol() == tcp::v6()) acceptor.set_option(asio::ip::v6_only(false), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(static_cast<int>(std::max<std::size_t>(1, impl_->options.listen_backlog)), ec);
    if (ec) {
        beast::error_code ignored;
        acceptor.close(ignored);
        return fail(ec.message());
    }
    const auto bound = acceptor.local_endpoint(ec);
    if (ec) return fail(ec.message());
    return bound.port();
}

bool ApiTransport::run() {
    Impl& impl = *impl_;
    if (!impl.acceptor.is_open()) return false;
    bool accepting = true;
    asio::co_spawn(impl.io, impl.accept_loop(), [&](std::exception_ptr) {
        accepting = false;
        impl.io.stop();
    });
    const auto work = asio::make_work_guard(impl.io);
    std::vector<std::jthread> extra;
    for (std::size_t i = 1; i < std::max<std::size_t>(1, impl.options.io_threads); ++i)
        extra.emplace_back([&impl] { impl.io.run(); });
    impl.io.run();
    impl.io.stop();
    extra.clear();
    return impl.stopping.load() || accepting;
}

void ApiTransport::stop() {
    impl_->stopping.store(true);
    impl_->io.stop();
}

std::size_t ApiTransport::connection_cap() const { return impl_->cap; }

}  // namespace ovt::api
