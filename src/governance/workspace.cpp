/*
 * Implements the governance directory over the store pool. Each write re-reads the rows it depends
 * on, merges the caller's input onto any stored row, and writes the whole row back. The check_*
 * functions trim and validate a request before its matching write, and each write relies on that
 * output. Owners gate two operations: deactivation, through its transfer target, and assignment,
 * which requires an active owner. The lifecycle summary groups findings per org unit through each
 * owner's org_unit_id. Handoff packages are inserted with a best-effort audit row and mapped to
 * wire summaries.
 */
#include "governance/workspace.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "platform/clock.hpp"
#include "platform/uuid.hpp"
#include "store/governance.hpp"
#include "store/lifecycle.hpp"
#include "store/settings.hpp"
#include "util/text.hpp"

namespace ovt::governance {

namespace {

// Trimmed; none when blank.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& value) {
    // Blank optional texts become none, so whitespace is not stored in place of an absent value.
    if (!value) return std::nullopt;
    std::string t = text::trim(*value);
    if (t.empty()) return std::nullopt;
    return t;
}

// Linear search. The returned pointer aims into owners and is valid only while that vector is
// alive and unchanged.
const db::FindingOwnerRecord* find_owner(const std::vector<db::FindingOwnerRecord>& owners, std::string_view id) {
    for (const auto& o : owners)
        if (o.id == id) return &o;
    return nullptr;
}

// An unknown id and an inactive owner both give false, so callers report them with one message.
bool is_active_owner(const std::vector<db::FindingOwnerRecord>& owners, std::string_view id) {
    const auto* owner = find_owner(owners, id);
    return owner && owner->is_active;
}

}  // namespace

// A clock reading before 1970 is clamped to 0.
std::int64_t now_ts() { return std::max<std::int64_t>(platform::now_unix(), 0); }

Result<ApiFindingOwnerUpsertRequest> check_owner_upsert(ApiFindingOwnerUpsertRequest input) {
    input.id = text::trim(input.id);
    input.display_name = text::trim(input.display_name);
    if (input.id.empty() || input.display_name.empty()) return fail("id and display_name are required");
    return input;
}

Result<db::FindingOwnerRecord> upsert_finding_owner_record(const db::Pool& pool,
                                                             const ApiFindingOwnerUpsertRequest& input) {
    const std::int64_t now = now_ts();
    auto owners = db::list_finding_owners(pool);
    if (!owners) return fail(owners.error());
    const db::FindingOwnerRecord* existing = find_owner(*owners, input.id);

    // " Manager " becomes "manager". Any other value, including an absent role or "admin", keeps
    // the stored role, or "owner" for a new owner.
    std::string role = input.role ? text::ascii_lower(text::trim(*input.role)) : std::string();
    if (role != "owner" && role != "manager") role = existing ? existing->role : "owner";

    // email and org_unit_id come only from the input, so omitting them clears the stored values.
    // Role, the active flag and created_at fall back to the stored row instead.
    db::FindingOwnerRecord record{input.id,
                                  input.display_name,
                                  trimmed_or_none(input.email),
                                  trimmed_or_none(input.org_unit_id),
                                  std::move(role),
                                  input.is_active.value_or(existing ? existing->is_active : true),
                                  existing ? existing->created_at : now,
                                  now};
    if (auto saved = db::upsert_finding_owner(pool, record); !saved) return fail(saved.error());
    // Answers the record built here, not a re-read, so any column the store fills in is not
    // reflected.
    return record;
}

Result<std::string> check_owner_id(std::string_view owner_id) {
    std::string id = text::trim(owner_id);
    if (id.empty()) return fail("owner_id is required");
    return id;
}

Result<OwnerDeactivation> deactivate_finding_owner_record(const db::Pool& pool, const std::string& owner_id,
                                                          const std::optional<std::string>& transfer_to_owner_id) {
    // Open findings are counted first. A transfer target is required and checked only when the
    // count is above zero; otherwise any given target is ignored and none is passed on.
    auto open = db::count_open_findings(pool, owner_id);
    if (!open) return fail(open.error());
    std::optional<std::string> transfer;
    if (*open > 0) {
        transfer = trimmed_or_none(transfer_to_owner_id);
        if (!transfer) return fail("owner has open findings; transfer_to_owner_id is required before deactivation");
        // Self-transfer is refused, since the findings would stay with the owner being
        // deactivated.
        if (*transfer == owner_id) return fail("transfer_to_owner_id must be different from owner_id");
        auto owners = db::list_finding_owners(pool);
        if (!owners) return fail(owners.error());
        if (!is_active_owner(*owners, *transfer)) return fail("transfer_to_owner_id not found or inactive");
    }
    auto moved = db::deactivate_finding_owner(pool, owner_id, transfer);
    if (!moved) return fail(moved.error());
    // is_active is reported as false. The migrated count is whatever the store's deactivate call
    // answered.
    return OwnerDeactivation{owner_id, false, *moved};
}

