/*
 * Swaps the AWS variables of the program's environment copy for one identity and later restores
 * them. apply_aws_env_with_guard takes the process-wide semaphore, snapshots the seven variables,
 * clears them and sets the given ones, then hands the snapshot to a guard. The guard's destructor
 * writes each saved value back, or unsets it, and then releases the semaphore. The lock stays held
 * for the guard's whole life, so a thread must drop one guard before applying another, or its
 * second acquire waits forever.
 */
#include "aws/env_guard.hpp"

#include "platform/env.hpp"

namespace ovt {

std::binary_semaphore& AWS_ENV_LOCK() {
    static auto* lock = new std::binary_semaphore(1);  // never destroyed: guards may outlive static teardown
    return *lock;
}

AwsEnvSnapshot capture_aws_env() {
    AwsEnvSnapshot s;
    for (std::size_t i = 0; i < kAwsEnvVariables.size(); ++i) s.values[i] = platform::env::get(kAwsEnvVariables[i]);
    return s;
}

AwsEnvGuard::~AwsEnvGuard() {
    // After a move only the new owner has held_ true, so the variables are restored and the
    // semaphore released once per acquire.
    if (!held_) return;  // moved from
    for (std::size_t i = 0; i < kAwsEnvVariables.size(); ++i) {
        if (saved_.values[i])
            platform::env::set(kAwsEnvVariables[i], *saved_.values[i]);
        else
            platform::env::unset(kAwsEnvVariables[i]);
    }
    AWS_ENV_LOCK().release();
}

AwsEnvGuard apply_aws_env_with_guard(const std::optional<std::string>& profile,
                                     const std::optional<std::string>& access_key_id,
                                     const std::optional<std::string>& secret_access_key,
                                     const std::optional<std::string>& region,
                                     const std::optional<std::string>& session_token) {
    AWS_ENV_LOCK().acquire();
    AwsEnvSnapshot saved = capture_aws_env();
    for (auto name : kAwsEnvVariables) platform::env::unset(name);
    if (profile) platform::env::set("AWS_PROFILE", *profile);
    if (access_key_id) platform::env::set("AWS_ACCESS_KEY_ID", *access_key_id);
    if (secret_access_key) platform::env::set("AWS_SECRET_ACCESS_KEY", *secret_access_key);
    if (session_token) platform::env::set("AWS_SESSION_TOKEN", *session_token);
    if (region) {
        platform::env::set("AWS_REGION", *region);
        platform::env::set("AWS_DEFAULT_REGION", *region);
    }
    return AwsEnvGuard(std::move(saved));
}

}  // namespace ovt
