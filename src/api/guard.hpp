#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "api/http.hpp"
#include "api/state.hpp"

namespace ovt::api {

inline constexpr std::int64_t kAuthFailureWindowSeconds = 60;
inline constexpr std::size_t kAuthFailureLimit = 30;
// Addresses whose failures are remembered at once; past it the stale and
// then the least recently failing ones are forgotten first.
inline constexpr std::size_t kAuthFailureMaxAddresses = 4096;

inline constexpr std::string_view kUnauthorizedMessage =
    "Missing or invalid bearer token. Use `Authorization: Bearer <api_access_token>`.";
inline constexpr std::string_view kTooManyFailuresMessage =
    "Too many authentication failures. Retry in about one minute.";

// Whether an Authorization header value carries `token` as a bearer token
// (compared in constant time).
bool bearer_token_matches(std::optional<std::string_view> authorization, std::string_view token);

// The access guard: OPTIONS requests and the exact path "/status" pass; every
// other request needs the bearer token, else 401, or 429 once the peer has 30
// failures in the last 60 seconds. A valid token clears the peer's failures.
ApiResponse enforce_api_access(const LocalApiState& state, std::string_view peer_ip, const ApiRequest& request,
                               const std::function<ApiResponse(const ApiRequest&)>& next);

}  // namespace ovt::api