Result<OwnerAssignment> check_owner_assignment(OwnerAssignment input) {
    input.resource_id = text::trim(input.resource_id);
    input.owner_id = text::trim(input.owner_id);
    input.provider = text::trim(input.provider);
    input.reopen_reason = trimmed_or_none(input.reopen_reason);
    if (input.resource_id.empty() || input.owner_id.empty()) return fail("resource_id and owner_id are required");
    return input;
}

Result<db::FindingLifecycleRecord> assign_finding_owner_record(const db::Pool& pool, const OwnerAssignment& input) {
    // The owner is checked before the lifecycle row is read, so an unknown or inactive owner never
    // creates a row.
    auto owners = db::list_finding_owners(pool);
    if (!owners) return fail(owners.error());
    if (!is_active_owner(*owners, input.owner_id))
        return fail(fmt::format("owner_id '{}' not found or inactive", input.owner_id));
    const std::int64_t now = now_ts();
    auto stored = db::get_finding_lifecycle(pool, input.resource_id);
    if (!stored) return fail(stored.error());
    db::FindingLifecycleRecord record;
    if (*stored) {
        record = std::move(**stored);
    } else {
        record.resource_id = input.resource_id;
        record.provider = input.provider.empty() ? "unknown" : input.provider;
        record.status = "detected";
        record.created_at = now;
        record.updated_at = now;
    }
    record.owner_id = input.owner_id;
    // A non-empty provider overwrites the stored one; an empty provider keeps it.
    if (!input.provider.empty()) record.provider = input.provider;
    // A refused transition returns before any save, so the stored row is left as it was.
    if (auto moved = apply_lifecycle_transition(record, "assigned", now, input.reopen_reason); !moved)
        return fail(moved.error());
    // Set after the transition so the saved row carries this call's time.
    record.updated_at = now;
    if (auto saved = db::save_finding_lifecycle(pool, record); !saved) return fail(saved.error());
    return record;
}

Result<ApiOrgUnitUpsertRequest> check_org_unit_upsert(ApiOrgUnitUpsertRequest input) {
    input.id = text::trim(input.id);
    input.name = text::trim(input.name);
    input.parent_id = trimmed_or_none(input.parent_id);
    // Checked after trimming, so an id or name made only of white space is refused.
    if (input.name.empty() || input.id.empty()) return fail("id and name are required");
    return input;
}

Result<db::OrgUnitRecord> upsert_org_unit_record(const db::Pool& pool, const ApiOrgUnitUpsertRequest& input) {
    const std::int64_t now = now_ts();
    auto units = db::list_org_units(pool);
    if (!units) return fail(units.error());
    const db::OrgUnitRecord* existing = nullptr;
    for (const auto& u : *units)
        if (u.id == input.id) {
            existing = &u;
            break;
        }
    // parent_id comes straight from the input, so omitting it clears a stored parent.
    db::OrgUnitRecord record{input.id,
                             input.name,
                             input.parent_id,
                             input.is_active.value_or(existing ? existing->is_active : true),
                             existing ? existing->created_at : now,
                             now};
    if (auto saved = db::upsert_org_unit(pool, record); !saved) return fail(saved.error());
    return record;
}

