/*
 * Checks the JSON documents the API serves about itself (status, error model, compatibility, event
 * types, assistant tools, OpenAPI and capabilities), byte for byte where the text is fixed. It
 * also cross-checks every route they name against api::route_table. table_routes turns that table
 * into "METHOD path" strings, and OpenAPI paths written with {name} are rewritten to :name before
 * each lookup. Tests built on ApiTest go through its router and call helpers, while the TEST cases
 * call the document builders directly on a state from make_state.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "api/route_table.hpp"
#include "api/routes/meta.hpp"
#include "api_fixture.hpp"
#include "json/writer.hpp"
#include "platform/clock.hpp"
#include "util/text.hpp"

namespace ovt::testing {
namespace {

// Each entry becomes a string such as "GET /v1/scan-history/:history_id", with the method from
// api::method_name and the path in the table's own form; the set drops duplicates.
std::set<std::string> table_routes() {
    std::set<std::string> out;
    for (const auto& r : api::route_table()) out.insert(fmt::format("{} {}", api::method_name(r.method), r.path));
    return out;
}

// router().handle gets a request with no Authorization header, so only /status answers 200 and the
// six meta routes after it answer 401.
TEST_F(ApiTest, StatusNeedsNoToken) {
    auto r = router().handle(make_request("GET", "/status"));
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    // The comparison is byte-exact: keys come out compact and in alphabetical order, so adding or
    // renaming a field changes the expected text.
    EXPECT_EQ(r.body,
              R"({"api_enabled":true,"api_version":"v1","base_url":"http://127.0.0.1:9123","listen_host":"127.0.0.1",)"
              R"("listen_port":9123,"loopback_without_token":false,"remote_auth":"bearer_token_required",)"
              R"("self_signed_tls":false,"status":"running","tls_enabled":false,"transport":"http","version":"3.1.0"})");
    for (const char* path : {"/v1/meta/error-model", "/v1/meta/compatibility", "/v1/events/types",
                             "/v1/openapi.json", "/v1/meta/capabilities", "/v1/mcp/capabilities"})
        EXPECT_EQ(router().handle(make_request("GET", path)).status, 401) << path;
}

TEST(StatusDocument, FollowsTheRunningServer) {
    // make_state takes the database path, listen host, port and a TLS flag. With the flag set, the
    // scheme becomes https and self_signed_tls is true.
    auto state = make_state("x.db", "0.0.0.0", 9123, true);
    auto doc = api::handle_api_status(state);
    EXPECT_EQ(doc["transport"], "https");
    EXPECT_EQ(doc["tls_enabled"], true);
    EXPECT_EQ(doc["self_signed_tls"], true);
    EXPECT_EQ(doc["base_url"], "https://0.0.0.0:9123");
    EXPECT_EQ(doc["listen_host"], "0.0.0.0");
    state = make_state("x.db", "::1", 8080, false);
    EXPECT_EQ(api::handle_api_status(state)["base_url"], "http://::1:8080");  // no brackets added
}

// Fixed texts are compared after json::dump_compact, so key order inside objects follows the
// writer while array order is the builders' own.
TEST(MetaDocuments, ExactTexts) {
    EXPECT_EQ(json::dump_compact(api::handle_api_error_model()),
              R"({"common_status_codes":[{"meaning":"validation_error","status":400},)"
              R"({"meaning":"auth_required_or_invalid_token","status":401},{"meaning":"resource_not_found","status":404},)"
              R"({"meaning":"rate_limited","status":429},{"meaning":"internal_error","status":500}],)"
              R"("error_envelope":{"error":"string"},"notes":["Current v1 compatibility keeps legacy {\"error\":\"...\"} responses.",)"
              R"("Future versions may add structured fields such as code/stage/reason while preserving backward compatibility.",)"
              R"("Governance error taxonomy categories: auth, network, timeout, config, rate_limit, service, unknown."]})");
    EXPECT_EQ(json::dump_compact(api::handle_api_compatibility()),
              R"({"api_version":"v1","compatibility_policy":{"additive_changes":"New fields, routes, query parameters, and enum values may be added within v1.",)"
              R"("breaking_changes":"Breaking changes require a new major API namespace.","deprecated_routes":[],"minimum_notice_days":90,)"
              R"("pagination":{"cursor_field":"page.next_cursor","envelope_opt_in":"Use envelope=true or cursor to receive {items,page}.","legacy_array_default":true},)"
              R"("webhook_signing":{"algorithm":"HMAC-SHA256","headers":["X-OVT-Event","X-OVT-Timestamp","X-OVT-Signature"],)"
              R"("replay_window_seconds":300,"signed_payload":"timestamp + '.' + raw_json_body"}},"stability":"additive"})");
    // The event list keeps its own order rather than a sorted one: notification.tested comes after
    // the scan events.
    EXPECT_EQ(json::dump_compact(api::handle_api_event_types()),
              R"({"events":["scan.completed","scan.failed","scan.started","notification.tested"]})");
}

// There must be nine tools, each an object with exactly name and route. Every route must be in the
// route table, so the document never names a path the router lacks.
TEST_F(ApiTest, AssistantToolDocumentNamesRegisteredRoutes) {
    auto r = call("GET", "/v1/mcp/capabilities");
    ASSERT_EQ(r.status, 200);
    auto doc = body_json(r);
    EXPECT_EQ(doc["mcp_beta"], true);
    ASSERT_EQ(doc["tools"].size(), 9u);
    EXPECT_EQ(doc["tools"][0]["name"], "run_scan");
    EXPECT_EQ(doc["tools"][8]["name"], "get_k8s_action_plan");
    EXPECT_TRUE(r.body.find(R"({"name":"run_scan","route":"POST /v1/mcp/tools/run-scan"})") != std::string::npos);
    const auto known = table_routes();
    for (const auto& tool : doc["tools"]) {
        EXPECT_EQ(tool.size(), 2u);
        EXPECT_TRUE(known.contains(tool["route"].get<std::string>())) << tool["route"];
    }
    // The settings tools are served already.
    for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
             {"GET", "/v1/mcp/tools/settings"}, {"PATCH", "/v1/mcp/tools/settings/general"},
             {"PATCH", "/v1/mcp/tools/scan-policy"}})
        EXPECT_NE(call(method, path, "{}").status, 404) << path;
}

TEST_F(ApiTest, OpenApiDocument) {
    auto r = call("GET", "/v1/openapi.json");
    ASSERT_EQ(r.status, 200);
    auto doc = body_json(r);
    EXPECT_EQ(doc["openapi"], "3.1.0");
    EXPECT_EQ(doc["info"]["title"], "Orvanta Hub Local API");
    EXPECT_EQ(doc["info"]["version"], "3.1.0");
    EXPECT_EQ(doc["servers"], nlohmann::json::parse(R"([{"url":"http://127.0.0.1:9123"}])"));
    EXPECT_EQ(doc["components"],
              nlohmann::json::parse(R"({"securitySchemes":{"bearerAuth":{"scheme":"bearer","type":"http"}}})"));
    // Object keys serialise alphabetically, so components precedes info, openapi, paths and
    // servers.
    EXPECT_TRUE(r.body.starts_with(R"({"components":)"));
    EXPECT_FALSE(doc.contains("security"));
    EXPECT_FALSE(doc.contains("tags"));

    const auto& paths = doc["paths"];
    // The 58 paths carry 65 operations. Since 7 paths have more than one method, 65 − 58 = 7 extra
    // operations means each of those 7 has exactly two.
    EXPECT_EQ(paths.size(), 58u);
    // /status sorts before every /v1 path because 's' comes before 'v'.
    EXPECT_EQ(paths.begin().key(), "/status");
    std::size_t operations = 0, multi = 0;
    const auto responses = nlohmann::json::parse(
        R"({"200":{"description":"OK"},"400":{"description":"Bad request"},"401":{"description":"Unauthorized"},)"
        R"("404":{"description":"Not found"},"429":{"description":"Rate limited"},"500":{"description":"Internal error"}})");
    const auto known = table_routes();
    for (const auto& [path, methods] : paths.items()) {
        if (methods.size() > 1) ++multi;
        for (const auto& [method, op] : methods.items()) {
            ++operations;
            // Each operation has three keys and the same six response codes; only /status has an
            // empty security list.
            EXPECT_EQ(op.size(), 3u) << path;
            EXPECT_EQ(op["responses"], responses) << path;
            EXPECT_EQ(op["security"], path == "/status" ? nlohmann::json::array()
                                                        : nlohmann::json::parse(R"([{"bearerAuth":[]}])"))
                << path;
            // Back to the route table's form: "{id}" -> ":id".
            std::string route = path;
            // Removes the closing brace first, then turns the opening one into ':', so
            // "/v1/scans/{scan_id}/progress" becomes "/v1/scans/:scan_id/progress". The closing
            // brace lies after open, so erasing it does not move open. Methods are uppercased
            // because the OpenAPI keys are lowercase.
            for (std::size_t open; (open = route.find('{')) != std::string::npos;) {
                route.replace(route.find('}'), 1, "");
                route.replace(open, 1, ":");
            }
            EXPECT_TRUE(known.contains(text::ascii_upper(method) + " " + route)) << method << " " << path;
        }
    }
    EXPECT_EQ(operations, 65u);
    EXPECT_EQ(multi, 7u);
    EXPECT_EQ(paths["/v1/scan-history/{history_id}"].size(), 2u);
    EXPECT_TRUE(paths.contains("/v1/scans/{scan_id}/progress"));
    EXPECT_FALSE(paths.contains("/v1/schedules"));

    // Searches the raw text: methods serialise in alphabetical order, so get is the first key
    // under /v1/settings/general and at least one path has delete first.
    const std::string text = r.body;
    const auto general = text.find(R"("/v1/settings/general":{"get")");
    EXPECT_NE(general, std::string::npos);
    EXPECT_NE(text.find(R"({"delete":{"responses")"), std::string::npos);

    auto tls = make_state("x.db", "0.0.0.0", 9443, true);
    // The servers URL follows the state's host, port and TLS flag.
    EXPECT_EQ(api::handle_api_openapi(tls)["servers"][0]["url"], "https://0.0.0.0:9443");
}

TEST_F(ApiTest, CapabilityDocument) {
    // The fake clock fixes generated_at at 1750000000, so two calls in the same second return the
    // same text.
    platform::ScopedFakeClock clock(1'750'000'000);
    auto r = call("GET", "/v1/meta/capabilities");
    ASSERT_EQ(r.status, 200);
    auto doc = body_json(r);
    EXPECT_TRUE(r.body.starts_with(R"({"api_version":"v1","app_version":"3.1.0","generated_at":1750000000,"groups":[{"name":"meta","routes":["GET /status",)"))
        << r.body.substr(0, 200);
    EXPECT_EQ(r.body, call("GET", "/v1/meta/capabilities").body);  // same second, same document

    const auto& groups = doc["groups"];
    ASSERT_EQ(groups.size(), 16u);
    std::set<std::string> routes, beta;
    std::size_t count = 0;
    for (const auto& g : groups) {
        if (g["status"] == "beta") beta.insert(g["name"].get<std::string>());
        else EXPECT_EQ(g["status"], "active");
        for (const auto& route : g["routes"]) {
            routes.insert(route.get<std::string>());
            ++count;
        }
    }
    // A count equal to the set size means no route is listed in two groups.
    EXPECT_EQ(count, 90u);
    EXPECT_EQ(routes.size(), 90u);
    // Only these three groups are beta; every other group must be active.
    EXPECT_EQ(beta, (std::set<std::string>{"events", "mcp", "webhooks"}));
    EXPECT_EQ(groups[15]["name"], "schedules");

    // Capabilities list 90 routes against 65 OpenAPI operations, so the inclusion runs one way
    // only. For instance, a schedules group exists while the OpenAPI paths have no /v1/schedules.
    const auto known = table_routes();
    for (const auto& route : routes) EXPECT_TRUE(known.contains(route)) << route;
    // Every OpenAPI operation is in the capability document too.
    for (const auto& [path, methods] : api::handle_api_openapi(state_)["paths"].items())
        for (const auto& [method, op] : methods.items()) {
            std::string route = path;
            for (std::size_t open; (open = route.find('{')) != std::string::npos;) {
                route.replace(route.find('}'), 1, "");
                route.replace(open, 1, ":");
            }
            EXPECT_TRUE(routes.contains(text::ascii_upper(method) + " " + route)) << path;
        }
    // Legacy and unregistered routes must not appear.
    for (const char* absent : {"POST /scan", "POST /api/scan", "GET /v1/findings/lifecycle", "GET /v1/org-units"})
        EXPECT_FALSE(routes.contains(absent)) << absent;
}

}  // namespace
}  // namespace ovt::testing
