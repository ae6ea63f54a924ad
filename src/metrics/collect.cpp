/*
 * Builds one monitoring snapshot in three passes over a shared Collection: EC2 metrics for each
 * targeted local AWS profile, then one connectivity row per stored account plus the live findings
 * of connected accounts, then the findings of the latest stored scan. Every row goes through
 * push_monitor_metric with the same used-key set, so ids stay unique per provider and account, and
 * earlier pushes keep the plain id. The proxy and AWS environment guards live only for the work on
 * one profile or account. The rows are stably sorted and saved, and only opening the store or
 * saving fails the collection.
 */
#include "metrics/collect.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "aws/config.hpp"
#include "aws/env_guard.hpp"
#include "aws/profiles.hpp"
#include "aws/scanner.hpp"
#include "model/provider_labels.hpp"
#include "platform/clock.hpp"
#include "providers/live_ops.hpp"
#include "proxy/proxy_helpers.hpp"
#include "proxy/proxy_runtime.hpp"
#include "scan/aws_checks.hpp"
#include "scan/hooks.hpp"
#include "scan/provider_registry.hpp"
#include "scan/scan_runtime.hpp"
#include "scan/thresholds.hpp"
#include "store/accounts.hpp"
#include "store/findings.hpp"
#include "store/init.hpp"
#include "store/metrics.hpp"
#include "util/text.hpp"

