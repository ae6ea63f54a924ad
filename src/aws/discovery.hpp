#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// Cloud credentials already on the operator's machine, proposed as accounts to
// import: the local AWS profiles, credential variables of eight provider
// families (from the environment copy) and Google credential files.
namespace ovt {

struct CloudImportCandidate {
    std::string id;
    std::string provider;
    std::string name;
    std::string credentials;
    std::optional<std::string> region;
    std::string source;
    std::string import_kind;  // "aws_local" or "cloud_profile"
};

// The members in declaration order; `region` null when absent.
nlohmann::ordered_json to_json(const CloudImportCandidate& candidate);

std::vector<CloudImportCandidate> discover_importable_cloud_accounts();

void push_import_candidate(std::vector<CloudImportCandidate>& list, std::set<std::string>& seen,
                           std::string_view provider, std::string_view name, std::string credentials,
                           std::optional<std::string> region, std::string_view source, std::string_view import_kind);

std::optional<std::string> read_env_trimmed(std::initializer_list<std::string_view> names);

std::optional<std::string> read_file_if_exists(const std::filesystem::path& path);

}  // namespace ovt
