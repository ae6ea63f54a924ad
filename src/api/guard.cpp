/*
 * Guards each local API request with the bearer token and counts failed attempts per peer in the
 * shared auth_failures map, keyed "auth_fail:" plus the peer address. Each key holds its failure
 * times oldest first, trimmed to the last window, and a full map is made room for before a new
 * address is added. A correct token erases the peer's entry. A peer that already has the limit of
 * recent failures gets 429 instead of 401.
 */
#include "api/guard.hpp"

#include <algorithm>
#include <iterator>
#include <string>

#include <openssl/crypto.h>

#include "api/error.hpp"
#include "crypto/hash.hpp"
#include "platform/clock.hpp"

namespace ovt::api {

namespace {

using FailureMap = SharedMap<std::deque<std::int64_t>>::Map;

// Drops times more than the window old, while a time exactly 60 seconds old stays. For example, at
// now 1000 a failure at 940 is kept and one at 939 is dropped.
void prune(std::deque<std::int64_t>& failures, std::int64_t now) {
    while (!failures.empty() && now - failures.front() > kAuthFailureWindowSeconds) failures.pop_front();
}

// Frees one place in a full failure map: every address whose failures have
// all aged out goes; if none has, the one that failed least recently.
void make_room(FailureMap& map, std::int64_t now) {
    for (auto it = map.begin(); it != map.end();) {
        prune(it->second, now);
        it = it->second.empty() ? map.erase(it) : std::next(it);
    }
    if (map.size() < kAuthFailureMaxAddresses) return;
    // After the first pass every remaining deque is non-empty, so back(), its latest failure, is
    // valid. The address whose latest failure is earliest goes.
    auto oldest = std::min_element(map.begin(), map.end(), [](const auto& a, const auto& b) {
        return a.second.back() < b.second.back();
    });
    if (oldest != map.end()) map.erase(oldest);
}

}  // namespace

bool bearer_token_matches(std::optional<std::string_view> authorization, std::string_view token) {
    if (!authorization || authorization->empty() || token.empty()) return false;
    // Any byte below space other than tab rejects the header. So does any byte above '~', which
    // includes every non-ASCII byte.
    for (const unsigned char c : *authorization)
        if (c != '\t' && (c < 32 || c > 126)) return false;
    constexpr std::string_view prefix = "Bearer ";
    // The scheme must be exactly "Bearer ", with that case and a single space, before the token is
    // trimmed.
    if (authorization->size() < prefix.size() || authorization->substr(0, prefix.size()) != prefix) return false;
    const std::string_view given = trim_ows(authorization->substr(prefix.size()));
    // Digests of equal length make the comparison independent of where the texts differ.
    const std::string a = crypto::sha256(given);
    const std::string b = crypto::sha256(token);
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

ApiResponse enforce_api_access(const LocalApiState& state, std::string_view peer_ip, const ApiRequest& request,
                               const std::function<ApiResponse(const ApiRequest&)>& next) {
    if (request.method == "OPTIONS" || request.path() == "/status") return next(request);

    std::string key = "auth_fail:";
    key += peer_ip;
    if (bearer_token_matches(request.header("Authorization"), state.access_token)) {
        // Most peers have no failures: the shared lock keeps them from waiting on each other.
        if (state.auth_failures.read([&](const FailureMap& map) { return map.contains(key); }))
            state.auth_failures.write([&](FailureMap& map) { map.erase(key); });
        return next(request);
    }

    // Clock readings below zero count as 0, so stored times are never negative.
    const std::int64_t now = std::max<std::int64_t>(0, platform::now_unix());
    const std::size_t count = state.auth_failures.write([&](FailureMap& map) {
        auto it = map.find(key);
        if (it == map.end()) {
            if (map.size() >= kAuthFailureMaxAddresses) make_room(map, now);
            it = map.emplace(key, std::deque<std::int64_t>{}).first;
        }
        auto& failures = it->second;
        prune(failures, now);
        // The count of failures before this one. The deque stops growing at the limit, so it never
        // holds more than 30 times. With 29 recent failures this attempt is stored and answered
        // 401. With 30 it is not stored and gets 429, until the oldest of those ages out of the
        // window.
        const std::size_t recorded = failures.size();
        if (recorded < kAuthFailureLimit) failures.push_back(now);
        return recorded;
    });
    if (count >= kAuthFailureLimit) return api_error(429, kTooManyFailuresMessage).to_response();
    return api_error(401, kUnauthorizedMessage).to_response();
}

}  // namespace ovt::api
