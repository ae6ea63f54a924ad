/*
 * Holds the local API's fixed list of routes and uses it as the authority for what the server may
 * mount. Each row gives a method, a path pattern, a handler name and a cost. route_table hands out
 * the whole list, while is_known_route and mount look rows up by exact method and pattern text.
 * mount throws for any pair the list lacks and passes the row's cost on to the router, so a
 * route's cost is decided here and not where its handler is registered.
 */
#include "api/route_table.hpp"

#include <array>
#include <stdexcept>

#include <fmt/format.h>

namespace ovt::api {

namespace {

// Rows without a fourth value take RouteSpec's default cost. RouteCost::Brief appears only on GET
// rows. Every POST, PATCH and DELETE row carries the default, and so do GET rows such as the
// reports, k8s and ai routes and several mcp tools. Segments starting with ':' are parameter names
// written into the pattern, and lookups here compare them only as literal text. One handler name
// may serve several rows: POST /scan, /api/scan and /v1/scans all name handle_api_scan. A route
// must have a row here before it can be mounted.
constexpr std::array kRoutes = std::to_array<RouteSpec>({
    {Method::Get, "/status", "handle_api_status", RouteCost::Brief},
    {Method::Get, "/v1/openapi.json", "handle_api_openapi", RouteCost::Brief},
    {Method::Get, "/v1/meta/capabilities", "handle_api_capabilities", RouteCost::Brief},
    {Method::Get, "/v1/meta/error-model", "handle_api_error_model", RouteCost::Brief},
    {Method::Get, "/v1/meta/compatibility", "handle_api_compatibility", RouteCost::Brief},
    {Method::Get, "/v1/settings/general", "handle_api_settings_general", RouteCost::Brief},
    {Method::Patch, "/v1/settings/general", "handle_api_patch_settings_general"},
    {Method::Get, "/v1/settings/network", "handle_api_settings_network", RouteCost::Brief},
    {Method::Patch, "/v1/settings/network", "handle_api_patch_settings_network"},
    {Method::Get, "/v1/settings/scan-policy", "handle_api_settings_scan_policy", RouteCost::Brief},
    {Method::Patch, "/v1/settings/scan-policy", "handle_api_patch_settings_scan_policy"},
    {Method::Post, "/scan", "handle_api_scan"},
    {Method::Post, "/api/scan", "handle_api_scan"},
    {Method::Get, "/v1/scans", "handle_api_list_scans", RouteCost::Brief},
    {Method::Post, "/v1/scans", "handle_api_scan"},
    {Method::Get, "/v1/scans/:scan_id", "handle_api_get_scan", RouteCost::Brief},
    {Method::Get, "/v1/scans/:scan_id/progress", "handle_api_scan_progress", RouteCost::Brief},
    {Method::Post, "/v1/scans/:scan_id/cancel", "handle_api_cancel_scan"},
    {Method::Get, "/v1/findings", "handle_api_list_findings", RouteCost::Brief},
    {Method::Get, "/v1/findings/lifecycle", "handle_api_list_finding_lifecycle", RouteCost::Brief},
    {Method::Get, "/v1/findings/lifecycle/summary", "handle_api_get_finding_lifecycle_summary", RouteCost::Brief},
    {Method::Patch, "/v1/findings/:resource_id/lifecycle", "handle_api_update_finding_lifecycle"},
    {Method::Get, "/v1/finding-owners", "handle_api_list_finding_owners", RouteCost::Brief},
    {Method::Post, "/v1/finding-owners", "handle_api_upsert_finding_owner"},
    {Method::Get, "/v1/org-units", "handle_api_list_org_units", RouteCost::Brief},
    {Method::Post, "/v1/org-units", "handle_api_upsert_org_unit"},
    {Method::Post, "/v1/finding-owners/:owner_id/deactivate", "handle_api_deactivate_finding_owner"},
    {Method::Get, "/v1/reports/org-lifecycle-summary", "handle_api_org_unit_lifecycle_summary"},
    {Method::Get, "/v1/findings/handled", "handle_api_list_handled_findings", RouteCost::Brief},
    {Method::Post, "/v1/findings/:resource_id/handled", "handle_api_mark_finding_handled"},
    {Method::Get, "/v1/scan-history", "handle_api_list_scan_history", RouteCost::Brief},
    {Method::Get, "/v1/scan-history/:history_id", "handle_api_get_scan_history_item", RouteCost::Brief},
    {Method::Delete, "/v1/scan-history/:history_id", "handle_api_delete_scan_history_item"},
    {Method::Post, "/v1/handoff/packages", "handle_api_create_handoff_package"},
    {Method::Get, "/v1/handoff/packages", "handle_api_list_handoff_packages", RouteCost::Brief},
    {Method::Get, "/v1/handoff/packages/:package_id", "handle_api_get_handoff_package", RouteCost::Brief},
    {Method::Post, "/v1/reports/generate", "handle_api_generate_report"},
    {Method::Get, "/v1/reports", "handle_api_list_reports"},
    {Method::Get, "/v1/reports/overview", "handle_api_reports_overview"},
    {Method::Get, "/v1/reports/trend", "handle_api_reports_trend"},
    {Method::Get, "/v1/reports/error-taxonomy", "handle_api_reports_error_taxonomy"},
    {Method::Get, "/v1/reports/k8s-governance", "handle_api_reports_k8s_governance"},
    {Method::Get, "/v1/reports/k8s-action-plan", "handle_api_reports_k8s_action_plan"},
    {Method::Get, "/v1/reports/ai-governance", "handle_api_reports_ai_governance"},
    {Method::Get, "/v1/reports/:report_id", "handle_api_get_report"},
    {Method::Get, "/v1/reports/:report_id/download", "handle_api_download_report"},
    {Method::Get, "/v1/events", "handle_api_list_events", RouteCost::Brief},
    {Method::Get, "/v1/events/types", "handle_api_event_types", RouteCost::Brief},
    {Method::Get, "/v1/webhooks", "handle_api_list_webhooks", RouteCost::Brief},
    {Method::Post, "/v1/webhooks", "handle_api_create_webhook"},
    {Method::Delete, "/v1/webhooks/:webhook_id", "handle_api_delete_webhook"},
    {Method::Post, "/v1/webhooks/:webhook_id/test", "handle_api_test_webhook"},
    {Method::Get, "/v1/mcp/capabilities", "handle_api_mcp_capabilities", RouteCost::Brief},
    {Method::Post, "/v1/mcp/tools/run-scan", "handle_api_mcp_run_scan"},
    {Method::Get, "/v1/mcp/tools/k8s-governance", "handle_api_mcp_get_k8s_governance"},
    {Method::Get, "/v1/mcp/tools/k8s-action-plan", "handle_api_mcp_get_k8s_action_plan"},
    {Method::Get, "/v1/mcp/tools/get-scan/:scan_id", "handle_api_mcp_get_scan", RouteCost::Brief},
    {Method::Get, "/v1/mcp/tools/settings", "handle_api_mcp_get_settings", RouteCost::Brief},
    {Method::Patch, "/v1/mcp/tools/settings/general", "handle_api_mcp_update_general_settings"},
    {Method::Patch, "/v1/mcp/tools/scan-policy", "handle_api_mcp_update_scan_policy"},
    {Method::Get, "/v1/mcp/tools/reports", "handle_api_mcp_list_reports"},
    {Method::Get, "/v1/mcp/tools/reports/:report_id", "handle_api_mcp_get_report"},
    {Method::Get, "/v1/k8s/contexts", "handle_api_k8s_contexts"},
    {Method::Post, "/v1/k8s/scans", "handle_api_k8s_scan"},
    {Method::Get, "/v1/k8s/findings", "handle_api_k8s_findings"},
    {Method::Get, "/v1/k8s/gpu-summary", "handle_api_k8s_gpu_summary"},
    {Method::Get, "/v1/k8s/nodes", "handle_api_k8s_nodes"},
    {Method::Get, "/v1/k8s/pods", "handle_api_k8s_pods"},
    {Method::Get, "/v1/k8s/workloads", "handle_api_k8s_workloads"},
    {Method::Get, "/v1/k8s/persistent-volumes", "handle_api_k8s_persistent_volumes"},
    {Method::Get, "/v1/k8s/persistent-volume-claims", "handle_api_k8s_persistent_volume_claims"},
    {Method::Get, "/v1/k8s/services", "handle_api_k8s_services"},
    {Method::Get, "/v1/ai/devices", "handle_api_ai_devices"},
    {Method::Post, "/v1/ai/scans", "handle_api_ai_scan"},
    {Method::Get, "/v1/ai/findings", "handle_api_ai_findings"},
    {Method::Get, "/v1/ai/recommendations", "handle_api_ai_recommendations"},
    {Method::Get, "/v1/accounts", "handle_api_accounts", RouteCost::Brief},
    {Method::Get, "/v1/cloud-accounts", "handle_api_list_cloud_accounts", RouteCost::Brief},
    {Method::Post, "/v1/cloud-accounts", "handle_api_create_cloud_account"},
    {Method::Get, "/v1/cloud-accounts/:account_id", "handle_api_get_cloud_account", RouteCost::Brief},
    {Method::Patch, "/v1/cloud-accounts/:account_id", "handle_api_update_cloud_account"},
    {Method::Delete, "/v1/cloud-accounts/:account_id", "handle_api_delete_cloud_account"},
    {Method::Post, "/v1/cloud-accounts/test", "handle_api_test_cloud_account"},
    {Method::Get, "/v1/proxies", "handle_api_list_proxies", RouteCost::Brief},
    {Method::Post, "/v1/proxies", "handle_api_create_proxy"},
    {Method::Get, "/v1/proxies/:proxy_id", "handle_api_get_proxy", RouteCost::Brief},
    {Method::Patch, "/v1/proxies/:proxy_id", "handle_api_update_proxy"},
    {Method::Delete, "/v1/proxies/:proxy_id", "handle_api_delete_proxy"},
    {Method::Post, "/v1/proxies/test", "handle_api_test_proxy"},
    {Method::Get, "/v1/notifications/channels", "handle_api_list_notification_channels", RouteCost::Brief},
    {Method::Post, "/v1/notifications/channels", "handle_api_create_notification_channel"},
    {Method::Patch, "/v1/notifications/channels/:channel_id", "handle_api_update_notification_channel"},
    {Method::Delete, "/v1/notifications/channels/:channel_id", "handle_api_delete_notification_channel"},
    {Method::Post, "/v1/notifications/channels/test", "handle_api_test_notification_channel"},
    {Method::Get, "/v1/notifications/policy", "handle_api_get_notification_policy", RouteCost::Brief},
    {Method::Patch, "/v1/notifications/policy", "handle_api_patch_notification_policy"},
    {Method::Get, "/v1/schedules", "handle_api_list_schedules", RouteCost::Brief},
    {Method::Post, "/v1/schedules", "handle_api_create_schedule"},
    {Method::Get, "/v1/schedules/:schedule_id", "handle_api_get_schedule", RouteCost::Brief},
    {Method::Delete, "/v1/schedules/:schedule_id", "handle_api_delete_schedule"},
    {Method::Post, "/v1/schedules/:schedule_id/run-now", "handle_api_run_schedule_now"},
});

}  // namespace

// The span views a namespace-scope array with static storage, so it stays valid for the whole run.
// It lists the rows in table order, including rows that share a handler name.
std::span<const RouteSpec> route_table() { return kRoutes; }

namespace {

// Scans the table in order and returns the first row whose method and pattern text both equal the
// arguments, or null when none does. A concrete path such as "/v1/scans/abc" matches no row,
// because ":scan_id" is compared as written rather than as a parameter. The returned pointer
// refers into the static table, so it stays valid for the whole run. If two rows ever shared
// method and path, every lookup would stop at the earlier one.
const RouteSpec* find_route(Method method, std::string_view path) {
    for (const RouteSpec& r : kRoutes)
        if (r.method == method && r.path == path) return &r;
    return nullptr;
}

}  // namespace

// True only for exact pairs from the table. For example, (Get, "/v1/scans/:scan_id") is known, but
// (Get, "/v1/scans/42") and (Post, "/status") are not.
bool is_known_route(Method method, std::string_view path) { return find_route(method, path) != nullptr; }

// Registers a handler under an existing row for this exact method and pattern. The router receives
// the row's cost, so a caller cannot choose a cost of its own or mount a route the table does not
// describe.
void mount(Router& router, Method method, std::string_view path, RouteHandler handler) {
    const RouteSpec* row = find_route(method, path);
    // An unlisted pair is a programming error. The exception names the method, through
    // method_name, and the path, and it stops mounting at the first such route instead of serving
    // it.
    if (!row) throw std::logic_error(fmt::format("not a route of the local API: {} {}", method_name(method), path));
    // The caller's pattern equals row->path at this point. The handler is moved into the router
    // together with the cost taken from the table.
    router.add(method, path, std::move(handler), row->cost);
}

}  // namespace ovt::api
