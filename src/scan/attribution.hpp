#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/finding.hpp"
#include "model/wire/answers.hpp"

// Which account produced each finding, and the readers of what a history
// row's metadata says about it.
namespace ovt {

using AttributionMap = std::map<std::string, ScanFindingAttribution>;

// "{provider}|{region}|{resource_type}|{id}|{action_type}", each trimmed.
std::string resource_attribution_key(const models::WastedResource& finding);

// Maps the key of every finding from `start` on to the account; a later
// account replaces an earlier entry with the same key.
void attribute_results_for_account(const std::vector<models::WastedResource>& findings, std::size_t start,
                                   std::string_view account_id, std::string_view account_name,
                                   AttributionMap& attribution);

// The trimmed, non-empty, distinct strings of "scanned_accounts", in order.
std::vector<std::string> extract_scan_meta_accounts(const std::optional<std::string>& scan_meta);

// The members of "resource_attribution" with a non-blank "account_id" or
// "account_name" (both trimmed; a non-string counts as empty).
AttributionMap extract_scan_meta_attribution(const std::optional<std::string>& scan_meta);

}  // namespace ovt
