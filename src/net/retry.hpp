#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "net/http_client.hpp"
#include "util/result.hpp"

// The one retry policy of every provider client: throttling, transient
// failures and 5xx are tried again, at most `max_attempts` times in all, with
// jittered exponential backoff ("full jitter": a random wait between 0 and
// min(max_delay, base_delay * 2^attempt)). A raised cancel flag ends the wait
// at once and no further attempt is made.
//
//   auto reply = net::send_with_retry(client.get(url).bearer_auth(token), cancel);
//
// Clients that must rebuild each attempt (a signature over the time) use
// `retry_call` with their own classification.
namespace ovt::net {

struct RetryPolicy {
    int max_attempts = 3;
    std::chrono::milliseconds base_delay{500};
    std::chrono::milliseconds max_delay{20'000};
};

// The policy every client uses unless it passes its own; tests shorten the
// delays through `set_default_retry_policy`.
RetryPolicy default_retry_policy();
void set_default_retry_policy(const RetryPolicy& policy);

// 408, 429, 500, 502, 503 and 504.
bool retryable_status(int status);
// Transport failures of HttpClient worth another attempt: timeouts, resets,
// a connection closed early, a refused connection. Not DNS, TLS or a cancel.
bool retryable_transport_error(std::string_view error);

// The wait before attempt `attempt + 1` (attempt counts from 0), honouring a
// server's Retry-After seconds when it is given and not above max_delay.
std::chrono::milliseconds backoff_delay(const RetryPolicy& policy, int attempt,
                                        std::optional<std::chrono::milliseconds> retry_after = std::nullopt);

// Waits `delay` or until the flag is raised; false when it was raised.
bool wait_unless_canceled(std::chrono::milliseconds delay, const std::atomic<bool>* cancel);

// What one attempt asks of the loop.
enum class AttemptVerdict { Done, Retry };

// Runs `attempt` until it is Done, the attempts are used up or the flag is
// raised; the last attempt's result is answered as it stands. `classify` sees
// each result and may name a Retry-After wait.
template <class T>
Result<T> retry_call(const std::function<Result<T>()>& attempt,
                     const std::function<AttemptVerdict(const Result<T>&, std::optional<std::chrono::milliseconds>&)>& classify,
                     const std::atomic<bool>* cancel = nullptr, const RetryPolicy& policy = default_retry_policy()) {
    for (int i = 0;; ++i) {
        Result<T> result = attempt();
        std::optional<std::chrono::milliseconds> retry_after;
        if (i + 1 >= policy.max_attempts || classify(result, retry_after) == AttemptVerdict::Done) return result;
        if (cancel && cancel->load()) return result;
        if (!wait_unless_canceled(backoff_delay(policy, i, retry_after), cancel)) return result;
    }
}

// The verdict for one HttpClient call: a retryable status or transport failure.
AttemptVerdict classify_http(const Result<Response>& result, std::optional<std::chrono::milliseconds>& retry_after);

// Sends `request` under the policy. A reply that is still 5xx or 429 after the
// last attempt is answered as a reply (callers check its status as usual).
Result<Response> send_with_retry(const Request& request, const std::atomic<bool>* cancel = nullptr,
                                 const RetryPolicy& policy = default_retry_policy());

}  // namespace ovt::net
