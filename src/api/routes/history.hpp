#pragma once

#include "api/router.hpp"

// The paged journals: scan history (with its item read and delete), the
// handoff package list and create, and the audit events.
namespace ovt::api {

void register_history_routes(Router& router);
void register_handoff_list_routes(Router& router);
void register_event_routes(Router& router);

}  // namespace ovt::api
