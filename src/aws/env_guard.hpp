#pragma once

#include <array>
#include <semaphore>
#include <optional>
#include <string>
#include <string_view>

// The AWS environment guard: changes the seven AWS variables of the program's
// environment copy (never the real environment) for one identity, under the
// process-wide AWS_ENV_LOCK, and puts them back when dropped.
namespace ovt {

inline constexpr std::array<std::string_view, 7> kAwsEnvVariables{
    "AWS_PROFILE", "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN",
    "AWS_SECURITY_TOKEN", "AWS_REGION", "AWS_DEFAULT_REGION"};

// The lock that gives the right to change the seven variables. A semaphore, so
// that a guard may be dropped on another thread than the one that took it.
std::binary_semaphore& AWS_ENV_LOCK();

struct AwsEnvSnapshot {
    std::array<std::optional<std::string>, 7> values;  // in the order of kAwsEnvVariables; absent = unset
};

AwsEnvSnapshot capture_aws_env();

class AwsEnvGuard {
public:
    ~AwsEnvGuard();
    AwsEnvGuard(AwsEnvGuard&& other) noexcept : saved_(std::move(other.saved_)), held_(other.held_) { other.held_ = false; }
    AwsEnvGuard& operator=(AwsEnvGuard&&) = delete;
    AwsEnvGuard(const AwsEnvGuard&) = delete;
    AwsEnvGuard& operator=(const AwsEnvGuard&) = delete;

    const AwsEnvSnapshot& saved() const { return saved_; }

private:
    friend AwsEnvGuard apply_aws_env_with_guard(const std::optional<std::string>&, const std::optional<std::string>&,
                                                const std::optional<std::string>&, const std::optional<std::string>&,
                                                const std::optional<std::string>&);
    explicit AwsEnvGuard(AwsEnvSnapshot saved) : saved_(std::move(saved)), held_(true) {}

    AwsEnvSnapshot saved_;
    bool held_ = false;
};

// Waits for the lock, saves the seven variables, removes them and sets
// AWS_PROFILE, AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY and (with a region)
// AWS_REGION and AWS_DEFAULT_REGION from the arguments given. The session
// tokens stay unset unless `session_token` is given: a token left in the
// environment never mixes with the chosen identity, while a profile's own
// temporary credentials keep theirs.
AwsEnvGuard apply_aws_env_with_guard(const std::optional<std::string>& profile,
                                     const std::optional<std::string>& access_key_id,
                                     const std::optional<std::string>& secret_access_key,
                                     const std::optional<std::string>& region,
                                     const std::optional<std::string>& session_token = std::nullopt);

}  // namespace ovt
