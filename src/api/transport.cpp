// <utility> first: the coroutine support of this Asio uses std::exchange
// without including it.
#include <utility>

#include "api/transport.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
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

// An answer as it goes on the wire, and how much of it is written.
struct Outgoing {
    std::string head;
    std::string body;
    std::size_t sent = 0;
    bool keep = false;  // the connection stays open after it

    std::size_t size() const { return head.size() + body.size(); }
    std::array<asio::const_buffer, 2> rest() const {
        if (sent >= head.size()) return {asio::const_buffer(), asio::buffer(body) + (sent - head.size())};
        return {asio::buffer(head) + sent, asio::buffer(body)};
    }
};

// The bytes Beast writes for the answer: the status line, the router's
// headers in order (values without surrounding blanks), Content-Length unless
// the status has no body, and Connection as `keep` asks of this HTTP version.
// The transport alone writes the framing headers. HEAD gets the head alone.
Outgoing frame_answer(ApiResponse& answer, unsigned version, bool head_only, bool keep) {
    const bool v10 = version == 10;
    const auto status = static_cast<unsigned>(answer.status);
    if (status < 100 || status > 999) throw std::invalid_argument("invalid status-code");
    const bool bodiless = status < 200 || status == 204 || status == 304;
    Outgoing out;
    out.keep = keep;
    std::string& head = out.head;
    head.reserve(256);
    fmt::format_to(std::back_inserter(head), "HTTP/1.{} {} {}\r\n", v10 ? 0 : 1, status,
                   std::string_view(http::obsolete_reason(static_cast<http::status>(status))));
    for (const auto& [name, value] : answer.headers) {
        if (text::iequals_ascii(name, "Content-Length") || text::iequals_ascii(name, "Connection")) continue;
        head += name;
        head += ": ";
        head += trim_ows(value);
        head += "\r\n";
    }
    if (!bodiless) fmt::format_to(std::back_inserter(head), "Content-Length: {}\r\n", answer.body.size());
    if (v10 && keep) head += "Connection: keep-alive\r\n";
    if (!v10 && !keep) head += "Connection: close\r\n";
    head += "\r\n";
    if (!head_only && !bodiless) out.body = std::move(answer.body);
    return out;
}

// Writes what the socket takes at once (it is in non-blocking mode).
void send_now(tcp::socket& socket, Outgoing& out) {
    beast::error_code ec;
    while (out.sent < out.size() && !ec) out.sent += socket.write_some(out.rest(), ec);
}

using Clock = std::chrono::steady_clock;

// The deadline of a connection's current step (the head, a body, a write,
// the wait for the next request, the close), kept without a timer operation
// per step: one timer per connection wakes at least every `period` (the
// shortest step but the close) and closes the socket once the deadline has
// passed. Any other step ends no earlier than the timer is due, so the timer
// is set back only for the close. Used on the connection's strand.
class Deadline : public std::enable_shared_from_this<Deadline> {
public:
    Deadline(tcp::socket& socket, Clock::duration period)
        : socket_(&socket), timer_(socket.get_executor()), period_(period) {}

    // Watches the socket; the first step ends within `limit`.
    void start(Clock::duration limit) {
        due_ = Clock::now() + limit;
        timer_.expires_at(std::min(due_, Clock::now() + period_));
        wait();
    }
    void expires_after(Clock::duration limit) {
        due_ = Clock::now() + limit;
        if (due_ < timer_.expiry()) {
            timer_.expires_at(due_);
            wait();
        }
    }
    // A step without a deadline (the router answering).
    void clear() { due_ = Clock::time_point::max(); }
    // The connection has ended: the socket is not touched again.
    void stop() {
        socket_ = nullptr;
        timer_.cancel();
    }

private:
    void wait() {
        timer_.async_wait([self = shared_from_this()](const beast::error_code& ec) { self->on_timer(ec); });
    }
    void on_timer(const beast::error_code& ec) {
        if (ec || !socket_) return;  // set anew, or stopped
        const auto now = Clock::now();
        if (now >= due_) {
            beast::error_code ignored;
            socket_->close(ignored);
            socket_ = nullptr;
            return;
        }
        timer_.expires_at(std::min(due_, now + period_));
        wait();
    }

    tcp::socket* socket_;
    asio::steady_timer timer_;
    Clock::duration period_;
    Clock::time_point due_ = Clock::time_point::max();
};

// A socket's deadline for the life of this object.
class Watch {
public:
    Watch(tcp::socket& socket, Clock::duration period, Clock::duration first)
        : deadline_(std::make_shared<Deadline>(socket, period)) {
        deadline_->start(first);
    }
    ~Watch() { deadline_->stop(); }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    Deadline& operator*() const { return *deadline_; }

private:
    std::shared_ptr<Deadline> deadline_;
};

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

