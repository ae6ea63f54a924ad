/*
 * Decides which local AWS profiles and stored cloud accounts a scan covers, and keeps a capped
 * list of per-account pre-check failures with a one-line summary of them. Stages append failures
 * through push_credential_precheck_failure, which compacts each error first, and the list is later
 * read back by summarize_credential_precheck_failures.
 */
#include "scan/scan_runtime.hpp"

#include <set>

#include <fmt/format.h>

#include "model/runtime_helpers.hpp"
#include "util/text.hpp"

namespace ovt::scan_runtime {

std::vector<std::string> resolve_aws_profiles_to_scan(const std::optional<std::vector<std::string>>& selected,
                                                      const std::optional<std::string>& aws_profile) {
    std::vector<std::string> names;
    if (selected) {
        for (const auto& key : *selected) {
            // Keys without the prefix, such as stored account ids, are skipped. For example,
            // "aws_local:prod" gives "prod" and "gcp-123" gives nothing.
            if (key.size() < kAwsLocalPrefix.size() || !key.starts_with(kAwsLocalPrefix)) continue;
            // One prefix only: "aws_local:aws_local:prod" names the profile "aws_local:prod".
            names.emplace_back(std::string_view(key).substr(kAwsLocalPrefix.size()));
        }
        // Any selection returns here, even an empty one, so `aws_profile` is consulted only when
        // there is no selection.
        return names;
    }
    if (aws_profile) {
        std::string name = text::trim(*aws_profile);
        if (!name.empty()) names.push_back(std::move(name));
    }
    return names;
}

std::vector<db::CloudProfile> filter_cloud_profiles_by_selection(std::vector<db::CloudProfile> accounts,
                                                                 const std::optional<std::vector<std::string>>& selected) {
    // Unlike resolve_aws_profiles_to_scan, an empty selection here keeps every account rather than
    // none.
    if (!selected || selected->empty()) return accounts;
    const std::set<std::string, std::less<>> keys(selected->begin(), selected->end());
    std::vector<db::CloudProfile> kept;
    for (auto& account : accounts)
        if (keys.contains(account.id)) kept.push_back(std::move(account));
    return kept;
}

void push_credential_precheck_failure(std::vector<std::string>& failures, std::string_view label,
                                      std::string_view error) {
    // Failures past the sixth are dropped silently. With 8 failures, 6 are stored, and the summary
    // shows 3 and " | +3 more".
    if (failures.size() >= kMaxPrecheckFailures) return;
    failures.push_back(fmt::format("{}: {}", label, compact_scan_error(error)));
}

std::optional<std::string> summarize_credential_precheck_failures(const std::vector<std::string>& failures) {
    if (failures.empty()) return std::nullopt;
    std::string summary;
    const std::size_t shown = std::min<std::size_t>(failures.size(), 3);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) summary += " | ";
        summary += failures[i];
    }
    // For example, 5 stored entries give "a | b | c | +2 more".
    if (failures.size() > 3) summary += fmt::format(" | +{} more", failures.size() - 3);
    return summary;
}

std::string compact_scan_error(std::string_view text) { return runtime_helpers::summarize_error_text(text, 220); }

}  // namespace ovt::scan_runtime
