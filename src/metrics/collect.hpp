#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "metrics/rows.hpp"
#include "util/result.hpp"

// The monitoring snapshot: the EC2 metrics of the local AWS profiles, one
// connectivity row per stored account (with the live rows of a connected
// account), and the current findings; sorted, then saved as the latest
// snapshot and appended to its history.
namespace ovt::metrics {

struct CollectOptions {
    std::optional<std::string> aws_profile;  // one local profile; none: every listed profile
    std::optional<std::string> aws_region;   // none: each profile's own region
    // How long one account's live operations may take; the calls still
    // running then are canceled and add nothing.
    std::chrono::milliseconds live_limit = std::chrono::seconds(60);
};

// The rows of the new snapshot, sorted by provider, resource type and id (as
// bytes, stable). Only opening the store and the save fail the collection;
// every other failure leaves its profile, account or operation without rows.
Result<Rows> collect_metrics(const std::filesystem::path& db_path, const CollectOptions& options = {});

// The time limit of one account's connection test: its own timeout clamped
// to 5..30 seconds, else 8.
std::chrono::seconds account_test_limit(const std::optional<std::int64_t>& timeout_seconds);

}  // namespace ovt::metrics
