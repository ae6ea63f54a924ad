#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/pool.hpp"
#include "store/records.hpp"
#include "util/result.hpp"

// Org units, finding owners, finding lifecycle rows and handoff packages.
namespace ovt::db {

// Active first, then by name (byte order).
Result<std::vector<OrgUnitRecord>> list_org_units(const Pool& pool);
// Replaces the whole row.
Status upsert_org_unit(const Pool& pool, const OrgUnitRecord& unit);

// Active first, then by display name (byte order).
Result<std::vector<FindingOwnerRecord>> list_finding_owners(const Pool& pool);
// Replaces the whole row.
Status upsert_finding_owner(const Pool& pool, const FindingOwnerRecord& owner);
// Lifecycle rows of the owner whose status is one of the five open ones.
Result<std::int64_t> count_open_findings(const Pool& pool, std::string_view owner_id);
// Marks the owner inactive; with a transfer owner, first hands the owner's
// open findings to it. One transaction; returns how many findings moved.
Result<std::int64_t> deactivate_finding_owner(const Pool& pool, std::string_view owner_id,
                                              const std::optional<std::string>& transfer_to_owner_id);

// Newest change first, ties by resource id.
Result<std::vector<FindingLifecycleRecord>> list_finding_lifecycle(const Pool& pool);
Result<std::optional<FindingLifecycleRecord>> get_finding_lifecycle(const Pool& pool, std::string_view resource_id);
// Replaces the whole row.
Status save_finding_lifecycle(const Pool& pool, const FindingLifecycleRecord& record);

// Newest first, ties by id descending.
Result<std::vector<HandoffPackageRecord>> list_handoff_packages(const Pool& pool);
// None when no package has the id.
Result<std::optional<HandoffPackageRecord>> get_handoff_package(const Pool& pool, std::string_view id);
// A plain insert: an existing id fails on the primary key.
Status insert_handoff_package(const Pool& pool, const HandoffPackageRecord& package);

}  // namespace ovt::db
