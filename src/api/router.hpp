#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/error.hpp"
#include "api/http.hpp"
#include "api/state.hpp"
#include "model/wire/body_reader.hpp"
#include "model/wire/queries.hpp"

namespace ovt::api {

enum class Method { Get, Post, Patch, Delete };

// How long a route's handler may hold the thread that runs it.
enum class RouteCost {
    MayBlock,  // outbound calls, child processes, long computations
    Brief,     // reads of the state and the store
};

std::string_view method_name(Method method);

// The most any body reader of the local API keeps in memory.
inline constexpr std::size_t kApiBodyLimit = wire::kBodyLimit;

// What a handler reads from its request: its own copy of the state, the
// path parameters, the query record and the body record.
class RouteContext {
public:
    RouteContext(LocalApiState state, const ApiRequest& request,
                 std::vector<std::pair<std::string, std::string>> params);

    const LocalApiState& state() const { return state_; }
    const ApiRequest& request() const { return request_; }

    // A text parameter, percent-decoded (the router refuses a parameter that
    // is not UTF-8 once decoded with 400 "Invalid URL: {}").
    std::expected<std::string, ApiResponse> path_param(std::string_view name) const;
    // A parameter read as a signed 64-bit integer; 400 "Invalid URL: {}" otherwise.
    std::expected<std::int64_t, ApiResponse> path_param_i64(std::string_view name) const;

    // The query string read into Q, or the plain-text 400 refusal.
    template <class Q>
    std::expected<Q, ApiResponse> query() const {
        auto q = wire::read_query<Q>(request_.query());
        if (!q) return std::unexpected(plain_text_response(q.error().status, std::move(q.error().text)));
        return std::move(*q);
    }

    // A required JSON body read into R, or the plain-text refusal
    // (415, 413, 400 or 422).
    template <class R>
    std::expected<R, ApiResponse> json_body() {
        auto r = wire::read_json_body<R>(request_.header("Content-Type"), body_view());
        if (!r) return std::unexpected(plain_text_response(r.error().status, std::move(r.error().text)));
        return std::move(*r);
    }

    // An optional JSON body: anything unreadable counts as a record with
    // every member absent.
    template <class R>
    std::expected<R, ApiResponse> optional_json_body() {
        auto r = wire::read_optional_json_body<R>(request_.header("Content-Type"), body_view());
        if (!r) return std::unexpected(plain_text_response(r.error().status, std::move(r.error().text)));
        return std::move(*r);
    }

    // The body as collected (once) under the body limit.
    const BodyBytes& body();

private:
    wire::RequestBody body_view();

    LocalApiState state_;
    const ApiRequest& request_;
    std::vector<std::pair<std::string, std::string>> params_;
    std::optional<BodyBytes> body_;
};

using RouteHandler = std::function<ApiResponse(RouteContext&)>;

// Wraps a handler whose result is a JSON value, or an ApiError or a ready
// answer (a request reader's refusal).
template <class F>
RouteHandler json_route(F fn) {
    return [fn = std::move(fn)](RouteContext& ctx) -> ApiResponse {
        auto result = fn(ctx);
        if (!result) {
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(result.error())>, ApiError>)
                return result.error().to_response();
            else
                return std::move(result.error());
        }
        return json_response(*result);
    };
}

// The router of the local API: the registered routes behind the cross-origin
// layer, the body limit and the access guard.
class Router {
public:
    struct Registration {
        Method method;
        std::string pattern;
    };

    explicit Router(LocalApiState state);
    ~Router();
    Router(Router&&) noexcept;
    Router& operator=(Router&&) noexcept;

    // Registers one method on a pattern ("/v1/scans/:scan_id"); throws
    // std::logic_error for a pattern or method registered twice.
    Router& add(Method method, std::string_view pattern, RouteHandler handler,
                RouteCost cost = RouteCost::MayBlock);

    // Whether the request's answer comes briefly: a brief route, a preflight,
    // or a refusal of the router itself (no route, method not allowed).
    bool answers_briefly(const ApiRequest& request) const;

    // One request through every layer.
    ApiResponse handle(const ApiRequest& request) const;

    const std::vector<Registration>& registrations() const;
    const LocalApiState& state() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ovt::api
