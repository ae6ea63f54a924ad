#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "model/finding.hpp"
#include "model/policy.hpp"
#include "providers/registry.hpp"
#include "scan/accounting.hpp"
#include "scan/thresholds.hpp"
#include "store/pool.hpp"
#include "store/records.hpp"
#include "util/result.hpp"

namespace ovt {

struct ScanRunState;

}  // namespace ovt

// The scan's side of the provider seam (providers/registry.hpp): the
// credential check before an account is scanned and the built-in AWS scan.
namespace ovt::scan {

// The credential check of a stored account before it is scanned.
struct ConnectionTestArgs {
    std::filesystem::path db_path;
    std::string provider;
    std::string credentials;
    std::optional<std::string> region;
    std::optional<std::string> proxy_choice;
};
// Success text or error text; a requested stop means the scan gave up waiting.
using ConnectionTester = std::function<Result<std::string>(const ConnectionTestArgs& args, std::stop_token stop)>;
// Unset: the program's connection test, silent.
void set_connection_tester(ConnectionTester tester);

struct Validation {
    bool timed_out = false;
    Result<std::string> outcome;
};

// Runs the tester on a task of its own and stops waiting after `limit`; an
// abandoned test is asked to stop and finishes on its own.
Validation validate_within(const ConnectionTestArgs& args, std::chrono::seconds limit);

// The validation limit of a stored account: its own timeout, else the
// api_timeout setting, clamped to 5..45 seconds.
std::int64_t validation_timeout_secs(const std::optional<std::int64_t>& account_timeout, std::uint64_t api_timeout_secs);

// The identity of a stored AWS account: static keys ("key" or
// "access_key_id", "secret", "secret_access_key" or "access_key_secret") or a
// local profile ("profile" or "name", trimmed); none when the text is not JSON.
struct StoredAwsIdentity {
    std::string key;
    std::string secret;
    std::string profile;
};
std::optional<StoredAwsIdentity> read_stored_aws_identity(std::string_view credentials);

// The stored AWS account's scan (registered under "aws" unless another
// entry holds that key).
void scan_stored_aws_account(StoredAccountScan& account);

}  // namespace ovt::scan
