/*
 * Keeps the process-wide default RetryPolicy behind a mutex and decides which statuses and
 * transport error texts are worth retrying. It also computes full-jitter waits and sleeps in
 * cancelable slices. classify_http turns one HttpClient result into a verdict for retry_call, and
 * send_with_retry joins the two around Request::send.
 */
#include "net/retry.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <mutex>
#include <random>
#include <thread>

namespace ovt::net {

namespace {

std::mutex& policy_mutex() {
    static std::mutex m;
    return m;
}

// Read or written only while policy_mutex is held; starts as a default RetryPolicy.
RetryPolicy& policy_slot() {
    static RetryPolicy policy;
    return policy;
}

// Only whole non-negative decimal seconds count: "120" gives 120000 ms, while "1.5", " 5", "-3" or
// an HTTP date give no value.
std::optional<std::chrono::milliseconds> retry_after_of(const Response& reply) {
    auto value = reply.header("Retry-After");
    if (!value) return std::nullopt;
    long long secs = 0;
    const char* first = value->data();
    const char* last = first + value->size();
    auto [ptr, ec] = std::from_chars(first, last, secs);
    if (ec != std::errc() || ptr != last || secs < 0) return std::nullopt;  // an HTTP date is not honoured
    return std::chrono::milliseconds(secs * 1000);
}

}  // namespace

// Returns a copy taken under the lock, so a caller keeps a stable policy while tests replace it.
RetryPolicy default_retry_policy() {
    std::lock_guard lock(policy_mutex());
    return policy_slot();
}

void set_default_retry_policy(const RetryPolicy& policy) {
    std::lock_guard lock(policy_mutex());
    policy_slot() = policy;
}

bool retryable_status(int status) {
    return status == 408 || status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

bool retryable_transport_error(std::string_view error) {
    // Checked before the transient list, so a cancel text wins even when it also holds a timeout
    // phrase; all matches are case-sensitive substrings.
    if (error.find("request canceled") != std::string_view::npos) return false;
    static constexpr std::array kTransient = {
        std::string_view("operation timed out"),
        std::string_view("connection timed out"),
        std::string_view("connection reset by peer"),
        std::string_view("connection closed before"),
        std::string_view("connection refused"),
        std::string_view("connection error"),
    };
    return std::any_of(kTransient.begin(), kTransient.end(),
                       [&](std::string_view t) { return error.find(t) != std::string_view::npos; });
}

std::chrono::milliseconds backoff_delay(const RetryPolicy& policy, int attempt,
                                        std::optional<std::chrono::milliseconds> retry_after) {
    // A Retry-After above max_delay is not clamped; the computed backoff is used instead.
    if (retry_after && *retry_after <= policy.max_delay) return *retry_after;
    const auto base = policy.base_delay.count();
    const auto cap = policy.max_delay.count();
    long long ceiling = base;
    // Doubling stops once the ceiling reaches the cap. With base 500 and cap 20000, attempt 2
    // gives 2000, so the wait is picked from 0 to 2000 ms; attempt 6 reaches 32000 and is cut to
    // 20000.
    for (int i = 0; i < attempt && ceiling < cap; ++i) ceiling *= 2;
    ceiling = std::min<long long>(ceiling, cap);
    if (ceiling <= 0) return std::chrono::milliseconds(0);
    thread_local std::mt19937_64 rng(std::random_device{}());
    std::uniform_int_distribution<long long> pick(0, ceiling);
    return std::chrono::milliseconds(pick(rng));
}

bool wait_unless_canceled(std::chrono::milliseconds delay, const std::atomic<bool>* cancel) {
    using clock = std::chrono::steady_clock;
    const auto until = clock::now() + delay;
    constexpr auto slice = std::chrono::milliseconds(10);
    while (true) {
        // The flag is read before the clock, so a raised flag returns false even for a zero delay;
        // 10 ms slices bound how late a cancel is seen.
        if (cancel && cancel->load()) return false;
        const auto now = clock::now();
        if (now >= until) return true;
        std::this_thread::sleep_for(std::min<clock::duration>(slice, until - now));
    }
}

AttemptVerdict classify_http(const Result<Response>& result, std::optional<std::chrono::milliseconds>& retry_after) {
    if (!result) return retryable_transport_error(result.error()) ? AttemptVerdict::Retry : AttemptVerdict::Done;
    if (result->stopped || !retryable_status(result->status)) return AttemptVerdict::Done;
    retry_after = retry_after_of(*result);
    return AttemptVerdict::Retry;
}

Result<Response> send_with_retry(const Request& request, const std::atomic<bool>* cancel, const RetryPolicy& policy) {
    return retry_call<Response>([&] { return request.send(); }, classify_http, cancel, policy);
}

}  // namespace ovt::net
