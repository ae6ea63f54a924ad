#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/record.hpp"
#include "net/proxy_config.hpp"
#include "net/url.hpp"
#include "util/result.hpp"

// The one HTTP client of the program, on libcurl.
//
//   net::HttpClient client;                       // proxy from the environment copy
//   auto reply = client.get(base + "/v2/droplets").bearer_auth(token).send();
//   if (!reply) return fail(reply.error());       // transport failure, one sentence
//   auto doc = reply->json();                     // "error decoding response body: ..."
//
// Every call uses a handle of its own; a client is cheap to copy and may be
// shared between threads. HTTPS trusts the system store plus SSL_CERT_FILE
// and SSL_CERT_DIR of the environment copy as they were when the client was
// built. Redirects are followed by the client itself, and
// sensitive headers (marked so, plus Authorization, Proxy-Authorization and
// Cookie) and an explicit Host are dropped when a redirect leaves the origin
// (scheme, host and port). Values of sensitive
// headers, query strings and URL user information never appear in an error
// text or a log line.
namespace ovt::net {

enum class Method { Get, Post, Put, Patch, Head, Delete };
std::string_view method_name(Method method);

struct Header {
    std::string name;
    std::string value;
    bool sensitive = false;
};

inline constexpr std::chrono::milliseconds kDefaultConnectTimeout{30'000};
inline constexpr std::chrono::milliseconds kDefaultTimeout{300'000};

struct ClientOptions {
    ProxySetting proxy;                                         // default: the environment copy
    std::optional<std::chrono::milliseconds> connect_timeout;  // default kDefaultConnectTimeout
    std::optional<std::chrono::milliseconds> timeout;          // whole call, redirects included; default kDefaultTimeout
    std::optional<std::filesystem::path> ca_file;              // trust these certificates in place of the system store (tests)
    std::size_t max_body_bytes = 0;                            // 0: no cap
    bool follow_redirects = true;
    int max_redirects = 10;
    std::string user_agent = "orvanta-hub";
};

struct Response {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // of the final reply, in arrival order
    std::string body;
    std::string url;  // final URL, after redirects
    bool stopped = false;  // a stream callback ended the call early (not an error)

    bool ok() const { return status >= 200 && status <= 299; }
    // First value of the header, names compared without ASCII case.
    std::optional<std::string> header(std::string_view name) const;
    std::vector<std::string> header_values(std::string_view name) const;
    // The body as one JSON document (the strict reader of json/); failure:
    // "error decoding response body: <reader message>".
    Result<nlohmann::json> json() const;
    // The body as a typed record of json/record.hpp, failing the same way.
    template <class T>
    Result<T> read() const;
    // Fails for 400 to 599: "HTTP status client error (404 Not Found) for url (<url without query>)".
    Status error_for_status() const;
};

// "404 Not Found": the status code and its standard reason phrase (the code
// alone when it has none).
std::string status_text(int status);

// Streaming: the final reply's body goes to these callbacks piece by piece
// instead of into Response::body (no body cap applies). A callback that
// returns false stops the call; send() then answers the reply as far as it
// came, with `stopped` set, and logs nothing. Callbacks run on the calling
// thread, inside send().
struct BodyStream {
    std::function<bool(const Response& head)> on_head;     // once the final reply's headers are in (body empty)
    std::function<bool(std::string_view chunk)> on_chunk;  // each piece of its body, in order
    std::function<bool()> on_tick;                          // at least every 50 ms while the call runs
};

// "error decoding response body: " + the reader's message, for typed readers.
std::string decode_error(std::string_view reader_message);

template <class T>
Result<T> Response::read() const {
    auto record = json::read_text<T>(body);
    if (!record) return fail(decode_error(record.error()));
    return record;
}

namespace detail {
struct ClientState;
}

class Request {
public:
    Request(Method method, std::string url);

    Request& header(std::string name, std::string value);
    Request& sensitive_header(std::string name, std::string value);
    Request& bearer_auth(std::string_view token);
    Request& basic_auth(std::string_view user, std::string_view password);
    Request& query(const url::QueryPairs& pairs);  // appended to the URL, values encoded
    Request& json(const nlohmann::json& body);     // Content-Type: application/json
    Request& form(const url::QueryPairs& fields);  // Content-Type: application/x-www-form-urlencoded
    Request& body(std::string data, std::string content_type = {});
    Request& range(std::uint64_t first, std::optional<std::uint64_t> last = std::nullopt);  // "bytes=first-last"
    Request& timeout(std::chrono::milliseconds total);
    Request& connect_timeout(std::chrono::milliseconds connect);
    Request& max_body_bytes(std::size_t cap);
    // Checked while the call runs; once true the call stops and fails with
    // "... request canceled". The flag must outlive the call.
    Request& cancel_flag(const std::atomic<bool>* flag);
    Request& stream(BodyStream callbacks);
    // The address itself is a credential (a token in its path, a webhook
    // address): error texts and log lines show its scheme and host only.
    Request& private_url();

    // Sends with the client that made the request (HttpClient::get and the like).
    Result<Response> send() const;

    Method method() const { return method_; }
    const std::string& url() const { return url_; }
    const std::vector<Header>& headers() const { return headers_; }

private:
    friend class HttpClient;

    std::shared_ptr<const detail::ClientState> client_;
    Method method_;
    std::string url_;
    std::vector<Header> headers_;
    std::optional<std::string> body_;
    std::string content_type_;
    std::optional<std::chrono::milliseconds> timeout_;
    std::optional<std::chrono::milliseconds> connect_timeout_;
    std::optional<std::size_t> max_body_bytes_;
    const std::atomic<bool>* cancel_ = nullptr;
    std::shared_ptr<const BodyStream> stream_;
    bool private_url_ = false;
};

class HttpClient {
public:
    // Never fails; a configuration that cannot work (an unusable proxy
    // address) makes every call fail with the reason.
    explicit HttpClient(ClientOptions options = {});
    // The same, but the unusable configuration is the error here.
    static Result<HttpClient> build(ClientOptions options);

    Request request(Method method, std::string url) const;
    Request get(std::string url) const { return request(Method::Get, std::move(url)); }
    Request post(std::string url) const { return request(Method::Post, std::move(url)); }
    Request put(std::string url) const { return request(Method::Put, std::move(url)); }
    Request patch(std::string url) const { return request(Method::Patch, std::move(url)); }
    Request head(std::string url) const { return request(Method::Head, std::move(url)); }
    Request del(std::string url) const { return request(Method::Delete, std::move(url)); }

    // Transport failures: "error sending request for url (<url>): <cause>".
    Result<Response> send(const Request& request) const;

    // The proxies this client was built with.
    const ProxyRoute& proxy_route() const;

private:
    friend class Request;
    explicit HttpClient(std::shared_ptr<const detail::ClientState> state);

    std::shared_ptr<const detail::ClientState> state_;
};

}  // namespace ovt::net
