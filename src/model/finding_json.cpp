/*
 * Instantiates the JSON readers of the four core records and the cost guard their writers use.
 */
#include "model/finding_json.hpp"

#include <cmath>

namespace ovt::models {

double finite_cost(const double& cost) { return std::isfinite(cost) ? cost : 0.0; }

}  // namespace ovt::models

namespace ovt {

OVT_JSON_DEFINE_READ(models::WastedResource)
OVT_JSON_DEFINE_READ(models::ScanPolicy)
OVT_JSON_DEFINE_READ(models::NotificationChannel)
OVT_JSON_DEFINE_READ(AzureCreds)

}  // namespace ovt
