/*
 * Checks the API route table and the router built from it: row counts and uniqueness, that the
 * full router mounts only table rows, and that each row's cost decides whether the router answers
 * a request on the reading thread. A RoutingTest fixture mounts a few handlers that echo a tag and
 * their path parameters, so each test reads the routing outcome straight from status and body.
 * Tests then cover matching order, Allow on method refusals, plain-text refusals from the request
 * reader, the cross-origin layer, the token guard around routing refusals, handler exceptions and
 * the one-member error envelope.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "api/route_table.hpp"
#include "api_fixture.hpp"
#include "model/wire/requests.hpp"

namespace ovt::testing {
namespace {

using api::Method;

TEST(RouteTable, CountsAndRegisteredRoutes) {
    const auto table = api::route_table();
    // Sets collect distinct paths and handler names; pairs holds "METHOD path" keys so a repeated
    // row is caught.
    std::set<std::string> paths, handlers, pairs;
    for (const auto& r : table) {
        paths.emplace(r.path);
        handlers.emplace(r.handler);
        // emplace().second is false when the key is already present, so this fails for any method
        // and path pair listed twice.
        EXPECT_TRUE(pairs.emplace(fmt::format("{} {}", api::method_name(r.method), r.path)).second) << r.path;
    }
    // 101 rows over 81 distinct paths means some paths carry several methods; 99 handler names
    // means two rows reuse a name already taken.
    EXPECT_EQ(table.size(), 101u);
    EXPECT_EQ(paths.size(), 81u);
    EXPECT_EQ(handlers.size(), 99u);

    // What is built so far is mounted, and only rows of the table are.
    TempDir dir;
    // The full router runs on a fresh database in a temporary directory.
    const api::Router router = api::build_router(make_state(dir / "x.db"));
    for (const auto& reg : router.registrations())
        EXPECT_TRUE(api::is_known_route(reg.method, reg.pattern)) << reg.pattern;
    // With every registration known to the table, a count equal to the table's 101 rows ties the
    // router to the table.
    EXPECT_EQ(router.registrations().size(), 101u);

    // Each row's cost reaches the router: brief rows are answered where the
    // request was read, the others may block and go to a worker.
    for (const auto& r : table) {
        std::string target(r.path);
        // Any text stands for a parameter.
        for (auto at = target.find(':'); at != std::string::npos; at = target.find(':')) {
            const auto end = target.find('/', at);
            target.replace(at, (end == std::string::npos ? target.size() : end) - at, "x1");
        }
        // A row's route is answered briefly exactly when its cost is Brief.
        EXPECT_EQ(router.answers_briefly(make_request(std::string(api::method_name(r.method)), target)),
                  r.cost == api::RouteCost::Brief)
            << r.path;
    }
    for (const char* brief : {"/status", "/v1/settings/general", "/v1/findings"})
        EXPECT_TRUE(router.answers_briefly(make_request("GET", brief))) << brief;
    for (const char* slow : {"/v1/k8s/pods", "/v1/ai/devices", "/v1/reports/overview"})
        EXPECT_FALSE(router.answers_briefly(make_request("GET", slow))) << slow;
    EXPECT_FALSE(router.answers_briefly(make_request("POST", "/v1/scans")));
    // The router's own answers are brief: preflights, no route, method not allowed.
    EXPECT_TRUE(router.answers_briefly(make_request("OPTIONS", "/v1/k8s/pods")));
    EXPECT_TRUE(router.answers_briefly(make_request("GET", "/v1/nowhere")));
    // TRACE is not mounted on that path, so the answer is the router's own method refusal.
    EXPECT_TRUE(router.answers_briefly(make_request("TRACE", "/v1/k8s/pods")));
    // HEAD is served by the GET route and takes that route's cost.
    EXPECT_TRUE(router.answers_briefly(make_request("HEAD", "/v1/settings/general")));

    // A bare router with nothing mounted, used to check mount's refusals.
    api::Router other(make_state(dir / "x.db"));
    // A path absent from the table throws, whatever handler is passed.
    EXPECT_THROW(api::mount(other, Method::Get, "/v1/not-a-route", nullptr), std::logic_error);
    api::mount(other, Method::Get, "/status", [](api::RouteContext&) { return api::empty_response(200); });
    // Mounting the same method and path a second time throws as well.
    EXPECT_THROW(api::mount(other, Method::Get, "/status", nullptr), std::logic_error);
}

// A router with a few routes shaped like the real table.
class RoutingTest : public ::testing::Test {
protected:
    RoutingTest() : router(make_state(dir / "x.db")) {
        // tag builds a handler that answers 200 with its name followed by each of report_id,
        // scan_id and account_id that is present, in that order, so a body such as "get
        // report_id=r-1" shows both the route and the parameters.
        auto tag = [](std::string name) {
            return [name](api::RouteContext& ctx) {
                std::string out = name;
                for (const char* p : {"report_id", "scan_id", "account_id"})
                    if (auto v = ctx.path_param(p)) out += fmt::format(" {}={}", p, *v);
                return api::plain_text_response(200, out);
            };
        };
        // Literal segments sit beside parameter segments on the same prefix, as they do in the
        // table, to check that literals are tried first.
        router.add(Method::Get, "/status", tag("status"));
        router.add(Method::Get, "/v1/reports", tag("list"));
        router.add(Method::Get, "/v1/reports/overview", tag("overview"));
        router.add(Method::Post, "/v1/reports/generate", tag("generate"));
        router.add(Method::Get, "/v1/reports/:report_id", tag("get"));
        router.add(Method::Get, "/v1/reports/:report_id/download", tag("download"));
        router.add(Method::Get, "/v1/cloud-accounts/:account_id", tag("account"));
        router.add(Method::Patch, "/v1/cloud-accounts/:account_id", tag("patch-account"));
        router.add(Method::Post, "/v1/cloud-accounts/test", tag("test-account"));
        router.add(Method::Get, "/v1/scan-history/:history_id", [](api::RouteContext& ctx) {
            // A value that does not parse as a 64-bit integer comes back as an error response,
            // which the handler returns unchanged.
            auto id = ctx.path_param_i64("history_id");
            if (!id) return id.error();
            return api::plain_text_response(200, std::to_string(*id));
        });
        router.add(Method::Patch, "/v1/settings/general", [](api::RouteContext& ctx) {
            // json_body checks content type, JSON syntax and field types; the handler returns its
            // error as the answer and otherwise echoes currency, or "-" when it is absent.
            auto body = ctx.json_body<ApiSettingsGeneralPatchRequest>();
            if (!body) return body.error();
            return api::plain_text_response(200, body->currency.value_or("-"));
        });
    }

    // Adds the bearer token unless token is false and sends the request straight to router.handle,
    // with no socket or transport involved.
    api::ApiResponse get(std::string method, std::string target, bool token = true,
                         std::optional<std::string> body = std::nullopt, api::HeaderList headers = {}) {
        if (token) headers.emplace_back("Authorization", kBearer);
        return router.handle(make_request(std::move(method), std::move(target), std::move(headers), std::move(body)));
    }

    TempDir dir;
    api::Router router;
};

TEST_F(RoutingTest, Matching) {
    struct Case {
        std::string method, target;
        int status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"GET", "/v1/reports", 200, "list"},
        {"GET", "/v1/reports/overview", 200, "overview"},             // literal before parameter
        {"GET", "/v1/reports/r-1", 200, "get report_id=r-1"},
        {"GET", "/v1/reports/a%20b%2Fc", 200, "get report_id=a b/c"},  // one segment, decoded
        {"GET", "/v1/reports/overview/download", 200, "download report_id=overview"},
        {"GET", "/v1/reports/r-1/download?x=1", 200, "download report_id=r-1"},
        {"GET", "/v1/reports/", 404, ""},           // trailing slash: nothing matches
        {"GET", "/v1/reports//download", 404, ""},  // empty parameter
        {"GET", "/v1/Reports", 404, ""},
        {"GET", "/nowhere", 404, ""},
        {"GET", "/v1/reports/generate", 405, ""},       // the literal route wins, without GET
        {"GET", "/v1/cloud-accounts/test", 405, ""},
        {"DELETE", "/v1/cloud-accounts/a1", 405, ""},
        {"PUT", "/v1/reports", 405, ""},
        {"PATCH", "/v1/cloud-accounts/a1", 200, "patch-account account_id=a1"},
        {"HEAD", "/v1/reports", 200, "list"},
        {"GET", "/v1/scan-history/42", 200, "42"},
        {"GET", "/v1/scan-history/-7", 200, "-7"},
    };
    // Each case checks status and body together; refusals have an empty body.
    for (const auto& c : cases) {
        auto r = get(c.method, c.target);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
        EXPECT_EQ(r.body, c.body) << c.method << " " << c.target;
    }
    // Allow lists only the methods mounted on the matched path; here that is POST alone.
    EXPECT_EQ(get("GET", "/v1/reports/generate").header("Allow"), "POST");
    // /status answers without a token, so the 405 and its Allow come through; a GET route also
    // advertises HEAD.
    EXPECT_EQ(get("POST", "/status", false).header("Allow"), "GET,HEAD");
    // Allow is "GET,HEAD,PATCH" for the two methods mounted on the account path.
    EXPECT_EQ(get("DELETE", "/v1/cloud-accounts/a1").header("Allow"), "GET,HEAD,PATCH");
}

TEST_F(RoutingTest, RequestReaderRefusalsArePlainText) {
    auto bad_id = get("GET", "/v1/scan-history/abc");
    EXPECT_EQ(bad_id.status, 400);
    EXPECT_TRUE(bad_id.body.starts_with("Invalid URL: ")) << bad_id.body;
    EXPECT_EQ(bad_id.header("Content-Type"), "text/plain; charset=utf-8");
    // Twenty digits lie outside the 64-bit range, so the parse fails with 400 as well.
    EXPECT_EQ(get("GET", "/v1/scan-history/99999999999999999999").status, 400);
    // %FF decodes to a byte that is not valid UTF-8, and the segment is refused with 400.
    EXPECT_EQ(get("GET", "/v1/reports/%FF").status, 400);

    const api::HeaderList json{{"Content-Type", "application/json"}};
    // About 70,000 bytes of JSON, over the body limit.
    const std::string big = R"({"currency":")" + std::string(70'000, 'a') + R"("})";
    auto too_long = get("PATCH", "/v1/settings/general", true, big, json);
    EXPECT_EQ(too_long.status, 413);
    EXPECT_EQ(too_long.body, "Failed to buffer the request body: length limit exceeded");
    // The guard comes first: without a token the size does not matter.
    EXPECT_EQ(get("PATCH", "/v1/settings/general", false, big, json).status, 401);

    // Valid JSON with the wrong content type gets 415 before the body is parsed.
    auto not_json = get("PATCH", "/v1/settings/general", true, R"({"currency":"x"})", {{"Content-Type", "text/plain"}});
    EXPECT_EQ(not_json.status, 415);
    EXPECT_EQ(not_json.body, "Expected request with `Content-Type: application/json`");
    // Malformed JSON gets 400, while well-formed JSON of the wrong shape gets 422, with the
    // offending field named.
    EXPECT_EQ(get("PATCH", "/v1/settings/general", true, "{", json).status, 400);
    auto wrong_type = get("PATCH", "/v1/settings/general", true, R"({"currency":5})", json);
    EXPECT_EQ(wrong_type.status, 422);
    EXPECT_TRUE(wrong_type.body.starts_with("Failed to deserialize the JSON body into the target type: currency"))
        << wrong_type.body;
    EXPECT_EQ(get("PATCH", "/v1/settings/general", true, R"({"currency":"eur"})", json).body, "eur");
}

TEST_F(RoutingTest, CrossOriginLayer) {
    // /v1/scans is not mounted in this fixture and no token is sent, yet the preflight is still
    // answered 200.
    auto preflight = get("OPTIONS", "/v1/scans", false, std::nullopt,
                         {{"Origin", "http://example.test"}, {"Access-Control-Request-Method", "POST"}});
    EXPECT_EQ(preflight.status, 200);
    EXPECT_TRUE(preflight.body.empty());
    EXPECT_EQ(preflight.header("access-control-allow-origin"), "*");
    EXPECT_EQ(preflight.header("access-control-allow-methods"), "*");
    EXPECT_EQ(preflight.header("access-control-allow-headers"), "*");
    EXPECT_EQ(preflight.header("vary"), "origin, access-control-request-method, access-control-request-headers");
    // Neither credentials nor a max-age are announced.
    EXPECT_FALSE(preflight.header("access-control-allow-credentials"));
    EXPECT_FALSE(preflight.header("access-control-max-age"));

    // Every other answer, refusals included, carries the exposure headers.
    for (auto r : {get("GET", "/v1/reports"), get("GET", "/v1/reports", false), get("GET", "/nowhere"),
                   get("POST", "/status", false)}) {
        EXPECT_EQ(r.header("access-control-allow-origin"), "*") << r.status;
        EXPECT_EQ(r.header("access-control-expose-headers"), "*") << r.status;
        EXPECT_EQ(r.header("vary"), "origin, access-control-request-method, access-control-request-headers");
        EXPECT_FALSE(r.header("access-control-allow-credentials"));
    }
}

TEST_F(RoutingTest, GuardWrapsRoutingRefusals) {
    // Without a token, a path that matches nothing is answered 401, not 404; with a token the same
    // trailing-slash path reaches routing and gets 404.
    EXPECT_EQ(get("GET", "/nowhere", false).status, 401);
    EXPECT_EQ(get("GET", "/v1/reports/", false).status, 401);
    EXPECT_EQ(get("GET", "/v1/reports/", true).status, 404);
    // "/status/" does not match the open /status route, so it falls under the guard.
    EXPECT_EQ(get("GET", "/status/", false).status, 401);
    // The open /status route still answers HEAD and refuses POST with 405 when no token is sent.
    EXPECT_EQ(get("HEAD", "/status", false).status, 200);
    EXPECT_EQ(get("POST", "/status", false).status, 405);
}

TEST_F(RoutingTest, HandlerExceptionsBecomeErrorAnswers) {
    // A handler that throws instead of returning a response.
    router.add(Method::Get, "/v1/accounts", [](api::RouteContext&) -> api::ApiResponse {
        throw std::runtime_error("disk on fire");
    });
    auto r = get("GET", "/v1/accounts");
    // The exception becomes a 500 whose error envelope carries what() as its message.
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, R"({"error":"disk on fire"})");
}

TEST(ApiError, EnvelopeHasOneMember) {
    const auto e = api::api_error(400, std::string("api_port must be between 1 and 65535."));
    const auto r = e.to_response();
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"({"error":"api_port must be between 1 and 65535."})");
    // Quotes and newlines in the message are escaped as JSON.
    EXPECT_EQ(api::api_error(409, "say \"hi\"\n").to_response().body, R"({"error":"say \"hi\"\n"})");
    // message() returns the text given, here as a string_view.
    EXPECT_EQ(api::api_error(404, std::string_view("x")).message(), "x");
}

}  // namespace
}  // namespace ovt::testing
