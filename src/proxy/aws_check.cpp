/*
 * Tests AWS credentials by listing EC2 regions. It reads static keys or a profile name from JSON,
 * sets the AWS environment through a guard, and builds an EC2 query client from the loaded config.
 * On failure, the error is rendered in full, logged and classified as a proxy or cloud failure for
 * the message.
 */
#include <fmt/format.h>
#include <initializer_list>

#include "aws/client.hpp"
#include "aws/config.hpp"
#include "aws/env_guard.hpp"
#include "aws/scanner.hpp"
#include "json/reader.hpp"
#include "log/log.hpp"
#include "model/runtime_helpers.hpp"
#include "proxy/connection_test.hpp"
#include "proxy/failure.hpp"
#include "proxy/proxy_helpers.hpp"
#include "util/text.hpp"

namespace ovt {

namespace {

// The error with everything it carries, for the log and the classification.
std::string debug_rendering(const aws::Error& e) {
    std::string out = e.detail();
    // With status 403 and a detail lacking "HTTP status 403", the text " (HTTP status 403)" is
    // added. Status 0 adds nothing.
    const std::string status = fmt::format("HTTP status {}", e.http_status);
    // Only a proxy answers 407; saying so lets the failure be classified as the proxy's.
    if (e.http_status == 407)
        out += " (HTTP status 407: proxy authentication required)";
    else if (e.http_status != 0 && out.find(status) == std::string::npos)
        out += " (" + status + ")";
    if (!e.request_id.empty()) out += fmt::format(" (request id {})", e.request_id);
    return out;
}

}  // namespace

ConnectionCheckOutcome check_aws_connection(const ConnectionCheckInput& input) {
    // Text that is not strict JSON ends the test with the parse error before any environment
    // change.
    auto doc = json::parse_strict(input.credentials);
    if (!doc) return ConnectionCheckOutcome::end_test(doc.error());
    // The first of the names present as a string, even an empty one.
    auto member = [&](std::initializer_list<const char*> names) -> std::string {
        if (!doc->is_object()) return {};
        for (const char* name : names) {
            auto it = doc->find(name);
            if (it != doc->end() && it->is_string()) return it->get<std::string>();
        }
        return {};
    };
    const std::string key = member({"key", "access_key_id"});
    // Key and secret are taken untrimmed, while the profile name is trimmed.
    const std::string secret = member({"secret", "secret_access_key", "access_key_secret"});
    const std::string profile = text::trim(member({"profile", "name"}));
    // An explicit input region wins, then a region hinted in the credential text, then
    // "us-east-1".
    const std::string region =
        input.region ? *input.region
                     : proxy_helpers::extract_aws_region_hint(input.credentials).value_or("us-east-1");

    // Static keys need both key and secret non-empty. Otherwise a non-empty profile name is
    // required.
    const bool static_keys = !key.empty() && !secret.empty();
    if (!static_keys && profile.empty())
        return ConnectionCheckOutcome::end_test("Missing Access Key/Secret, and no AWS profile name provided.");

    // Taken inside the proxy guard, released before the test's final line.
    AwsEnvGuard guard = static_keys ? apply_aws_env_with_guard(std::nullopt, key, secret, region)
                                    : apply_aws_env_with_guard(profile, std::nullopt, std::nullopt, region);
    const aws::SdkConfig config = aws::load_config_from_env();
    // The region from the loaded config takes precedence over the one computed above.
    const aws::QueryClient ec2(aws::make_context(config, input.cancel), aws::services::ec2, config.region.value_or(region));
    const auto listed = aws::describe_regions(ec2);
    if (listed) {
        if (static_keys) return ConnectionCheckOutcome::success("AWS Connection Successful! (Listed Regions)");
        return ConnectionCheckOutcome::success(
            fmt::format("AWS Connection Successful! (Profile: {} / Listed Regions)", profile));
    }

    const std::string raw(listed.error().display());
    const std::string debug = debug_rendering(listed.error());
    std::string detail;
    // Debug text that is blank falls back to the raw message, and debug text that already contains
    // it is used alone. Otherwise both are joined, so nothing is repeated.
    if (text::trim_view(debug).empty())
        detail = raw;
    else if (debug.find(raw) != std::string::npos)
        detail = debug;
    else
        detail = fmt::format("{} | debug={}", raw, debug);
    // The logged detail is shortened by summarize_error_text to 640, and a missing profile is
    // shown as "-".
    log::log_startup_event(fmt::format("cloud connection aws raw error: profile={} region={} detail=\"{}\"",
                                       profile.empty() ? "-" : profile, region,
                                       runtime_helpers::summarize_error_text(detail, 640)));
    // Classification works on the combined detail text and the proxy mode. The added 407 wording
    // can therefore mark the failure as the proxy's.
    const auto failure = classify_cloud_connectivity_failure(detail, input.proxy_mode);
    return ConnectionCheckOutcome::failure(format_connection_failure_message(
        "AWS", failure.stage, failure.reason, input.proxy_mode, input.proxy_url, failure.advice));
}

}  // namespace ovt
