/*
 * Defines, in one translation unit, the JSON read functions that records_json.hpp declares for its
 * eight stored record types.
 */
#include "store/records_json.hpp"

namespace ovt {

OVT_JSON_DEFINE_READ(db::AuditLog)
OVT_JSON_DEFINE_READ(db::ScanHistoryItem)
OVT_JSON_DEFINE_READ(db::DashboardStats)
OVT_JSON_DEFINE_READ(db::OrgUnitRecord)
OVT_JSON_DEFINE_READ(db::FindingOwnerRecord)
OVT_JSON_DEFINE_READ(db::FindingLifecycleRecord)
OVT_JSON_DEFINE_READ(db::MonitorMetric)
OVT_JSON_DEFINE_READ(db::MonitorSnapshot)

}  // namespace ovt
