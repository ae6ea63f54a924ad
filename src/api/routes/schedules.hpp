#pragma once

#include "api/router.hpp"

// The schedule routes: list, create, read, delete and run now. Each change
// is saved whole to the store after the in-memory step.
namespace ovt::api {

void register_schedule_routes(Router& router);

}  // namespace ovt::api
