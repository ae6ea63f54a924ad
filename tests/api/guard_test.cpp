/*
 * Tests the access guard. bearer_token_matches decides whether an Authorization header carries the
 * configured token, and enforce_api_access either runs the handler or refuses with 401 or 429.
 * Failures are kept per peer in state.auth_failures under the key "auth_fail:<peer>", one entry
 * per failure. Thirty within the window turn further attempts into 429, the right token clears the
 * peer's record, and /status and OPTIONS pass without touching it. The fixture's clock lets tests
 * age entries second by second, and the record is capped at api::kAuthFailureMaxAddresses peers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "api/guard.hpp"
#include "api_fixture.hpp"
#include "platform/clock.hpp"

namespace ovt::testing {
namespace {

using api::bearer_token_matches;

TEST(BearerToken, HeaderForms) {
    const std::string token = "s3cret-token";
    struct Case {
        std::optional<std::string> header;
        bool ok;
    };
    // The header must start with exactly "Bearer " (case-sensitive, with a space, not a tab).
    // Blanks and tabs after it and at the end are trimmed, and the rest must equal the token
    // exactly. A non-ASCII byte or a control byte such as \x01 refuses it; that last case gives
    // length 20 explicitly, the 19 characters of "Bearer s3cret-token" plus the \x01.
    const std::vector<Case> cases = {
        {"Bearer s3cret-token", true},
        {"Bearer s3cret-token  \t ", true},   // trailing blanks and tabs
        {"Bearer   s3cret-token", true},       // extra spaces after the prefix
        {"Bearer \ts3cret-token", true},       // a tab after the prefix space is trimmed too
        {std::nullopt, false},
        {"", false},
        {"bearer s3cret-token", false},
        {"BEARER s3cret-token", false},
        {"Bearer\ts3cret-token", false},
        {"Bearer", false},
        {"Bearer ", false},
        {"Bearer s3cret-tokenX", false},
        {"Bearer s3cret-toke", false},
        {"Basic s3cret-token", false},
        {"Bearer s3cret-token\xc3\xa9", false},
        {std::string("Bearer s3cret-token\x01", 20), false},
    };
    for (const auto& c : cases) {
        // An absent header is passed as an empty optional, which is distinct from an empty string.
        std::optional<std::string_view> view;
        if (c.header) view = *c.header;
        EXPECT_EQ(bearer_token_matches(view, token), c.ok) << (c.header ? *c.header : "<absent>");
    }
    // A non-ASCII byte anywhere spoils the header even with the right token.
    EXPECT_FALSE(bearer_token_matches("Bearer caf\xc3\xa9", "caf\xc3\xa9"));
    // An empty configured token never matches.
    EXPECT_FALSE(bearer_token_matches("Bearer ", ""));
    EXPECT_FALSE(bearer_token_matches("Bearer    ", ""));
}

class GuardTest : public ::testing::Test {
protected:
    // Each attempt sends a GET for target from peer, with an Authorization header only when auth
    // is given. The handler counts reached and answers 204, so 204 means the guard let the request
    // through and 401 or 429 means it refused.
    api::ApiResponse attempt(const std::string& peer, std::optional<std::string> auth, std::string target = "/x") {
        api::HeaderList headers;
        if (auth) headers.emplace_back("Authorization", *auth);
        const auto req = make_request("GET", std::move(target), headers, std::nullopt, peer);
        ++calls_made;
        return api::enforce_api_access(state, peer, req, [this](const api::ApiRequest&) {
            ++reached;
            return api::empty_response(204);
        });
    }

    // Number of failures held for the peer, or 0 when it has no entry.
    std::size_t recorded(const std::string& peer) const {
        return state.auth_failures.read([&](const auto& m) {
            auto it = m.find("auth_fail:" + peer);
            return it == m.end() ? std::size_t{0} : it->second.size();
        });
    }

    // Time starts at 1700000000 and moves only through advance_seconds, which is how the window
    // tests age failures.
    platform::ScopedFakeClock clock{1'700'000'000};
    api::LocalApiState state = make_state("unused.db");
    int reached = 0;
    int calls_made = 0;
};

// /status with or without a query string, and an OPTIONS request, pass with no token. reached ends
// at 2 because the OPTIONS handler does not count.
TEST_F(GuardTest, ExemptionsNeverTouchTheRecord) {
    EXPECT_EQ(attempt("10.0.0.1", std::nullopt, "/status").status, 204);
    EXPECT_EQ(attempt("10.0.0.1", std::nullopt, "/status?verbose=1").status, 204);
    auto options = make_request("OPTIONS", "/v1/scans", {}, std::nullopt, "10.0.0.1");
    EXPECT_EQ(api::enforce_api_access(state, "10.0.0.1", options, [](const api::ApiRequest&) {
                  return api::empty_response(204);
              }).status,
              204);
    EXPECT_EQ(reached, 2);
    EXPECT_EQ(recorded("10.0.0.1"), 0u);
    EXPECT_TRUE(state.auth_failures.read([](const auto& m) { return m.empty(); }));
    // Only the exact path is exempt.
    for (const char* path : {"/status/", "/Status", "/statusx"}) EXPECT_EQ(attempt("10.0.0.1", std::nullopt, path).status, 401) << path;
}

TEST_F(GuardTest, RefusalTextsAndLimit) {
    auto first = attempt("10.0.0.1", std::nullopt);
    EXPECT_EQ(first.status, 401);
    EXPECT_EQ(first.body,
              R"({"error":"Missing or invalid bearer token. Use `Authorization: Bearer <api_access_token>`."})");
    EXPECT_EQ(first.header("Content-Type"), "application/json");
    // Neither this refusal nor the 429 below carries WWW-Authenticate or Retry-After.
    EXPECT_FALSE(first.header("WWW-Authenticate"));
    // One missing header plus 29 wrong tokens make 30 recorded failures, which is the limit.
    for (int i = 1; i < 30; ++i) EXPECT_EQ(attempt("10.0.0.1", "Bearer wrong").status, 401) << i;
    EXPECT_EQ(recorded("10.0.0.1"), 30u);

    auto limited = attempt("10.0.0.1", "Bearer wrong");
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.body, R"({"error":"Too many authentication failures. Retry in about one minute."})");
    EXPECT_FALSE(limited.header("Retry-After"));
    EXPECT_EQ(recorded("10.0.0.1"), 30u);  // refusals at the limit are not recorded

    // Another address is counted apart.
    EXPECT_EQ(attempt("10.0.0.2", std::nullopt).status, 401);

    // The right token passes at the limit and clears the record.
    EXPECT_EQ(attempt("10.0.0.1", kBearer).status, 204);
    EXPECT_EQ(recorded("10.0.0.1"), 0u);
    EXPECT_EQ(attempt("10.0.0.1", std::nullopt).status, 401);
    // reached is 1 because only the right token got through. After the record is cleared, a
    // missing header fails again as an ordinary 401.
    EXPECT_EQ(reached, 1);
}

TEST_F(GuardTest, WindowEndsSixtyOneSecondsAfterTheFailures) {
    for (int i = 0; i < 30; ++i) attempt("::1", std::nullopt);
    clock->advance_seconds(60);
    EXPECT_EQ(attempt("::1", std::nullopt).status, 429);  // exactly 60 s old still counts
    clock->advance_seconds(1);
    EXPECT_EQ(attempt("::1", std::nullopt).status, 401);  // all 30 aged out
    // The one failure just made is the only entry left.
    EXPECT_EQ(recorded("::1"), 1u);
}

// 8 threads × 10 attempts make 80. Exactly 30 are recorded and the other 50 get 429, so checking
// the count and recording a failure act as one step across threads.
TEST_F(GuardTest, ConcurrentFailuresNeverExceedTheLimit) {
    std::atomic<int> limited{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                const auto req = make_request("GET", "/x", {}, std::nullopt, "10.9.9.9");
                auto r = api::enforce_api_access(state, "10.9.9.9", req,
                                                 [](const api::ApiRequest&) { return api::empty_response(204); });
                if (r.status == 429) ++limited;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(recorded("10.9.9.9"), 30u);
    EXPECT_EQ(limited.load(), 50);
}

TEST_F(GuardTest, FailureRecordStaysBounded) {
    // Stale addresses go first once the record is full.
    for (std::size_t i = 0; i < api::kAuthFailureMaxAddresses; ++i) attempt("10.1." + std::to_string(i), std::nullopt);
    // After 120 seconds every entry is stale, and one new address clears them all, leaving only
    // itself.
    clock->advance_seconds(120);
    attempt("10.2.0.1", std::nullopt);
    EXPECT_EQ(state.auth_failures.read([](const auto& m) { return m.size(); }), 1u);

    // With every address recent, the one that failed least recently goes.
    clock->advance_seconds(1);
    for (std::size_t i = 1; i < api::kAuthFailureMaxAddresses; ++i) attempt("10.3." + std::to_string(i), std::nullopt);
    clock->advance_seconds(1);
    for (int i = 0; i < 5; ++i) attempt("10.3.1", std::nullopt);  // keeps failing
    attempt("10.4.0.1", std::nullopt);
    state.auth_failures.read([](const auto& m) {
        EXPECT_EQ(m.size(), api::kAuthFailureMaxAddresses);
        EXPECT_FALSE(m.contains("auth_fail:10.2.0.1"));
        EXPECT_TRUE(m.contains("auth_fail:10.3.1"));
        EXPECT_TRUE(m.contains("auth_fail:10.4.0.1"));
    });
}

}  // namespace
}  // namespace ovt::testing
