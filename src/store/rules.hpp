#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/pool.hpp"
#include "util/result.hpp"

// Per-account rule settings: the catalogue merged with the account's overrides.
// Each setting is a JSON object {"description", "enabled", "id", "name",
// "params"}, "params" being the parameters' JSON text as a string.
namespace ovt::db {

// The rules of the account's provider in catalogue order; "aws_local:<profile>"
// keys read the "aws" rules. "Account not found" for an unknown stored account.
Result<std::vector<nlohmann::json>> get_account_rules_config(const Pool& pool, std::string_view account_id);
// Replaces the override of one (account, rule) pair; no parameters means the
// rule's defaults.
Status update_account_rule_config(const Pool& pool, std::string_view account_id, std::string_view rule_id,
                                  bool enabled, const std::optional<std::string>& custom_params);
// The catalogue rules of one provider key, all enabled with their default
// parameters; "aws_local" reads "aws".
Result<std::vector<nlohmann::json>> get_provider_rules_config(const Pool& pool, std::string_view provider);

}  // namespace ovt::db
