/*
 * Implements the loopback streaming server. The constructor installs one GET handler that looks up
 * the script for the request path, counts GETs, and streams the script's body through a content
 * provider. It then binds a loopback port and runs the accept loop on its own thread. on and
 * get_count share scripts_ and gets_ with the handler under mutex_. The destructor sets stopping_
 * and wakes any provider held silent before it stops the server, so the listener thread can finish
 * and be joined.
 */
#include "stream_server.hpp"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace ovt::testing {

StreamServer::StreamServer() : server_(std::make_unique<httplib::Server>()) {
    server_->Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
        StreamScript script;
        {
            std::lock_guard lock(mutex_);
            const auto it = scripts_.find(req.path);
            if (it == scripts_.end()) {
                res.status = 404;
                return;
            }
            // The script is copied under the lock, so a later call to on for the same path does
            // not change a reply already being streamed.
            script = it->second;
            // Only requests whose method is GET are counted. Other methods that reach this handler
            // stream the same way but are not counted.
            if (req.method == "GET") ++gets_[req.path];
        }
        res.status = script.status;
        // The script is shared because the provider runs after the handler has returned, possibly
        // several times for one reply.
        auto shared = std::make_shared<StreamScript>(std::move(script));
        // Writes the body from `offset` on, piece by piece, honouring hold and close.
        auto provide = [this, shared](std::size_t offset, httplib::DataSink& sink) {
            const StreamScript& s = *shared;
            // hold_after is checked first. Once the offset reaches it, the provider waits up to 60
            // s for stopping_, then returns false to end the reply without sending more bytes.
            if (offset >= s.hold_after) {
                std::unique_lock lock(mutex_);
                stopped_.wait_for(lock, std::chrono::seconds(60), [this] { return stopping_; });
                return false;
            }
            if (offset >= s.close_after) return false;
            // When the whole body has been sent, done() ends the reply. For example, a 4 MiB body
            // with hold_after at 1 MiB has a limit of 1 MiB, and the hold branch above stops it
            // there.
            const std::size_t limit = std::min({s.body.size(), s.hold_after, s.close_after});
            if (offset >= limit) {
                if (limit == s.body.size()) sink.done();
                return true;
            }
            // At most piece bytes per call. With the default 64 KiB piece, a 150 000-byte body
            // goes out in three writes.
            const std::size_t n = std::min(s.piece, limit - offset);
            return sink.write(s.body.data() + offset, n);
        };
        // With a length, the body size is announced up front. Otherwise the reply is chunked and
        // sent with no size.
        if (shared->with_length) {
            res.set_content_provider(shared->body.size(), "application/octet-stream",
                                     [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         return provide(offset, sink);
                                     });
        } else {
            res.set_chunked_content_provider("application/octet-stream",
                                             [provide](std::size_t offset, httplib::DataSink& sink) {
                                                 return provide(offset, sink);
                                             });
        }
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    // A port of 0 or less means binding failed.
    if (port_ <= 0) throw std::runtime_error("stream server: cannot bind a loopback port");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only takes effect once the accept loop runs.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits at most ten seconds. On timeout, the server is stopped and its thread joined before
    // throwing, so no thread is left running.
    while (!server_->is_running()) {
        if (std::chrono::steady_clock::now() > limit) {
            server_->stop();
            thread_.join();
            throw std::runtime_error("stream server: cannot listen");
        }
        std::this_thread::yield();
    }
}

StreamServer::~StreamServer() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock that held providers wait with, so none of them misses the change
        // before notify_all.
        stopping_ = true;
    }
    stopped_.notify_all();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

void StreamServer::on(const std::string& path, StreamScript script) {
    std::lock_guard lock(mutex_);
    scripts_[path] = std::move(script);
}

std::string StreamServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::size_t StreamServer::get_count(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto it = gets_.find(path);
    return it == gets_.end() ? 0 : it->second;
}

}  // namespace ovt::testing
