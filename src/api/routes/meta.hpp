#pragma once

#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/router.hpp"
#include "api/state.hpp"
#include "json/record.hpp"

// The status route and the self-description documents of the local API.
namespace ovt::api {

// One group of the capability document.
struct ApiCapabilityGroup {
    std::string name;
    std::string status;  // "active" or "beta"
    std::vector<std::string> routes;  // "GET /v1/scans/:scan_id"
};

nlohmann::json handle_api_status(const LocalApiState& state);
nlohmann::json handle_api_error_model();
nlohmann::json handle_api_compatibility();
nlohmann::json handle_api_event_types();
nlohmann::json handle_api_mcp_capabilities();
nlohmann::json handle_api_openapi(const LocalApiState& state);
nlohmann::json handle_api_capabilities(const LocalApiState& state);

std::vector<ApiCapabilityGroup> api_capability_groups();

// GET /status, /v1/openapi.json, /v1/meta/*, /v1/events/types and /v1/mcp/capabilities.
void register_meta_routes(Router& router);

}  // namespace ovt::api

template <>
struct ovt::json::Record<ovt::api::ApiCapabilityGroup> {
    using T = ovt::api::ApiCapabilityGroup;
    static constexpr std::string_view name = "struct ApiCapabilityGroup";
    static constexpr auto fields = std::tuple{
        json::field("name", &T::name),
        json::field("status", &T::status),
        json::field("routes", &T::routes),
    };
};
