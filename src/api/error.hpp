#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/http.hpp"

namespace ovt::api {

// The local API's one error answer: a status and {"error": message}.
struct ApiError {
    int status = 500;
    nlohmann::json body;

    ApiResponse to_response() const { return json_response(body, status); }
    // The message as given.
    const std::string& message() const { return body.at("error").get_ref<const std::string&>(); }
};

ApiError api_error(int status, std::string message);
ApiError api_error(int status, std::string_view message);
ApiError api_error(int status, const char* message);

}  // namespace ovt::api
