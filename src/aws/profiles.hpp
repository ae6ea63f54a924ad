#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

// The local AWS profiles in ~/.aws/credentials and ~/.aws/config.
namespace ovt::aws_utils {

struct AwsProfile {
    std::string name;
    std::string region;
    std::string key;
    std::string secret;
    std::string auth_type;  // "sso", "access_key" or "profile"
    // aws_session_token of the credentials section; internal only, never in the JSON form.
    std::string session_token;
};

// {"name", "region", "key", "secret", "auth_type"} in that order.
nlohmann::ordered_json to_json(const AwsProfile& profile);

struct AwsSsoProfileCandidate {
    std::string name;
    std::string region;
};

inline constexpr const char* kDefaultRegion = "us-east-1";

std::filesystem::path aws_folder();
std::filesystem::path credentials_path();
std::filesystem::path config_path();

// "default" for the profile "default", else "profile <name>".
std::string config_section_name(std::string_view profile);


Result<std::vector<AwsProfile>> list_profiles();
Status save_profile(std::string_view name, std::string_view key, std::string_view secret,
                    const std::optional<std::string>& region);
Status save_profile_reference(std::string_view name, const std::optional<std::string>& region);
Status delete_profile(std::string_view name);
Result<std::vector<AwsSsoProfileCandidate>> list_sso_profile_candidates();

}  // namespace ovt::aws_utils
