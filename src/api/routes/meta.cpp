/*
 * Builds the local API's self-description documents (status, OpenAPI schema, capability groups,
 * error model, compatibility policy, event types and MCP tool list) and mounts them as GET routes.
 * Two static tables drive the generated parts: kOpenApiOperations feeds the OpenAPI paths, and
 * kCapabilityGroups points at per-group route arrays that become ApiCapabilityGroup values and
 * then JSON. Status and OpenAPI read scheme, host and port from LocalApiState. The other documents
 * are constant, except for the capabilities timestamp. The two tables are independent literals:
 * the capability groups list cloud account, proxy, notification, schedule and account routes that
 * kOpenApiOperations does not, so a route added to one does not appear in the other.
 */
#include "api/routes/meta.hpp"

#include <array>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "api/route_table.hpp"
#include "platform/clock.hpp"
#include "util/text.hpp"

namespace ovt::api {

namespace {

using nlohmann::json;

// One row of the OpenAPI table. `method` is upper case and is lowercased when it becomes the
// operation key. `path` marks parameters as `:name` segments.
struct OpenApiOperation {
    std::string_view method;
    std::string_view path;
    std::string_view summary;
};

// `routes` views a static constexpr array below, so a spec owns no storage. Each entry has the
// "METHOD path" form that ApiCapabilityGroup::routes also uses.
struct CapabilityGroupSpec {
    std::string_view name;
    std::string_view status;
    std::span<const std::string_view> routes;
};

// Rows that share a path, such as GET and PATCH of /v1/settings/general, merge into one OpenAPI
// path item keyed by method. A second row with the same method and path would overwrite the first.
constexpr std::array kOpenApiOperations = std::to_array<OpenApiOperation>({
    {"GET", "/status", "Health and runtime metadata"},
    {"GET", "/v1/openapi.json", "Machine-readable OpenAPI 3.1 schema"},
    {"GET", "/v1/meta/capabilities", "Capability groups and route inventory"},
    {"GET", "/v1/meta/error-model", "Error envelope and retry semantics"},
    {"GET", "/v1/meta/compatibility", "API versioning and deprecation policy"},
    {"GET", "/v1/settings/general", "General runtime settings"},
    {"PATCH", "/v1/settings/general", "Update general runtime settings"},
    {"GET", "/v1/settings/network", "Network and local API settings"},
    {"PATCH", "/v1/settings/network", "Update network and local API settings"},
    {"GET", "/v1/settings/scan-policy", "Global and provider scan policy settings"},
    {"PATCH", "/v1/settings/scan-policy", "Update scan policy settings"},
    {"GET", "/v1/scans", "List scan jobs with optional cursor pagination"},
    {"POST", "/v1/scans", "Create an asynchronous scan job"},
    {"GET", "/v1/scans/:scan_id", "Get one scan job"},
    {"GET", "/v1/scans/:scan_id/progress", "Get scan progress"},
    {"POST", "/v1/scans/:scan_id/cancel", "Cancel a scan"},
    {"GET", "/v1/findings", "List current findings with optional cursor pagination"},
    {"GET", "/v1/findings/handled", "List handled resource IDs"},
    {"POST", "/v1/findings/:resource_id/handled", "Mark a finding handled"},
    {"GET", "/v1/scan-history", "List scan history with optional cursor pagination"},
    {"GET", "/v1/scan-history/:history_id", "Get scan history detail"},
    {"DELETE", "/v1/scan-history/:history_id", "Delete scan history detail"},
    {"POST", "/v1/reports/generate", "Generate a report artifact"},
    {"GET", "/v1/reports", "List report artifacts with optional cursor pagination"},
    {"POST", "/v1/handoff/packages", "Create and persist a local handoff package"},
    {"GET", "/v1/handoff/packages", "List local handoff packages with optional cursor pagination"},
    {"GET", "/v1/handoff/packages/:package_id", "Get one local handoff package"},
    {"GET", "/v1/reports/overview", "Governance overview report"},
    {"GET", "/v1/reports/trend", "Trend report"},
    {"GET", "/v1/reports/error-taxonomy", "Error taxonomy report"},
    {"GET", "/v1/reports/k8s-governance", "Kubernetes governance report"},
    {"GET", "/v1/reports/k8s-action-plan", "Kubernetes action plan"},
    {"GET", "/v1/reports/ai-governance", "AI runtime governance report"},
    {"GET", "/v1/reports/:report_id", "Get report metadata"},
    {"GET", "/v1/reports/:report_id/download", "Download report bytes"},
    {"GET", "/v1/events", "List local API/audit events with cursor pagination"},
    {"GET", "/v1/events/types", "List event type names"},
    {"GET", "/v1/webhooks", "List webhook subscriptions"},
    {"POST", "/v1/webhooks", "Create webhook subscription with optional HMAC secret"},
    {"DELETE", "/v1/webhooks/:webhook_id", "Delete webhook subscription"},
    {"POST", "/v1/webhooks/:webhook_id/test", "Send signed webhook test event"},
    {"GET", "/v1/mcp/capabilities", "MCP tool inventory"},
    {"POST", "/v1/mcp/tools/run-scan", "MCP run scan tool"},
    {"GET", "/v1/mcp/tools/get-scan/:scan_id", "MCP get scan tool"},
    {"GET", "/v1/mcp/tools/settings", "MCP settings snapshot tool"},
    {"PATCH", "/v1/mcp/tools/settings/general", "MCP update general settings tool"},
    {"PATCH", "/v1/mcp/tools/scan-policy", "MCP update scan policy tool"},
    {"GET", "/v1/mcp/tools/reports", "MCP list reports tool"},
    {"GET", "/v1/mcp/tools/reports/:report_id", "MCP get report metadata tool"},
    {"GET", "/v1/mcp/tools/k8s-governance", "MCP Kubernetes governance tool"},
    {"GET", "/v1/mcp/tools/k8s-action-plan", "MCP Kubernetes action plan tool"},
    {"GET", "/v1/k8s/contexts", "List kubeconfig contexts"},
    {"POST", "/v1/k8s/scans", "Run Kubernetes-only local scan"},
    {"GET", "/v1/k8s/findings", "List Kubernetes findings"},
    {"GET", "/v1/k8s/gpu-summary", "Summarize Kubernetes GPU allocatable/requested/limits"},
    {"GET", "/v1/k8s/nodes", "List Kubernetes nodes"},
    {"GET", "/v1/k8s/pods", "List Kubernetes pods"},
    {"GET", "/v1/k8s/workloads", "List Kubernetes workloads"},
    {"GET", "/v1/k8s/persistent-volumes", "List Kubernetes PersistentVolumes"},
    {"GET", "/v1/k8s/persistent-volume-claims", "List Kubernetes PersistentVolumeClaims"},
    {"GET", "/v1/k8s/services", "List Kubernetes services"},
    {"GET", "/v1/ai/devices", "List local AI runtime devices"},
    {"POST", "/v1/ai/scans", "Run local AI runtime scan"},
    {"GET", "/v1/ai/findings", "List AI runtime findings"},
    {"GET", "/v1/ai/recommendations", "List AI runtime recommendations"},
});

// Group routes keep the `:param` spelling; only the OpenAPI document converts parameters to
// `{param}`.
constexpr std::array kGroup_meta = std::to_array<std::string_view>({
    "GET /status",
    "GET /v1/openapi.json",
    "GET /v1/meta/capabilities",
    "GET /v1/meta/error-model",
    "GET /v1/meta/compatibility",
});
constexpr std::array kGroup_scan = std::to_array<std::string_view>({
    "GET /v1/scans",
    "POST /v1/scans",
    "GET /v1/scans/:scan_id",
    "GET /v1/scans/:scan_id/progress",
    "POST /v1/scans/:scan_id/cancel",
});
// The findings group also carries the scan-history routes, so those are reported under "findings"
// in the capabilities document.
constexpr std::array kGroup_findings = std::to_array<std::string_view>({
    "GET /v1/findings",
    "GET /v1/findings/handled",
    "POST /v1/findings/:resource_id/handled",
    "GET /v1/scan-history",
    "GET /v1/scan-history/:history_id",
    "DELETE /v1/scan-history/:history_id",
});
// Handoff packages form their own group, even though the OpenAPI table lists them among the report
// rows.
constexpr std::array kGroup_handoff = std::to_array<std::string_view>({
    "POST /v1/handoff/packages",
    "GET /v1/handoff/packages",
    "GET /v1/handoff/packages/:package_id",
});
// Fixed-name report routes such as /v1/reports/overview sit beside /v1/reports/:report_id; the
// list only describes routes and does not decide how they match.
constexpr std::array kGroup_reports = std::to_array<std::string_view>({
    "POST /v1/reports/generate",
    "GET /v1/reports",
    "GET /v1/reports/overview",
    "GET /v1/reports/trend",
    "GET /v1/reports/error-taxonomy",
    "GET /v1/reports/k8s-governance",
    "GET /v1/reports/k8s-action-plan",
    "GET /v1/reports/ai-governance",
    "GET /v1/reports/:report_id",
    "GET /v1/reports/:report_id/download",
});
constexpr std::array kGroup_events = std::to_array<std::string_view>({
    "GET /v1/events",
    "GET /v1/events/types",
});
constexpr std::array kGroup_webhooks = std::to_array<std::string_view>({
    "GET /v1/webhooks",
    "POST /v1/webhooks",
    "DELETE /v1/webhooks/:webhook_id",
    "POST /v1/webhooks/:webhook_id/test",
});
// Holds every MCP tool route plus the capability route itself. handle_api_mcp_capabilities lists
// the same tool routes without the capability route.
constexpr std::array kGroup_mcp = std::to_array<std::string_view>({
    "GET /v1/mcp/capabilities",
    "POST /v1/mcp/tools/run-scan",
    "GET /v1/mcp/tools/get-scan/:scan_id",
    "GET /v1/mcp/tools/settings",
    "PATCH /v1/mcp/tools/settings/general",
    "PATCH /v1/mcp/tools/scan-policy",
    "GET /v1/mcp/tools/reports",
    "GET /v1/mcp/tools/reports/:report_id",
    "GET /v1/mcp/tools/k8s-governance",
    "GET /v1/mcp/tools/k8s-action-plan",
});
// The accounts group has a single read route.
constexpr std::array kGroup_accounts = std::to_array<std::string_view>({
    "GET /v1/accounts",
});
constexpr std::array kGroup_kubernetes = std::to_array<std::string_view>({
    "GET /v1/k8s/contexts",
    "POST /v1/k8s/scans",
    "GET /v1/k8s/findings",
    "GET /v1/k8s/gpu-summary",
    "GET /v1/k8s/nodes",
    "GET /v1/k8s/pods",
    "GET /v1/k8s/workloads",
    "GET /v1/k8s/persistent-volumes",
    "GET /v1/k8s/persistent-volume-claims",
    "GET /v1/k8s/services",
});
constexpr std::array kGroup_ai_runtime = std::to_array<std::string_view>({
    "GET /v1/ai/devices",
    "POST /v1/ai/scans",
    "GET /v1/ai/findings",
    "GET /v1/ai/recommendations",
});
constexpr std::array kGroup_cloud_accounts = std::to_array<std::string_view>({
    "GET /v1/cloud-accounts",
    "POST /v1/cloud-accounts",
    "GET /v1/cloud-accounts/:account_id",
    "PATCH /v1/cloud-accounts/:account_id",
    "DELETE /v1/cloud-accounts/:account_id",
    "POST /v1/cloud-accounts/test",
});
constexpr std::array kGroup_proxies = std::to_array<std::string_view>({
    "GET /v1/proxies",
    "POST /v1/proxies",
    "GET /v1/proxies/:proxy_id",
    "PATCH /v1/proxies/:proxy_id",
    "DELETE /v1/proxies/:proxy_id",
    "POST /v1/proxies/test",
});
constexpr std::array kGroup_notifications = std::to_array<std::string_view>({
    "GET /v1/notifications/channels",
    "POST /v1/notifications/channels",
    "PATCH /v1/notifications/channels/:channel_id",
    "DELETE /v1/notifications/channels/:channel_id",
    "POST /v1/notifications/channels/test",
    "GET /v1/notifications/policy",
    "PATCH /v1/notifications/policy",
});
constexpr std::array kGroup_settings = std::to_array<std::string_view>({
    "GET /v1/settings/general",
    "PATCH /v1/settings/general",
    "GET /v1/settings/network",
    "PATCH /v1/settings/network",
    "GET /v1/settings/scan-policy",
    "PATCH /v1/settings/scan-policy",
});
constexpr std::array kGroup_schedules = std::to_array<std::string_view>({
    "GET /v1/schedules",
    "POST /v1/schedules",
    "GET /v1/schedules/:schedule_id",
    "DELETE /v1/schedules/:schedule_id",
    "POST /v1/schedules/:schedule_id/run-now",
});

// The order here is the order of "groups" in the capabilities document. Events, webhooks and mcp
// are the three "beta" groups; the rest are "active".
constexpr std::array kCapabilityGroups = std::to_array<CapabilityGroupSpec>({
    {"meta", "active", kGroup_meta},
    {"scan", "active", kGroup_scan},
    {"findings", "active", kGroup_findings},
    {"handoff", "active", kGroup_handoff},
    {"reports", "active", kGroup_reports},
    {"events", "beta", kGroup_events},
    {"webhooks", "beta", kGroup_webhooks},
    {"mcp", "beta", kGroup_mcp},
    {"accounts", "active", kGroup_accounts},
    {"kubernetes", "active", kGroup_kubernetes},
    {"ai_runtime", "active", kGroup_ai_runtime},
    {"cloud_accounts", "active", kGroup_cloud_accounts},
    {"proxies", "active", kGroup_proxies},
    {"notifications", "active", kGroup_notifications},
    {"settings", "active", kGroup_settings},
    {"schedules", "active", kGroup_schedules},
});

// The scheme depends only on tls_enabled. It is shared by base_url in the status document and by
// the OpenAPI server URL, so the two always agree.
std::string_view transport(const LocalApiState& state) { return state.tls_enabled ? "https" : "http"; }

// "/v1/scans/:scan_id" -> "/v1/scans/{scan_id}".
std::string document_path(std::string_view path) {
    // Each segment is handled on its own, and only a segment that starts with ':' changes. For
    // example, ":scan_id" becomes "{scan_id}", while "v1" and "scans" pass through.
    std::vector<std::string> segments = text::split(path, '/');
    for (std::string& segment : segments)
        if (segment.starts_with(':')) segment = "{" + segment.substr(1) + "}";
    // Joining with the same separator restores the original slashes around the rewritten segments.
    return text::join(segments, "/");
}

// Every operation gets the same six response codes whatever its method, plus its summary from the
// table. No parameters, request bodies or schemas are emitted.
json operation_object(const OpenApiOperation& op) {
    json responses = json::object();
    responses["200"] = {{"description", "OK"}};
    responses["400"] = {{"description", "Bad request"}};
    responses["401"] = {{"description", "Unauthorized"}};
    responses["404"] = {{"description", "Not found"}};
    responses["429"] = {{"description", "Rate limited"}};
    responses["500"] = {{"description", "Internal error"}};
    json security = json::array();
    // An empty security array marks an operation as needing no authentication. /status is the only
    // path left without the bearerAuth requirement.
    if (op.path != "/status") security.push_back({{"bearerAuth", json::array()}});
    json out = json::object();
    out["summary"] = op.summary;
    out["security"] = std::move(security);
    out["responses"] = std::move(responses);
    return out;
}

}  // namespace

json handle_api_status(const LocalApiState& state) {
    json doc = json::object();
    doc["api_enabled"] = state.api_enabled;
    doc["api_version"] = "v1";
    doc["base_url"] = fmt::format("{}://{}:{}", transport(state), state.bind_host, state.port);
    doc["listen_host"] = state.bind_host;
    doc["listen_port"] = state.port;
    // These two entries are constants and do not depend on the state.
    doc["loopback_without_token"] = false;
    doc["remote_auth"] = "bearer_token_required";
    // self_signed_tls simply mirrors tls_enabled; no certificate is inspected.
    doc["self_signed_tls"] = state.tls_enabled;
    doc["status"] = "running";
    doc["tls_enabled"] = state.tls_enabled;
    doc["transport"] = transport(state);
    doc["version"] = state.app_version;
    return doc;
}

// A constant document. Its status codes are the five error codes operation_object also lists,
// without the 200.
json handle_api_error_model() {
    json codes = json::array();
    for (const auto& [status, meaning] : std::initializer_list<std::pair<int, const char*>>{
             {400, "validation_error"},
             {401, "auth_required_or_invalid_token"},
             {404, "resource_not_found"},
             {429, "rate_limited"},
             {500, "internal_error"},
         })
        codes.push_back({{"meaning", meaning}, {"status", status}});
    json doc = json::object();
    doc["common_status_codes"] = std::move(codes);
    // Describes the current error body as a single "error" string member.
    doc["error_envelope"] = {{"error", "string"}};
    doc["notes"] = json::array({
        R"(Current v1 compatibility keeps legacy {"error":"..."} responses.)",
        "Future versions may add structured fields such as code/stage/reason while preserving backward "
        "compatibility.",
        "Governance error taxonomy categories: auth, network, timeout, config, rate_limit, service, unknown.",
    });
    return doc;
}

// The pagination section describes listing::page_list. A bare array is returned unless a cursor or
// envelope=true is sent; then the answer is {items, page}, and the next cursor is read from
// page.next_cursor.
json handle_api_compatibility() {
    json pagination = json::object();
    pagination["cursor_field"] = "page.next_cursor";
    pagination["envelope_opt_in"] = "Use envelope=true or cursor to receive {items,page}.";
    pagination["legacy_array_default"] = true;
    json signing = json::object();
    // These signing values are only documented here; nothing in this file computes or checks a
    // signature.
    signing["algorithm"] = "HMAC-SHA256";
    signing["headers"] = json::array({"X-OVT-Event", "X-OVT-Timestamp", "X-OVT-Signature"});
    signing["replay_window_seconds"] = 300;
    signing["signed_payload"] = "timestamp + '.' + raw_json_body";
    json policy = json::object();
    policy["additive_changes"] = "New fields, routes, query parameters, and enum values may be added within v1.";
    policy["breaking_changes"] = "Breaking changes require a new major API namespace.";
    // An empty array means no route is currently declared deprecated.
    policy["deprecated_routes"] = json::array();
    policy["minimum_notice_days"] = 90;
    policy["pagination"] = std::move(pagination);
    policy["webhook_signing"] = std::move(signing);
    json doc = json::object();
    doc["api_version"] = "v1";
    doc["compatibility_policy"] = std::move(policy);
    doc["stability"] = "additive";
    return doc;
}

// A fixed list of four event names, not derived from any event store.
json handle_api_event_types() {
    return {{"events", json::array({"scan.completed", "scan.failed", "scan.started", "notification.tested"})}};
}

// Each tool name is paired with the route that serves it. The routes match kGroup_mcp, leaving out
// GET /v1/mcp/capabilities.
json handle_api_mcp_capabilities() {
    json tools = json::array();
    for (const auto& [name, route] : std::initializer_list<std::pair<const char*, const char*>>{
             {"run_scan", "POST /v1/mcp/tools/run-scan"},
             {"get_scan", "GET /v1/mcp/tools/get-scan/:scan_id"},
             {"get_settings", "GET /v1/mcp/tools/settings"},
             {"update_general_settings", "PATCH /v1/mcp/tools/settings/general"},
             {"update_scan_policy", "PATCH /v1/mcp/tools/scan-policy"},
             {"list_reports", "GET /v1/mcp/tools/reports"},
             {"get_report", "GET /v1/mcp/tools/reports/:report_id"},
             {"get_k8s_governance", "GET /v1/mcp/tools/k8s-governance"},
             {"get_k8s_action_plan", "GET /v1/mcp/tools/k8s-action-plan"},
         })
        tools.push_back({{"name", name}, {"route", route}});
    // mcp_beta is always true, which agrees with the "beta" status of the mcp capability group.
    return {{"mcp_beta", true}, {"tools", std::move(tools)}};
}

// Fills "paths" from kOpenApiOperations and wraps it with info, the server URL and the bearer
// scheme. The server URL is formatted exactly like base_url in the status document.
json handle_api_openapi(const LocalApiState& state) {
    json paths = json::object();
    for (const OpenApiOperation& op : kOpenApiOperations) {
        // operator[] on a JSON object inserts a null value on a path's first use. The next line
        // turns it into an object so methods can be added as keys.
        json& entry = paths[document_path(op.path)];
        if (entry.is_null()) entry = json::object();
        // The method key is the lowercased table method, so "PATCH" becomes "patch", as OpenAPI
        // path items expect.
        entry[text::ascii_lower(op.method)] = operation_object(op);
    }
    json doc = json::object();
    doc["openapi"] = "3.1.0";
    doc["info"] = {
        {"title", "Orvanta Hub Local API"},
        {"version", state.app_version},
        {"description",
         "Local-first Orvanta Hub API. Cloud credentials and scan results stay on the operator machine."},
    };
    doc["servers"] = json::array({{{"url", fmt::format("{}://{}:{}", transport(state), state.bind_host, state.port)}}});
    // The scheme name "bearerAuth" must match the name operation_object puts in each security
    // requirement.
    doc["components"] = {{"securitySchemes", {{"bearerAuth", {{"type", "http"}, {"scheme", "bearer"}}}}}};
    doc["paths"] = std::move(paths);
    return doc;
}

// Copies the string_view tables into owned strings so each group fits the ApiCapabilityGroup
// struct and its JSON Record. The output keeps the order of kCapabilityGroups.
std::vector<ApiCapabilityGroup> api_capability_groups() {
    std::vector<ApiCapabilityGroup> groups;
    groups.reserve(kCapabilityGroups.size());
    for (const CapabilityGroupSpec& g : kCapabilityGroups) {
        ApiCapabilityGroup group{std::string(g.name), std::string(g.status), {}};
        for (std::string_view route : g.routes) group.routes.emplace_back(route);
        groups.push_back(std::move(group));
    }
    return groups;
}

json handle_api_capabilities(const LocalApiState& state) {
    json groups = json::array();
    // Each group is written through the Record specialization of ApiCapabilityGroup, giving
    // members name, status and routes.
    for (const ApiCapabilityGroup& group : api_capability_groups()) groups.push_back(ovt::json::write_sorted_value(group));
    json doc = json::object();
    doc["api_version"] = "v1";
    doc["app_version"] = state.app_version;
    // A negative clock reading is clamped to 0, so generated_at is never negative.
    doc["generated_at"] = std::max<std::int64_t>(0, platform::now_unix());
    doc["groups"] = std::move(groups);
    return doc;
}

// `doc` wraps a builder that takes no input, and `stateful` passes ctx.state() to its builder.
// Both take plain function pointers, so only functions without captures fit. Each request rebuilds
// its document from scratch.
void register_meta_routes(Router& router) {
    auto doc = [](json (*build)()) { return [build](RouteContext&) { return json_response(build()); }; };
    auto stateful = [](json (*build)(const LocalApiState&)) {
        return [build](RouteContext& ctx) { return json_response(build(ctx.state())); };
    };
    mount(router, Method::Get, "/status", stateful(handle_api_status));
    mount(router, Method::Get, "/v1/openapi.json", stateful(handle_api_openapi));
    mount(router, Method::Get, "/v1/meta/capabilities", stateful(handle_api_capabilities));
    mount(router, Method::Get, "/v1/meta/error-model", doc(handle_api_error_model));
    mount(router, Method::Get, "/v1/meta/compatibility", doc(handle_api_compatibility));
    // These two routes are mounted here although the capability document lists them under the
    // events and mcp groups.
    mount(router, Method::Get, "/v1/events/types", doc(handle_api_event_types));
    mount(router, Method::Get, "/v1/mcp/capabilities", doc(handle_api_mcp_capabilities));
}

}  // namespace ovt::api
