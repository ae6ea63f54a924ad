#pragma once

// A loopback HTTP(S) server for tests.
//
//   ovt::fakes::FakeHttpServer fake;                        // http://127.0.0.1:<free port>
//   fake.on("GET", "/v2/droplets", Reply::json({{"droplets", nlohmann::json::array()}}));
//   fake.on("POST", "/token", [](const RecordedRequest& r) {
//       return Reply::json({{"access_token", r.param("scope").value_or("")}});
//   });
//   ... point the code under test at fake.base_url() ...
//   ASSERT_TRUE(fake.wait_for_requests(1));
//   EXPECT_EQ(fake.last_request()->header("Authorization"), "Bearer t");
//
// - Serves on a thread of its own; stops (and joins) when dropped or on stop().
// - Replies are chosen by method and path (the path as sent, percent-encoding
//   kept, without the query); HEAD uses the GET entry. Unscripted requests get
//   the fallback reply (404 {"error":"no reply scripted"} unless changed).
// - A Range request to a 200 reply gets 206 with the requested part.
// - Every request is recorded, thread-safely, before it is answered.
// - Reply::delay holds the answer for a while, Reply::never_answer until the
//   server stops (both end at once when it stops; never longer than 60 s).
// - FakeOptions{.https = true} serves HTTPS with a self-signed certificate for
//   127.0.0.1 and localhost made at start; ca_file() is its PEM file, for a
//   client's CA override.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace ovt::testing {
class TempDir;
}

namespace ovt::fakes {

struct RecordedRequest {
    std::string method;
    std::string path;          // as sent, percent-encoding kept, without the query
    std::string decoded_path;  // percent-decoded
    std::string query;         // raw text after "?", empty when none
    std::multimap<std::string, std::string> params;  // decoded query parameters
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string remote_addr;

    // First value, names compared without ASCII case.
    std::optional<std::string> header(std::string_view name) const;
    std::optional<std::string> param(std::string_view name) const;
};

struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};
    bool never_answer = false;

    static Reply json(const nlohmann::json& body, int status = 200);
    static Reply text(std::string body, int status = 200, std::string content_type = "text/plain");
    static Reply redirect(std::string location, int status = 302);
    static Reply hang() {
        Reply r;
        r.never_answer = true;
        return r;
    }
};

using Handler = std::function<Reply(const RecordedRequest&)>;

struct FakeOptions {
    bool https = false;
    // Subject of the self-signed certificate (two trust anchors need different ones).
    std::string common_name = "127.0.0.1";
};

class FakeHttpServer {
public:
    explicit FakeHttpServer(FakeOptions options = {});  // throws std::runtime_error when it cannot start
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    // Scripts the reply of one method and path, replacing an earlier one.
    void on(std::string method, std::string path, Reply reply);
    void on(std::string method, std::string path, Handler handler);
    void set_fallback(Reply reply);

    int port() const { return port_; }
    std::string base_url() const;                          // "http://127.0.0.1:<port>" (https with FakeOptions::https)
    std::string url(std::string_view path_and_query) const;  // base_url() + path_and_query

    std::vector<RecordedRequest> requests() const;
    std::optional<RecordedRequest> last_request() const;
    std::size_t request_count() const;
    // Waits until at least `count` requests arrived; false when the time ran out.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    void clear_requests();

    // PEM file of the server certificate (HTTPS only; empty path otherwise).
    const std::filesystem::path& ca_file() const { return ca_file_; }

    void stop();

private:
    void handle(const RecordedRequest& request, Reply& reply);
    void hold(const Reply& reply);

    FakeOptions options_;
    std::unique_ptr<testing::TempDir> dir_;
    std::filesystem::path ca_file_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    std::map<std::pair<std::string, std::string>, Handler> routes_;
    Reply fallback_;
    std::vector<RecordedRequest> requests_;
};

}  // namespace ovt::fakes
