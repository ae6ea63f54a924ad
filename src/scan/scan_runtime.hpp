#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/records.hpp"

// Which accounts a scan covers, and the short list of accounts it had to skip.
namespace ovt::scan_runtime {

inline constexpr std::string_view kAwsLocalPrefix = "aws_local:";
inline constexpr std::size_t kMaxPrecheckFailures = 6;

// Local AWS profile names: with a selection (even an empty one) the rest of
// every key of at least 10 bytes that starts with "aws_local:" (each leading
// repetition of the prefix stripped), in selection order; without one the
// trimmed `aws_profile` when it is not blank.
std::vector<std::string> resolve_aws_profiles_to_scan(const std::optional<std::vector<std::string>>& selected,
                                                      const std::optional<std::string>& aws_profile);

// Every account when the selection is absent or empty, else the accounts
// whose id equals a selected key byte for byte, each once, in stored order.
std::vector<db::CloudProfile> filter_cloud_profiles_by_selection(std::vector<db::CloudProfile> accounts,
                                                                 const std::optional<std::vector<std::string>>& selected);

// Appends "{label}: {compacted error}" while the list holds fewer than 6 entries.
void push_credential_precheck_failure(std::vector<std::string>& failures, std::string_view label,
                                      std::string_view error);

// None for an empty list; else the first three joined with " | ", and
// " | +{n} more" when there are more.
std::optional<std::string> summarize_credential_precheck_failures(const std::vector<std::string>& failures);

// White-space runs collapsed to one blank; cut to 220 characters plus "..." when longer.
std::string compact_scan_error(std::string_view text);

}  // namespace ovt::scan_runtime
