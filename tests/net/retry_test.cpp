#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fakes/http_server.hpp"
#include "fakes/ports.hpp"
#include "net/http_client.hpp"
#include "net/retry.hpp"

namespace ovt::net {
namespace {

using namespace std::chrono_literals;
using fakes::FakeHttpServer;
using fakes::RecordedRequest;
using fakes::Reply;

const RetryPolicy kQuick{.max_attempts = 3, .base_delay = 1ms, .max_delay = 5ms};

// Answers the scripted statuses in turn, then the last one again.
Reply nth_status(std::atomic<int>& calls, std::vector<int> statuses) {
    const int i = calls++;
    const int status = statuses[std::min<std::size_t>(i, statuses.size() - 1)];
    return Reply::json({{"n", i}}, status);
}

TEST(Retry, StatusesRetriedUpToThreeAttempts) {
    struct Case {
        std::vector<int> statuses;
        int final_status;
        int attempts;
    };
    const Case cases[] = {
        {{200}, 200, 1},            // nothing throttled: one call
        {{503, 200}, 200, 2},       // transient then fine
        {{429, 429, 200}, 200, 3},  // throttled twice
        {{500, 502, 504, 200}, 504, 3},  // still failing after three: the reply as it stands
        {{404, 200}, 404, 1},       // a client error is not retried
        {{403, 200}, 403, 1},
    };
    for (const auto& c : cases) {
        FakeHttpServer fake;
        std::atomic<int> calls{0};
        fake.on("GET", "/x", [&](const RecordedRequest&) { return nth_status(calls, c.statuses); });
        HttpClient client;
        auto reply = send_with_retry(client.get(fake.url("/x")), nullptr, kQuick);
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(reply->status, c.final_status);
        EXPECT_EQ(calls.load(), c.attempts);
    }
}

TEST(Retry, TransportFailuresClassified) {
    EXPECT_TRUE(retryable_transport_error("error sending request for url (http://h/): operation timed out"));
    EXPECT_TRUE(retryable_transport_error("error sending request for url (http://h/): connection reset by peer"));
    EXPECT_TRUE(retryable_transport_error("error sending request for url (http://h/): connection refused"));
    EXPECT_FALSE(retryable_transport_error("error sending request for url (http://h/): dns error: could not resolve host"));
    EXPECT_FALSE(retryable_transport_error("error sending request for url (http://h/): tls error"));
    EXPECT_FALSE(retryable_transport_error("error sending request for url (http://h/): request canceled"));
}

TEST(Retry, RefusedConnectionTriedThreeTimesThenFails) {
    HttpClient client;
    const std::string url = "http://127.0.0.1:" + std::to_string(fakes::closed_port()) + "/";
    int attempts = 0;
    auto result = retry_call<Response>(
        [&] {
            ++attempts;
            return client.get(url).send();
        },
        classify_http, nullptr, kQuick);
    EXPECT_FALSE(result);
    EXPECT_EQ(attempts, 3);
}

TEST(Retry, CancelFlagEndsTheWait) {
    FakeHttpServer fake;
    fake.on("GET", "/x", Reply::json({}, 503));
    HttpClient client;
    std::atomic<bool> cancel{false};
    const RetryPolicy slow{.max_attempts = 3, .base_delay = 10s, .max_delay = 10s};
    std::jthread canceler([&] {
        fake.wait_for_requests(1);
        cancel = true;
    });
    const auto start = std::chrono::steady_clock::now();
    auto reply = send_with_retry(client.get(fake.url("/x")), &cancel, slow);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 503);
    EXPECT_EQ(fake.request_count(), 1u);
}

TEST(Retry, BackoffGrowsWithinItsCapAndHonoursRetryAfter) {
    const RetryPolicy p{.max_attempts = 3, .base_delay = 100ms, .max_delay = 300ms};
    for (int i = 0; i < 50; ++i) {
        EXPECT_LE(backoff_delay(p, 0), 100ms);
        EXPECT_LE(backoff_delay(p, 1), 200ms);
        EXPECT_LE(backoff_delay(p, 5), 300ms);
    }
    EXPECT_EQ(backoff_delay(p, 0, 250ms), 250ms);
    EXPECT_LE(backoff_delay(p, 0, 10s), 100ms);  // a wait above the cap is not honoured
}

}  // namespace
}  // namespace ovt::net
