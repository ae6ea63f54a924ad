#pragma once

#include "api/router.hpp"
#include "api/state.hpp"

namespace ovt::api {

// The router of the local API with every route group built so far mounted,
// in the order of the route table.
Router build_router(const LocalApiState& state);

}  // namespace ovt::api
