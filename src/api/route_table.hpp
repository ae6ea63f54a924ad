#pragma once

#include <span>
#include <string_view>

#include "api/router.hpp"

namespace ovt::api {

// One method-and-path registration of the local API and its handler.
struct RouteSpec {
    Method method;
    std::string_view path;
    std::string_view handler;
    RouteCost cost = RouteCost::MayBlock;
};

// Every registration of the local API, in registration order. A route is
// mounted when its group's handler is built.
std::span<const RouteSpec> route_table();

// Whether (method, path) is a row of the table.
bool is_known_route(Method method, std::string_view path);

// Registers a route of the table with its cost; throws std::logic_error for any other.
void mount(Router& router, Method method, std::string_view path, RouteHandler handler);

}  // namespace ovt::api
