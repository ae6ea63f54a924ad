#pragma once

#include "api/router.hpp"

// The findings list and the triage reads: lifecycle records and their
// summary, handled resources, finding owners, org units and one handoff
// package. Only POST /v1/org-units writes.
namespace ovt::api {

void register_findings_routes(Router& router);
void register_owner_routes(Router& router);
void register_org_unit_routes(Router& router);
void register_handoff_routes(Router& router);
void register_governance_report_routes(Router& router);

}  // namespace ovt::api
