/*
 * Defines the JSON read for ApiScanRequest that its header declares.
 */
#include "model/wire/scan_request.hpp"

namespace ovt {

OVT_JSON_DEFINE_READ(ApiScanRequest)

}  // namespace ovt
