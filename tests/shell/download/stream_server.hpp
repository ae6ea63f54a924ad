#pragma once

// A loopback HTTP server whose replies are streamed piece by piece and can
// go silent or break off mid-body: the stalls, cancels and broken transfers
// of the installer download.
//
//   StreamServer server;
//   server.on("/app.dmg", {.body = bytes, .hold_after = 5 << 20});  // 5 MiB, then silence
//   ... download server.url("/app.dmg") ...

#include <condition_variable>
#include <cstddef>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace ovt::testing {

struct StreamScript {
    int status = 200;
    std::string body;
    bool with_length = true;  // Content-Length (GET and HEAD), else chunked without a size
    std::size_t piece = 64 * 1024;
    // After this many bytes the reply says nothing more until the server stops.
    std::size_t hold_after = std::numeric_limits<std::size_t>::max();
    // After this many bytes the connection is dropped (a broken body).
    std::size_t close_after = std::numeric_limits<std::size_t>::max();
};

class StreamServer {
public:
    StreamServer();  // throws std::runtime_error when it cannot start
    ~StreamServer();
    StreamServer(const StreamServer&) = delete;
    StreamServer& operator=(const StreamServer&) = delete;

    void on(const std::string& path, StreamScript script);
    std::string url(const std::string& path) const;  // http://127.0.0.1:<port><path>
    std::size_t get_count(const std::string& path) const;

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::map<std::string, StreamScript> scripts_;
    std::map<std::string, std::size_t> gets_;
};

}  // namespace ovt::testing
