#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "api/cert.hpp"
#include "api/router.hpp"
#include "api/server.hpp"
#include "util/result.hpp"

// HTTP/1.1 serving of the router, plain or over TLS: sockets and brief
// handlers on a few I/O threads, handlers that may block on the worker
// threads, every request through the router.
namespace ovt::api {

// The body limit as the transport holds it: a larger body is never read.
inline constexpr std::size_t kTransportBodyLimit = kApiBodyLimit;

class ApiTransport {
public:
    // `router` must outlive the transport.
    ApiTransport(const Router& router, const ApiServerOptions& options);
    ~ApiTransport();
    ApiTransport(const ApiTransport&) = delete;
    ApiTransport& operator=(const ApiTransport&) = delete;

    // Serves TLS with this certificate and key; fails when OpenSSL refuses them.
    Status use_tls(const TlsMaterial& material);
    // Binds (SO_REUSEADDR) and listens; the error is the system's reason.
    Result<std::uint16_t> bind(const SocketAddress& address);
    // Serves until stop(); false when serving ended otherwise.
    bool run();
    // Thread-safe; run() returns soon after.
    void stop();

    // Connections served at once after the open-file limit was applied.
    std::size_t connection_cap() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Answers of the transport itself (a head it cannot take, no room for one
// more connection): plain text, with the cross-origin headers of the router.
ApiResponse transport_refusal(int status, std::string text);

// The bytes the transport writes for an answer to a request of this HTTP
// version (10 or 11): the head as Beast frames it, then the body unless HEAD
// asked or the status has none. The connection stays open after it when
// `keep` holds.
std::string wire_answer(ApiResponse answer, unsigned version, bool head_only, bool keep);

// The path and query of a request target: an absolute-form target
// ("http://host:port/status?x") without its scheme and authority.
std::string origin_form_target(std::string_view target);

}  // namespace ovt::api
