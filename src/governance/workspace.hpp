#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.hpp"
#include "model/wire/answers.hpp"
#include "model/wire/requests.hpp"
#include "store/pool.hpp"
#include "store/records.hpp"
#include "util/result.hpp"

// The governance directory: finding owners, org units, owner assignment,
// the lifecycle summary per org unit and handoff packages. Each write takes
// input already checked by its check_* function, so a refused argument never
// opens the store.
namespace ovt::governance {

// Whole Unix seconds; 0 before 1970.
std::int64_t now_ts();

// Trims id and display name: "id and display_name are required".
Result<ApiFindingOwnerUpsertRequest> check_owner_upsert(ApiFindingOwnerUpsertRequest input);
// Writes the whole row, keeping the stored role, flag and creation time
// where the input gives none; answers the row as written.
Result<db::FindingOwnerRecord> upsert_finding_owner_record(const db::Pool& pool,
                                                             const ApiFindingOwnerUpsertRequest& input);

struct OwnerDeactivation {
    std::string id;
    bool is_active = false;
    std::int64_t migrated_open_findings = 0;

    bool operator==(const OwnerDeactivation&) const = default;
};
// Trims the owner id: "owner_id is required".
Result<std::string> check_owner_id(std::string_view owner_id);
// Deactivates the owner; open findings first go to the transfer owner, which
// must be another, active owner.
Result<OwnerDeactivation> deactivate_finding_owner_record(const db::Pool& pool, const std::string& owner_id,
                                                          const std::optional<std::string>& transfer_to_owner_id);

struct OwnerAssignment {
    std::string resource_id;
    std::string provider;
    std::string owner_id;
    std::optional<std::string> reopen_reason;
};
// Trims the texts: "resource_id and owner_id are required"; a blank reason is none.
Result<OwnerAssignment> check_owner_assignment(OwnerAssignment input);
// Moves the finding to "assigned" with the (active) owner; creates its
// lifecycle row on first use. Answers the row as written.
Result<db::FindingLifecycleRecord> assign_finding_owner_record(const db::Pool& pool, const OwnerAssignment& input);

// Trims id and name: "id and name are required"; a blank parent is none.
Result<ApiOrgUnitUpsertRequest> check_org_unit_upsert(ApiOrgUnitUpsertRequest input);
Result<db::OrgUnitRecord> upsert_org_unit_record(const db::Pool& pool, const ApiOrgUnitUpsertRequest& input);

// Lifecycle counts per org unit of the records' owners; records without a
// known org unit go to "unassigned-org". Most records first, then by name,
// then by id.
std::vector<ApiOrgUnitLifecycleRow> summarize_org_unit_lifecycle(const std::vector<db::FindingOwnerRecord>& owners,
                                                                 const std::vector<db::OrgUnitRecord>& units,
                                                                 const std::vector<db::FindingLifecycleRecord>& lifecycle);
Result<std::vector<ApiOrgUnitLifecycleRow>> org_unit_lifecycle_summary(const db::Pool& pool);

// The client's id trimmed, else "handoff_" and a new version-4 UUID.
std::string handoff_package_id(const std::optional<std::string>& requested);
// Stores the package (a plain insert) and one "HANDOFF_PACKAGE_CREATED" audit
// row, whose failure is ignored. File names are stored as given: the caller
// reduces them to safe base names first.
Result<ApiHandoffPackageSummary> create_handoff_package(const db::Pool& pool,
                                                        const ApiHandoffPackageCreateRequest& request);
Result<std::vector<ApiHandoffPackageSummary>> list_handoff_package_summaries(const db::Pool& pool);
// "handoff package id not found" when no package has the trimmed id.
Result<ApiHandoffPackageDetail> get_handoff_package_detail(const db::Pool& pool, std::string_view package_id);

}  // namespace ovt::governance

namespace ovt {

template <>
struct json::Record<governance::OwnerDeactivation> {
    using T = governance::OwnerDeactivation;
    static constexpr std::string_view name = "struct OwnerDeactivation";
    static constexpr auto fields = std::tuple{
        json::field("id", &T::id),
        json::field("is_active", &T::is_active),
        json::field("migrated_open_findings", &T::migrated_open_findings),
    };
};

// Compiled once, in workspace.cpp.
OVT_JSON_DECLARE_READ(governance::OwnerDeactivation)

}  // namespace ovt
