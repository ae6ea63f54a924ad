/*
 * Runs a loopback HTTP server on a port the system picks. The constructor binds and listens before
 * any thread starts, spawns one accept coroutine, then starts io_threads threads that all run the
 * same io_context. Each accepted socket gets a strand of its own and a serve coroutine on it, so
 * one connection's steps never overlap while different connections run in parallel. Every request
 * is answered with the JSON given at construction. The destructor stops the context and joins the
 * threads, so json_ outlives every coroutine that reads it.
 */
#pragma once

// The smallest Beast server that answers like GET /status: the same I/O
// threads as the local API (one strand per connection), no router, no worker
// hop, every request answered at once with the same JSON bytes. The yardstick
// of the local API's transport in api_wrk.
//
// <utility> first: the coroutine support of this Asio uses std::exchange
// without including it.
#include <utility>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace ovt::bench {

class MinimalBeastServer {
public:
    MinimalBeastServer(std::string json, std::size_t io_threads) : json_(std::move(json)) {
        namespace asio = boost::asio;
        // Port 0 lets the system choose a free port; port_ reads it back after the bind, and
        // port() is how callers learn it.
        const asio::ip::tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
        acceptor_.open(at.protocol());
        acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true));
        acceptor_.bind(at);
        acceptor_.listen(4096);
        port_ = acceptor_.local_endpoint().port();
        asio::co_spawn(io_, accept(), asio::detached);
        // With zero io_threads nothing runs the context, so no connection is ever accepted.
        for (std::size_t i = 0; i < io_threads; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    ~MinimalBeastServer() {
        // stop() makes every run() return even while the accept loop is still waiting, which lets
        // the joins below finish.
        io_.stop();
        for (auto& t : threads_) t.join();
    }
    MinimalBeastServer(const MinimalBeastServer&) = delete;
    MinimalBeastServer& operator=(const MinimalBeastServer&) = delete;

    std::uint16_t port() const { return port_; }

private:
    boost::asio::awaitable<void> accept() {
        namespace asio = boost::asio;
        for (;;) {
            // The new strand becomes the socket's executor and serve is spawned on it below, so
            // all of one connection's reads and writes run in order on that strand.
            asio::ip::tcp::socket socket(asio::make_strand(io_));
            boost::beast::error_code ec;
            co_await acceptor_.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
            // Any accept error ends the accept loop for good; no further connections are taken
            // after it.
            if (ec) co_return;
            socket.set_option(asio::ip::tcp::no_delay(true), ec);
            auto executor = socket.get_executor();
            asio::co_spawn(executor, serve(std::move(socket)), asio::detached);
        }
    }

    boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket) {
        namespace asio = boost::asio;
        namespace http = boost::beast::http;
        boost::beast::tcp_stream stream(std::move(socket));
        boost::beast::flat_buffer buffer;
        for (;;) {
            http::request<http::empty_body> request;
            boost::beast::error_code ec;
            // The buffer is kept across requests, so bytes read past the end of one request begin
            // the next one.
            co_await http::async_read(stream, buffer, request, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            http::response<http::string_body> response(http::status::ok, request.version());
            response.set(http::field::content_type, "application/json");
            response.body() = json_;
            response.content_length(json_.size());
            // The connection stays open only if the request asked for it, and the loop ends after
            // the write when it did not.
            response.keep_alive(request.keep_alive());
            co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, ec));
            if (ec || !request.keep_alive()) co_return;
        }
    }

    std::string json_;
    boost::asio::io_context io_;
    // Declared after io_ because it is built from it; members are constructed in declaration
    // order.
    boost::asio::ip::tcp::acceptor acceptor_{io_};
    std::uint16_t port_ = 0;
    std::vector<std::thread> threads_;
};

}  // namespace ovt::bench
