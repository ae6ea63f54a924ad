/*
 * Builds ApiError values whose body is an object with a single "error" string; the string_view and
 * C-string overloads copy into the std::string overload.
 */
#include "api/error.hpp"

namespace ovt::api {

ApiError api_error(int status, std::string message) {
    nlohmann::json body = nlohmann::json::object();
    body["error"] = std::move(message);
    return ApiError{status, std::move(body)};
}

ApiError api_error(int status, std::string_view message) { return api_error(status, std::string(message)); }

ApiError api_error(int status, const char* message) { return api_error(status, std::string(message)); }

}  // namespace ovt::api
