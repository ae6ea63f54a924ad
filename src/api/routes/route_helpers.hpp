/*
 * Adapters that turn handlers returning RecordResult into RouteHandlers. Each one pulls what it
 * needs from the RouteContext (path id, typed JSON body, state), calls the handler and turns an
 * ApiError into a response with to_response. Beside them sit a per-request store opener and
 * builders for record and delete answers.
 */
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "api/error.hpp"
#include "api/router.hpp"
#include "api/state.hpp"
#include "json/record.hpp"
#include "store/init.hpp"

// What the administration route groups share: answers in declaration order,
// the request's own store pool and the adapters from handlers to routes.
namespace ovt::api {

using RecordResult = std::expected<nlohmann::ordered_json, ApiError>;

// The store of the application, opened for one request; 500 with its text.
inline std::expected<db::Pool, ApiError> open_route_store(const LocalApiState& state) {
    auto pool = db::init_db(state.app_handle.db_path());
    if (!pool) return std::unexpected(api_error(500, std::move(pool.error())));
    return std::move(*pool);
}

template <class T>
nlohmann::ordered_json record_json(const T& record) {
    // The same as json::write_value, typed as ordered_json for the record handlers.
    return json::write_value(record);
}

// {"id": <the path id as received>, "status": "deleted"}
inline nlohmann::ordered_json deleted_answer(std::string_view id) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = id;
    out["status"] = "deleted";
    return out;
}

template <class H>
RouteHandler read_route(H handler) {
    // The handler's RecordResult goes to json_route unchanged, error included, while the other
    // adapters convert the error themselves.
    return json_route([handler](RouteContext& ctx) -> RecordResult { return handler(ctx.state()); });
}

template <class Body, class H>
RouteHandler body_route_of(H handler) {
    return json_route([handler](RouteContext& ctx) -> std::expected<nlohmann::ordered_json, ApiResponse> {
        // A body that fails to parse answers with its error response, and the handler never runs.
        auto body = ctx.json_body<Body>();
        if (!body) return std::unexpected(std::move(body.error()));
        auto result = handler(ctx.state(), *body);
        if (!result) return std::unexpected(result.error().to_response());
        return std::move(*result);
    });
}

template <class Body>
RouteHandler body_route(RecordResult (*handler)(const LocalApiState&, const Body&)) {
    return body_route_of<Body>(handler);
}

inline RouteHandler id_route(std::string param, RecordResult (*handler)(const LocalApiState&, std::string_view)) {
    return json_route([param = std::move(param), handler](
                          RouteContext& ctx) -> std::expected<nlohmann::ordered_json, ApiResponse> {
        // A missing or bad path id answers before the handler is called.
        auto id = ctx.path_param(param);
        if (!id) return std::unexpected(std::move(id.error()));
        auto result = handler(ctx.state(), *id);
        if (!result) return std::unexpected(result.error().to_response());
        return std::move(*result);
    });
}

template <class Body>
RouteHandler id_body_route(std::string param,
                           RecordResult (*handler)(const LocalApiState&, std::string_view, const Body&)) {
    return json_route([param = std::move(param), handler](
                          RouteContext& ctx) -> std::expected<nlohmann::ordered_json, ApiResponse> {
        // The path id is checked before the body is parsed, so a bad id answers without reading
        // the body.
        auto id = ctx.path_param(param);
        if (!id) return std::unexpected(std::move(id.error()));
        auto body = ctx.json_body<Body>();
        if (!body) return std::unexpected(std::move(body.error()));
        auto result = handler(ctx.state(), *id, *body);
        if (!result) return std::unexpected(result.error().to_response());
        return std::move(*result);
    });
}

}  // namespace ovt::api