std::string wire_answer(ApiResponse answer, unsigned version, bool head_only, bool keep) {
    const Outgoing out = frame_answer(answer, version, head_only, keep);
    return out.head + out.body;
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
    // Started when the first handler that may block arrives.
    std::once_flag workers_started;
    std::optional<asio::thread_pool> workers;

    Impl(const Router& r, const ApiServerOptions& o)
        : router(r), options(o), io(static_cast<int>(std::max<std::size_t>(1, o.io_threads))) {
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
        if (workers) workers->join();
    }

    asio::thread_pool& worker_pool() {
        std::call_once(workers_started, [this] { workers.emplace(std::max<std::size_t>(1, options.worker_threads)); });
        return *workers;
    }

    std::size_t header_limit() const { return options.max_header_bytes + kRequestLineAllowance; }
    // How often a connection's deadline is looked at: no step but the close is shorter.
    Clock::duration deadline_period() const {
        const auto shortest =
            std::min({options.head_timeout, options.body_timeout, options.write_timeout, options.keep_alive_timeout});
        return std::max<Clock::duration>(shortest, std::chrono::milliseconds(1));
    }

    awaitable<void> accept_loop();
    awaitable<void> connection(tcp::socket socket, bool refuse);
    template <class Stream>
    awaitable<void> serve(Stream& stream, Deadline& deadline, const std::string& peer_ip);
    // Parses the request head from what the buffer holds, reading only when
    // it needs more. (Beast's read hands a head it finds already buffered
    // over through the executor's queue, one more round per request.) The
    // errors are those of Beast's read.
    template <class Stream>
    awaitable<beast::error_code> read_head(Stream& stream, beast::flat_buffer& buffer,
                                           http::request_parser<http::empty_body>& head);
    // The router's answer, framed; `keep` as asked unless the server is stopping.
    Outgoing answer_request(const ApiRequest& request, unsigned version, bool head_only, bool keep) const;
    // The same on a worker, which also writes what a plain socket takes at
    // once: the connection waits for the answer and touches the socket only
    // after it (its deadline is clear meanwhile).
    awaitable<Outgoing> answer_on_worker(const ApiRequest& request, unsigned version, bool head_only, bool keep,
                                         tcp::socket* plain) const;
    template <class Stream>
    awaitable<bool> send(Stream& stream, Outgoing& out);
    template <class Stream>
    awaitable<void> refuse_and_close(Stream& stream, Deadline& deadline, int status, std::string_view text,
                                     unsigned version);
    template <class Stream>
    awaitable<void> close_gracefully(Stream& stream, Deadline& deadline);
};

namespace {

// One request through the router.
ApiResponse route_request(const Router& router, const ApiRequest& request) {
    try {
        return router.handle(request);
    } catch (const std::exception& e) {
        log::log_startup_event(fmt::format("local api request failed: {}", e.what()));
    } catch (...) {
        log::log_startup_event("local api request failed");
    }
    return transport_refusal(500, "Internal Server Error");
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
    // Answers are written at once as far as the socket takes them.
    socket.non_blocking(true, ec);
    const auto peer = socket.remote_endpoint(ec);
    if (ec) co_return;
    const std::string peer_ip = peer.address().to_string();

    try {
        if (!tls) {
            const Watch watch(socket, deadline_period(), options.head_timeout);
            if (refuse) co_await refuse_and_close(socket, *watch, 503, kTooManyConnections, 11);
            else co_await serve(socket, *watch, peer_ip);
            co_return;
        }
        beast::ssl_stream<tcp::socket> secure(std::move(socket), *tls);
        const Watch watch(beast::get_lowest_layer(secure), deadline_period(), options.head_timeout);
        co_await secure.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(use_awaitable, ec));
        if (ec) co_return;
        if (refuse) co_await refuse_and_close(secure, *watch, 503, kTooManyConnections, 11);
        else co_await serve(secure, *watch, peer_ip);
    } catch (const std::exception& e) {
        log::log_startup_event(fmt::format("local api connection failed: {}", e.what()));
    }
}

