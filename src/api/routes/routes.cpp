/*
 * Assembles the local API router. The router is constructed over the shared state, each route
 * group's register function mounts its routes onto it in the sequence below, and the filled router
 * is returned by value.
 */
#include "api/routes/routes.hpp"

#include "api/routes/accounts.hpp"
#include "api/routes/ai_runtime.hpp"
#include "api/routes/channels.hpp"
#include "api/routes/findings.hpp"
#include "api/routes/history.hpp"
#include "api/routes/kubernetes.hpp"
#include "api/routes/meta.hpp"
#include "api/routes/proxies.hpp"
#include "api/routes/reports.hpp"
#include "api/routes/scans.hpp"
#include "api/routes/schedules.hpp"
#include "api/routes/settings.hpp"
#include "api/routes/trigger_policy.hpp"
#include "api/routes/webhooks.hpp"

namespace ovt::api {

Router build_router(const LocalApiState& state) {
    // The register calls receive only the router; handlers reach the state through the router they
    // were mounted on.
    Router router(state);
    register_meta_routes(router);
    register_settings_routes(router);
    register_scan_routes(router);
    register_schedule_routes(router);
    register_kubernetes_routes(router);
    register_ai_runtime_routes(router);
    register_findings_routes(router);
    register_owner_routes(router);
    register_org_unit_routes(router);
    register_handoff_routes(router);
    register_handoff_list_routes(router);
    register_history_routes(router);
    register_event_routes(router);
    register_report_routes(router);
    register_governance_report_routes(router);
    register_account_routes(router);
    register_proxy_routes(router);
    register_channel_routes(router);
    register_trigger_policy_routes(router);
    register_webhook_routes(router);
    return router;
}

}  // namespace ovt::api
