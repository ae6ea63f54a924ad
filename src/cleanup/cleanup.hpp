#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "model/finding.hpp"
#include "providers/live_ops.hpp"
#include "store/records.hpp"
#include "util/result.hpp"

// Deleting confirmed findings at their provider and booking the savings.
namespace ovt::cleanup {

struct SkippedFinding {
    std::string id;
    std::string reason;
};

// The dashboard totals after the cleanup and the submitted ids that were
// left alone, with why.
struct CleanupAnswer {
    db::DashboardStats stats;
    std::vector<SkippedFinding> skipped;
};

// Each submitted id, in order, that is among the current findings with the
// action "DELETE" is deleted at its provider through the account that found
// it and booked with its stored cost (history row, finding removed, audit
// row, telemetry). Other ids are skipped. The first failed deletion or
// booking ends the call with its text; what was booked before stays.
// Demo mode touches neither provider nor store rows.
Result<CleanupAnswer> confirm_cleanup(const std::filesystem::path& db_path,
                                      const std::vector<models::WastedResource>& resources, bool demo_mode);

// The demo totals without the submitted demo findings; every submitted
// finding counts as one more cleanup.
db::DashboardStats demo_cleanup_stats(const std::vector<models::WastedResource>& resources);

// Where an AWS finding is deleted: a local profile, or a stored account's
// keys or profile.
struct AwsIdentity {
    std::optional<std::string> profile;
    std::optional<std::string> access_key_id;
    std::optional<std::string> secret_access_key;
    std::optional<std::string> session_token;
};

// The one AWS call that deletes the finding's resource in its region.
providers::Deletion delete_aws_finding(const models::WastedResource& finding, const AwsIdentity& identity);

}  // namespace ovt::cleanup