namespace ovt::metrics {

namespace {

// State every pass shares: the store, the global scan policy used as thresholds for both the AWS
// and the live scans, one timestamp stamped on every row, and the used keys and rows that
// push_monitor_metric fills.
struct Collection {
    const db::Pool& pool;
    models::ScanPolicy thresholds;
    std::int64_t now = 0;
    UsedKeys used;
    Rows rows;
};

// A profile name and the region it is measured in.
struct AwsTarget {
    std::string name;
    std::string region;
};

// Returns the trimmed value, or nullopt when nothing remains, so a blank credential field counts
// as absent rather than as an empty value.
std::optional<std::string> non_blank_trimmed(std::string_view value) {
    std::string trimmed = text::trim(value);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// Without a chosen profile, each listed profile is a target, with its region taken from the
// option, else the profile's own, else kDefaultRegion when blank. With a chosen profile only that
// one is measured, even when it is not listed. For example, aws_profile "dev" with no region
// option and a listed "dev" whose region is "" yields {dev, kDefaultRegion}.
std::vector<AwsTarget> aws_targets(const std::vector<aws_utils::AwsProfile>& listed, const CollectOptions& options) {
    std::vector<AwsTarget> targets;
    if (!options.aws_profile) {
        for (const auto& p : listed) {
            std::string region = options.aws_region ? *options.aws_region
                                 : text::trim_view(p.region).empty() ? std::string(aws_utils::kDefaultRegion)
                                                                    : p.region;
            targets.push_back({p.name, std::move(region)});
        }
        return targets;
    }
    std::string region = aws_utils::kDefaultRegion;
    if (options.aws_region) {
        region = *options.aws_region;
    } else {
        auto it = std::find_if(listed.begin(), listed.end(),
                               [&](const aws_utils::AwsProfile& p) { return p.name == *options.aws_profile; });
        // A listed profile without a region is measured in the default one too.
        if (it != listed.end() && !text::trim_view(it->region).empty()) region = it->region;
    }
    targets.push_back({*options.aws_profile, std::move(region)});
    return targets;
}

// Measures one AWS target. It applies the account's proxy assignment, sets the AWS environment
// from the listed credentials, collects EC2 metrics in the target region and pushes one row per
// metric with source "aws_cloudwatch".
void measure_aws_profile(Collection& c, const AwsTarget& target,
                         const std::map<std::string, aws_utils::AwsProfile, std::less<>>& credentials,
                         const std::map<std::string, std::string>& assignments) {
    // This key finds the proxy assignment and is also stored as the account id of each row, so
    // metrics of different profiles never collide.
    const std::string account_key = fmt::format("{}{}", scan_runtime::kAwsLocalPrefix, target.name);
    std::optional<std::string> assigned;
    if (auto it = assignments.find(account_key); it != assignments.end()) assigned = it->second;
    proxy_runtime::ProxyEnvGuard proxy_guard = proxy_runtime::apply_proxy_choice_with_guard(
        c.pool, proxy_helpers::normalize_account_proxy_choice(assigned));

    std::optional<std::string> key;
    std::optional<std::string> secret;
    std::optional<std::string> session_token;
    // Only listed profiles supply credentials; an unlisted name leaves key and secret unset. A
    // session token is kept only when both key and secret are non-blank.
    if (auto it = credentials.find(target.name); it != credentials.end()) {
        key = non_blank_trimmed(it->second.key);
        secret = non_blank_trimmed(it->second.secret);
        if (key && secret) session_token = non_blank_trimmed(it->second.session_token);
    }
    AwsEnvGuard aws_guard = apply_aws_env_with_guard(target.name, key, secret, target.region, session_token);
    // The second lambda turns a reported error text into a Construction failure, so both paths
    // yield the same AwsResult type.
    auto measured = guarded_aws_call(
        [&]() -> aws::AwsResult<std::vector<models::ResourceMetric>> {
            // Reads the environment the two guards just set, so it must run while proxy_guard and
            // aws_guard are still in scope.
            const aws::SdkConfig config = aws::load_config_from_env();
            const aws::Scanner scanner = aws::make_scanner(config, target.region, {}, c.thresholds.cpu_percent,
                                                           c.thresholds.network_mb, c.thresholds.lookback_days);
            return scanner.collect_ec2_metrics();
        },
        [](std::string error) -> aws::AwsResult<std::vector<models::ResourceMetric>> {
            return aws::aws_fail(aws::ErrorKind::Construction, std::move(error));
        });
    // A failed profile prints one line to standard error and adds no rows; the remaining targets
    // are still measured.
    if (!measured) {
        std::fputs(fmt::format("Monitor AWS metric collection failed for profile '{}': {}\n", target.name,
                               measured.error().detail())
                       .c_str(),
                   stderr);
        return;
    }
    for (auto& m : *measured) {
        push_monitor_metric({std::move(m.id), provider_label(m.provider), std::move(m.region),
                             std::move(m.resource_type), std::move(m.name), std::move(m.status), m.cpu_utilization,
                             m.network_in_mb, m.connections, c.now, std::string("aws_cloudwatch"), account_key},
                            c.used, c.rows);
    }
}

// The provider's live operations under the account's proxy route, on a task
// of their own; past `limit` they are canceled and their findings dropped.
std::vector<models::WastedResource> run_live(Collection& c, const db::CloudProfile& account,
                                             const providers::LiveMetrics& live, std::chrono::milliseconds limit) {
    // Shared through a shared_ptr so the background task can still write its result after run_live
    // has timed out and returned. A set `found` is the completion signal. Provider, credentials
    // and thresholds are copied in so the task never touches `c` or `account`.
    struct Pending {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<std::vector<models::WastedResource>> found;
        std::atomic<bool> cancel{false};
        std::string provider;
        std::string credentials;
        models::ScanPolicy thresholds;
    };
    auto pending = std::make_shared<Pending>();
    pending->provider = account.provider;
    pending->credentials = account.credentials;
    pending->thresholds = c.thresholds;

    // A "custom" route has its URL normalised before it is applied to the environment for the
    // duration of this call.
    proxy_runtime::ResolvedProxy route = proxy_runtime::resolve_proxy_runtime(c.pool, account.proxy_profile_id);
    if (route.mode == "custom") route.url = proxy_runtime::normalize_custom_proxy_url(route.url);
    proxy_runtime::ProxyEnvGuard guard = proxy_runtime::apply_proxy_env_with_guard(route.mode, route.url);

    // The lambda captures `live` and the shared pointer by value, because the task may outlive
    // this function.
    scan::spawn_background([live, pending](std::stop_token) {
        std::vector<models::WastedResource> found;
        try {
            // The cancel flag is passed by pointer so a timed-out wait can ask the running
            // operations to stop.
            found = live({pending->provider, pending->credentials, pending->thresholds, &pending->cancel});
        } catch (...) {
            found.clear();  // a live step that throws adds nothing
        }
        // The result is published under the mutex and then notified, so the predicate of the
        // waiting side cannot miss it.
        std::lock_guard lock(pending->mutex);
        pending->found = std::move(found);
        pending->done.notify_all();
    });
    std::unique_lock lock(pending->mutex);
    // Waits at most `limit` for a result. On timeout it raises cancel and returns an empty list,
    // and whatever the task stores later is discarded along with its Pending.
    if (!pending->done.wait_for(lock, limit, [&] { return pending->found.has_value(); })) {
        pending->cancel = true;
        return {};
    }
    return std::move(*pending->found);
}

// Writes one "Connected Account" row per stored account. Only an account whose status is
// "connected" and whose provider has registered live metrics goes on to the live scan.
void measure_account(Collection& c, const db::CloudProfile& account, const std::filesystem::path& db_path,
                     const CollectOptions& options) {
    std::string status;
    std::string source = "profile_probe";
    if (account.secret_error) {
        status = "auth_error";  // its stored credentials cannot be opened: nothing to test with
    } else if (text::trim_view(account.credentials).empty()) {
        status = "credentials_missing";
        source = "profile_config";
    } else {
        scan::ConnectionTestArgs args;
        args.db_path = db_path;
        args.provider = account.provider;
        args.credentials = account.credentials;
        args.proxy_choice = account.proxy_profile_id;
        const scan::Validation tested = scan::validate_within(args, account_test_limit(account.timeout_seconds));
        // A passed test gives "connected", a test stopped by the account_test_limit deadline gives
        // "auth_timeout_error", and any other failure gives "auth_error".
        status = tested.outcome ? "connected" : tested.timed_out ? "auth_timeout_error" : "auth_error";
    }
    db::MonitorMetric row;
    // Prefixed so account rows cannot take the id of a resource row; an account "a1" gets
    // "profile:a1".
    row.id = fmt::format("profile:{}", account.id);
    row.provider = provider_label(account.provider);
    row.region = "-";
    row.resource_type = "Connected Account";
    row.name = account.name;
    row.status = status;
    row.updated_at = c.now;
    row.source = source;
    row.account_id = account.id;
    push_monitor_metric(std::move(row), c.used, c.rows);

    if (status != "connected") return;
    const std::optional<providers::LiveMetrics> live = providers::find_live_metrics(account.provider);
    if (!live) return;
    // Findings are tagged with the provider's own source, for example provider "aws" gives
    // "aws_live". An empty list from a timeout adds no rows.
    push_finding_metrics(run_live(c, account, *live, options.live_limit), account, c.now,
                         fmt::format("{}_live", account.provider), c.used, c.rows);
}

// Copies the stored results of the latest scan into rows with source "latest_scan" and no account
// id. Nothing is added when they cannot be read.
void push_latest_findings(Collection& c) {
    auto findings = db::get_scan_results(c.pool);
    if (!findings) return;
    for (auto& f : *findings) {
        db::MonitorMetric row;
        row.provider = provider_label(f.provider);
        row.id = std::move(f.id);
        row.region = std::move(f.region);
        row.resource_type = std::move(f.resource_type);
        // The name is set only for non-blank details, which are cut to kNameChars without
        // collapsing white space, unlike push_finding_metrics.
        if (!text::trim_view(f.details).empty()) row.name = text::take_chars(f.details, kNameChars);
        row.status = monitor_status_from_action(f.action_type);
        row.updated_at = c.now;
        row.source = std::string("latest_scan");
        push_monitor_metric(std::move(row), c.used, c.rows);
    }
}

}  // namespace

// Examples: 3 becomes 5, 45 becomes 30, 10 stays 10, and no value gives 8.
std::chrono::seconds account_test_limit(const std::optional<std::int64_t>& timeout_seconds) {
    if (!timeout_seconds) return std::chrono::seconds(8);
    return std::chrono::seconds(std::clamp<std::int64_t>(*timeout_seconds, 5, 30));
}

Result<Rows> collect_metrics(const std::filesystem::path& db_path, const CollectOptions& options) {
    auto pool = db::init_db(db_path);
    if (!pool) return fail(pool.error());
    // The clock is read once, so every row of this snapshot carries the same updated_at.
    Collection c{*pool, read_scan_settings(*pool).global_policy, platform::now_unix(), {}, {}};

    const std::map<std::string, std::string> assignments = proxy_runtime::load_account_proxy_assignments(*pool);
    // A failed profile listing is treated as an empty one. With aws_profile set, that profile is
    // still measured in the option's region or the default.
    const std::vector<aws_utils::AwsProfile> listed = aws_utils::list_profiles().value_or(
        std::vector<aws_utils::AwsProfile>{});
    std::map<std::string, aws_utils::AwsProfile, std::less<>> credentials;
    // If one name is listed twice, the later entry's credentials win.
    for (const auto& p : listed) credentials.insert_or_assign(p.name, p);
    for (const AwsTarget& target : aws_targets(listed, options)) measure_aws_profile(c, target, credentials, assignments);

    // A failed account listing skips this pass without failing the collection.
    if (auto accounts = db::list_cloud_profiles(*pool))
        for (const db::CloudProfile& account : *accounts) measure_account(c, account, db_path, options);

    // Runs last, so its ids get "#n" suffixes when they repeat an id already pushed under the same
    // provider and empty account.
    push_latest_findings(c);

    // The comparison is a byte-wise comparison of strings. Rows with equal keys keep their push
    // order because the sort is stable.
    std::stable_sort(c.rows.begin(), c.rows.end(), [](const db::MonitorMetric& a, const db::MonitorMetric& b) {
        return std::tie(a.provider, a.resource_type, a.id) < std::tie(b.provider, b.resource_type, b.id);
    });
    if (auto saved = db::save_resource_metrics(*pool, c.rows); !saved) return fail(saved.error());
    return std::move(c.rows);
}

}  // namespace ovt::metrics