template <class Stream>
awaitable<void> ApiTransport::Impl::serve(Stream& stream, Deadline& deadline, const std::string& peer_ip) {
    beast::flat_buffer buffer(header_limit() + kFirstRead);
    for (std::size_t served = 0;; ++served) {
        beast::error_code ec;
        if (buffer.size() == 0) {
            // Idle between requests: a connection may wait this long for its
            // next request's first byte (the first request is under the head
            // deadline from the accept).
            if (served > 0) deadline.expires_after(options.keep_alive_timeout);
            const std::size_t n =
                co_await stream.async_read_some(buffer.prepare(kFirstRead), asio::redirect_error(use_awaitable, ec));
            if (ec) co_return;
            buffer.commit(n);
        }
        if (served > 0) deadline.expires_after(options.head_timeout);

        http::request_parser<http::empty_body> head;
        head.header_limit(static_cast<std::uint32_t>(header_limit()));
        // The declared length is judged below, after the head.
        head.body_limit(std::numeric_limits<std::uint64_t>::max());
        ec = co_await read_head(stream, buffer, head);
        if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
            co_await refuse_and_close(stream, deadline, 431, "Request header fields too large", 11);
            co_return;
        }
        // A passed deadline closes the socket: the read ends aborted.
        if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
            ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor ||
            ec == http::error::partial_message)
            co_return;
        if (ec) {
            co_await refuse_and_close(stream, deadline, 400, "Bad Request", 11);
            co_return;
        }

        const auto& message = head.get();
        const unsigned version = message.version();
        if (header_bytes(message) > options.max_header_bytes) {
            co_await refuse_and_close(stream, deadline, 431, "Request header fields too large", version);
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
                    deadline.expires_after(options.write_timeout);
                    co_await http::async_write(stream, go_on, asio::redirect_error(use_awaitable, ec));
                    if (ec) co_return;
                }
                http::request_parser<http::string_body> full(std::move(head));
                full.body_limit(kTransportBodyLimit);
                deadline.expires_after(options.body_timeout);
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

        // A brief answer (the health probe, reads of the state and the
        // store, the router's own refusals) is built here, without two thread
        // hand-overs; it comes even while every worker is busy. The rest may
        // block, so it runs on a worker.
        const bool here = router.answers_briefly(request);
        const bool keep_asked = keep_alive && !unread && served + 1 < options.keep_alive_max_requests;
        tcp::socket* plain = nullptr;
        if constexpr (std::is_same_v<Stream, tcp::socket>) plain = &stream;
        Outgoing out;
        deadline.clear();
        if (here) {
            out = answer_request(request, version, head_only, keep_asked);
        } else {
            asio::thread_pool& pool = worker_pool();
            out = co_await asio::co_spawn(pool, answer_on_worker(request, version, head_only, keep_asked, plain),
                                          use_awaitable);
        }
        deadline.expires_after(options.write_timeout);
        const bool written = co_await send(stream, out);
        if (!written) co_return;
        if (!out.keep) {
            co_await close_gracefully(stream, deadline);
            co_return;
        }
        // An idle connection keeps no large buffer.
        if (buffer.size() == 0 && buffer.capacity() > 4 * kFirstRead) buffer.shrink_to_fit();
    }
}

template <class Stream>
awaitable<beast::error_code> ApiTransport::Impl::read_head(Stream& stream, beast::flat_buffer& buffer,
                                                           http::request_parser<http::empty_body>& head) {
    beast::error_code ec;
    for (;;) {
        if (buffer.size() > 0) {
            buffer.consume(head.put(buffer.data(), ec));
            if (ec != http::error::need_more) co_return ec;
            ec = {};
        }
        if (buffer.size() >= buffer.max_size()) co_return http::error::buffer_overflow;
        const std::size_t room = std::min(kFirstRead, buffer.max_size() - buffer.size());
        const std::size_t n =
            co_await stream.async_read_some(buffer.prepare(room), asio::redirect_error(use_awaitable, ec));
        if (ec == asio::error::eof) co_return head.got_some() ? http::error::partial_message : http::error::end_of_stream;
        if (ec) co_return ec;
        buffer.commit(n);
    }
}

Outgoing ApiTransport::Impl::answer_request(const ApiRequest& request, unsigned version, bool head_only,
                                            bool keep) const {
    ApiResponse answer = route_request(router, request);
    if (answer.status < 100 || answer.status > 999) {
        log::log_startup_event(fmt::format("local api answer with an invalid status {}", answer.status));
        answer = transport_refusal(500, "Internal Server Error");
    }
    return frame_answer(answer, version, head_only, keep && !stopping.load());
}

awaitable<Outgoing> ApiTransport::Impl::answer_on_worker(const ApiRequest& request, unsigned version, bool head_only,
                                                         bool keep, tcp::socket* plain) const {
    Outgoing out = answer_request(request, version, head_only, keep);
    if (plain) send_now(*plain, out);
    co_return out;
}

template <class Stream>
awaitable<bool> ApiTransport::Impl::send(Stream& stream, Outgoing& out) {
    if constexpr (std::is_same_v<Stream, tcp::socket>) send_now(stream, out);
    if (out.sent == out.size()) co_return true;
    const auto rest = out.rest();
    beast::error_code ec;
    co_await asio::async_write(stream, rest, asio::redirect_error(use_awaitable, ec));
    co_return !ec;
}

template <class Stream>
awaitable<void> ApiTransport::Impl::refuse_and_close(Stream& stream, Deadline& deadline, int status,
                                                     std::string_view text, unsigned version) {
    ApiResponse answer = transport_refusal(status, std::string(text));
    Outgoing out = frame_answer(answer, version, false, false);
    deadline.expires_after(options.write_timeout);
    const bool written = co_await send(stream, out);
    if (written) co_await close_gracefully(stream, deadline);
}

template <class Stream>
awaitable<void> ApiTransport::Impl::close_gracefully(Stream& stream, Deadline& deadline) {
    auto& tcp_layer = beast::get_lowest_layer(stream);
    deadline.expires_after(options.linger_timeout);
    beast::error_code ec;
    if constexpr (std::is_same_v<Stream, tcp::socket>) {
        // Closing with unread bytes would reset the connection and could
        // take the answer with it: end our side, then drop what still comes.
        tcp_layer.shutdown(tcp::socket::shutdown_send, ec);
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
    tcp_layer.close(ec);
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
