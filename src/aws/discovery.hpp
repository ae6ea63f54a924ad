#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/wire/answers.hpp"

// Cloud credentials already on the operator's machine, proposed as accounts to
// import: the local AWS profiles, credential variables of eight provider
// families (from the environment copy) and Google credential files.
namespace ovt {

// `CloudImportCandidate` is the wire record of model/wire/answers.hpp.
std::vector<CloudImportCandidate> discover_importable_cloud_accounts();

// The candidates as the UI sees them: credentials masked. The full credentials
// stay in this process, keyed by the candidate id, for the import to use.
std::vector<CloudImportCandidate> discover_import_candidates_masked();
// Credentials sent back unchanged from a candidate shown masked become that
// candidate's full credentials; any other text comes back as it is.
std::string resolve_imported_credentials(std::string_view provider, std::string_view sent);
// An AWS secret sent back masked with the key of a candidate shown masked
// becomes that candidate's secret; any other secret comes back as it is.
std::string resolve_imported_aws_secret(std::string_view key, std::string_view secret);

void push_import_candidate(std::vector<CloudImportCandidate>& list, std::set<std::string>& seen,
                           std::string_view provider, std::string_view name, std::string credentials,
                           std::optional<std::string> region, std::string_view source, std::string_view import_kind);

std::optional<std::string> read_env_trimmed(std::initializer_list<std::string_view> names);

std::optional<std::string> read_file_if_exists(const std::filesystem::path& path);

}  // namespace ovt