std::vector<ApiOrgUnitLifecycleRow> summarize_org_unit_lifecycle(const std::vector<db::FindingOwnerRecord>& owners,
                                                                 const std::vector<db::OrgUnitRecord>& units,
                                                                 const std::vector<db::FindingLifecycleRecord>& lifecycle) {
    std::unordered_map<std::string, std::string> unit_of_owner;
    // try_emplace keeps the first record when ids repeat. Owners without an org unit get no entry.
    for (const auto& o : owners)
        if (o.org_unit_id) unit_of_owner.try_emplace(o.id, *o.org_unit_id);
    std::unordered_map<std::string, std::string> name_of_unit;
    for (const auto& u : units) name_of_unit.try_emplace(u.id, u.name);

    std::unordered_map<std::string, ApiOrgUnitLifecycleRow> rows;
    for (const auto& r : lifecycle) {
        // Records with no owner, an unlisted owner, or an owner without an org unit all fall into
        // "unassigned-org".
        std::string key = "unassigned-org";
        if (r.owner_id) {
            if (const auto it = unit_of_owner.find(*r.owner_id); it != unit_of_owner.end()) key = it->second;
        }
        auto [slot, created] = rows.try_emplace(key);
        ApiOrgUnitLifecycleRow& row = slot->second;
        if (created) {
            // A unit id reached through an owner but missing from units keeps its id and is named
            // "Unassigned".
            const auto name = name_of_unit.find(key);
            row.org_unit_id = key;
            row.org_unit_name = name != name_of_unit.end() ? name->second : "Unassigned";
        }
        // Every record counts toward total, but only the six named statuses have their own
        // counters. A record with any other status raises total alone.
        ++row.total;
        if (r.status == "detected") ++row.detected;
        else if (r.status == "triaged") ++row.triaged;
        else if (r.status == "assigned") ++row.assigned;
        else if (r.status == "in_progress") ++row.in_progress;
        else if (r.status == "verified") ++row.verified;
        else if (r.status == "closed") ++row.closed;
    }
    std::vector<ApiOrgUnitLifecycleRow> out;
    out.reserve(rows.size());
    for (auto& [key, row] : rows) out.push_back(std::move(row));
    // Rows are ordered by total descending. Totals 5, 5 and 3 put the two 5s first, ordered by
    // name and then by id.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        if (a.total != b.total) return a.total > b.total;
        if (a.org_unit_name != b.org_unit_name) return a.org_unit_name < b.org_unit_name;
        return a.org_unit_id < b.org_unit_id;
    });
    return out;
}

Result<std::vector<ApiOrgUnitLifecycleRow>> org_unit_lifecycle_summary(const db::Pool& pool) {
    auto owners = db::list_finding_owners(pool);
    if (!owners) return fail(owners.error());
    auto units = db::list_org_units(pool);
    if (!units) return fail(units.error());
    auto lifecycle = db::list_finding_lifecycle(pool);
    if (!lifecycle) return fail(lifecycle.error());
    // The three lists come from separate store reads and are joined in memory.
    return summarize_org_unit_lifecycle(*owners, *units, *lifecycle);
}

std::string handoff_package_id(const std::optional<std::string>& requested) {
    // A non-blank client id is used as given after trimming, with no uniqueness check here.
    if (auto id = trimmed_or_none(requested)) return std::move(*id);
    return "handoff_" + platform::new_uuid_v4();
}

Result<ApiHandoffPackageSummary> create_handoff_package(const db::Pool& pool,
                                                        const ApiHandoffPackageCreateRequest& request) {
    // A negative findings_count is stored as 0. The scope type and audience are trimmed but may
    // end up empty.
    db::HandoffPackageRecord row{handoff_package_id(request.package_id),
                                 text::trim(request.scope_type),
                                 text::trim(request.audience),
                                 request.include_sensitive_fields,
                                 std::max<std::int64_t>(request.findings_count, 0),
                                 request.identified_savings_monthly,
                                 request.estimated_co2e_kg_monthly,
                                 request.summary_filename,
                                 request.findings_filename,
                                 request.manifest_filename,
                                 request.summary_text,
                                 request.findings_csv,
                                 request.manifest_json,
                                 now_ts()};
    // A failed insert returns before the audit row is attempted.
    if (auto inserted = db::insert_handoff_package(pool, row); !inserted) return fail(inserted.error());
    // Savings are written with two decimals; 1234.5 becomes "savings_monthly=1234.50".
    const std::string details =
        fmt::format("scope_type={} audience={} findings={} savings_monthly={:.2f} sensitive={}", row.scope_type,
                    row.audience, row.findings_count, row.identified_savings_monthly,
                    row.include_sensitive_fields ? "true" : "false");
    (void)db::record_audit_log(pool, "HANDOFF_PACKAGE_CREATED", row.id, details);
    return map_handoff_package_summary(std::move(row));
}

Result<std::vector<ApiHandoffPackageSummary>> list_handoff_package_summaries(const db::Pool& pool) {
    auto rows = db::list_handoff_packages(pool);
    if (!rows) return fail(rows.error());
    std::vector<ApiHandoffPackageSummary> out;
    out.reserve(rows->size());
    // Rows are moved into the mapper, since the fetched vector is not used afterward.
    for (auto& r : *rows) out.push_back(map_handoff_package_summary(std::move(r)));
    return out;
}

Result<ApiHandoffPackageDetail> get_handoff_package_detail(const db::Pool& pool, std::string_view package_id) {
    auto row = db::get_handoff_package(pool, text::trim(package_id));
    if (!row) return fail(row.error());
    // The outer check is a store failure, the inner check a missing row; each gets its own error.
    if (!*row) return fail("handoff package id not found");
    return map_handoff_package_detail(std::move(**row));
}

}  // namespace ovt::governance

namespace ovt {

OVT_JSON_DEFINE_READ(governance::OwnerDeactivation)

}  // namespace ovt
