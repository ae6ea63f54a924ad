#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "store/pool.hpp"
#include "util/result.hpp"

// The cloud-account connection test: the account's proxy route under the
// proxy guard, a precheck of a custom proxy, then the check registered for
// the provider id.
namespace ovt {

// What a provider's check is given. It runs while the proxy guard is held
// and must not take that guard itself nor change the proxy variables; HTTP
// clients it builds follow the account's route.
struct ConnectionCheckInput {
    std::string_view provider;     // exactly as passed to the test
    std::string_view credentials;  // the account's credential text
    const std::optional<std::string>& region;
    std::string_view proxy_mode;
    std::string_view proxy_url;
    const std::atomic<bool>* cancel;  // set once the caller stopped waiting (for net::Request::cancel_flag)
};

struct ConnectionCheckOutcome {
    enum class Kind {
        Success,
        Failure,
        EndTest,  // an error that ends the whole test at once: no final log line, no telemetry
    };
    Kind kind = Kind::Failure;
    std::string text;

    static ConnectionCheckOutcome success(std::string text) { return {Kind::Success, std::move(text)}; }
    static ConnectionCheckOutcome failure(std::string text) { return {Kind::Failure, std::move(text)}; }
    static ConnectionCheckOutcome end_test(std::string text) { return {Kind::EndTest, std::move(text)}; }
};

using ConnectionCheck = std::function<ConnectionCheckOutcome(const ConnectionCheckInput&)>;

// The checks by provider id (matched byte for byte). The built-in checks are
// registered on first use (connection_checks.cpp lists them); one
// registration per id: a second one throws std::logic_error.
void register_connection_check(std::string provider_id, ConnectionCheck check);
std::optional<ConnectionCheck> find_connection_check(std::string_view provider_id);

// Whether the id is one of the providers the program knows, byte for byte.
bool is_known_provider(std::string_view provider_id);
// "Scanning {provider label} accounts is not available in this version.",
// with the id itself for an id the program does not know: the answer for a
// provider whose check or scanner is not registered.
std::string provider_not_available_text(std::string_view provider_id);

// The shell's report_telemetry: one local audit row, awaited by the test.
using TelemetryReporter = std::function<void(const db::Pool& pool, std::string_view event, const nlohmann::json& meta)>;

struct ConnectionTestContext {
    std::filesystem::path db_path;      // the application's database file
    TelemetryReporter report_telemetry;  // empty: no event is recorded
    std::stop_token stop;                // the caller stopped waiting: give up the lock wait, cancel requests
};

// The success text or the error text, both meant for display. Logs a start
// line and a final line (proxy URLs masked, the credentials never), prints
// "Testing connection for <provider>", and records "app_test_connection_error"
// for a failure unless silent. The proxy variables are restored on every way out.
Result<std::string> test_connection(const ConnectionTestContext& context, std::string_view provider,
                                    std::string_view credentials, const std::optional<std::string>& region,
                                    std::optional<bool> silent, const std::optional<std::string>& proxy_profile_id);

// The check of "aws": EC2 DescribeRegions with static keys or a local
// profile, under the AWS environment guard.
ConnectionCheckOutcome check_aws_connection(const ConnectionCheckInput& input);

}  // namespace ovt
