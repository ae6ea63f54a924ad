#pragma once

#include "api/router.hpp"

// The local AI runtime routes: the GPUs as the GPU tools report them, their
// findings and recommendations (each request probes afresh), and a scan job
// with the GPU probe switched on.
namespace ovt::api {

void register_ai_runtime_routes(Router& router);

}  // namespace ovt::api
