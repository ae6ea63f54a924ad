/*
 * Deletes confirmed findings at their cloud provider and books the savings. confirm_cleanup reads
 * the store once into a Stored snapshot: accounts, current findings by id, attribution from the
 * first scan history row, and proxy assignments. It checks each submitted id against that snapshot
 * and uses the stored copy of the finding, not the submitted one. delete_at_provider follows the
 * finding's attribution to the account that found it. A local AWS profile key goes to
 * delete_local_aws and a stored account goes to delete_stored, and each holds that account's proxy
 * route for the length of the deletion. A skip records a reason and moves on, a failure ends the
 * whole call, and each success is booked and then erased from the snapshot.
 */
#include "cleanup/cleanup.hpp"

#include <cmath>
#include <map>
#include <set>

#include <fmt/format.h>

#include "aws/profiles.hpp"
#include "demo/demo_data.hpp"
#include "model/provider_labels.hpp"
#include "proxy/proxy_helpers.hpp"
#include "proxy/proxy_runtime.hpp"
#include "scan/attribution.hpp"
#include "scan/hooks.hpp"
#include "scan/provider_registry.hpp"
#include "scan/scan_runtime.hpp"
#include "store/accounts.hpp"
#include "store/findings.hpp"
#include "store/init.hpp"
#include "util/text.hpp"

namespace ovt::cleanup {

namespace {

// What the store says about the current findings and their accounts.
struct Stored {
    // Entries are erased as they are booked, so if an id is submitted twice, the second one is
    // skipped as not among the current findings.
    std::map<std::string, models::WastedResource, std::less<>> findings;  // by id
    AttributionMap attribution;
    std::vector<db::CloudProfile> accounts;
    std::map<std::string, std::string> proxy_assignments;
};

Result<Stored> read_stored(const db::Pool& pool) {
    Stored stored;
    auto accounts = db::list_cloud_profiles(pool);
    if (!accounts) return fail(accounts.error());
    stored.accounts = std::move(*accounts);
    auto findings = db::get_scan_results(pool);
    if (!findings) return fail(findings.error());
    // emplace keeps the first finding when two rows share an id.
    for (auto& f : *findings) stored.findings.emplace(f.id, std::move(f));
    auto history = db::get_scan_history(pool);
    if (!history) return fail(history.error());
    // With no history rows the attribution stays empty, so every AWS, Azure or GCP finding is
    // later skipped as having an unknown account.
    if (!history->empty()) stored.attribution = extract_scan_meta_attribution(history->front().scan_meta);
    stored.proxy_assignments = proxy_runtime::load_account_proxy_assignments(pool);
    return stored;
}

std::optional<std::string> non_blank_trimmed(std::string_view value) {
    // Whitespace-only values become nullopt, so a blank key or secret is never passed on as a
    // credential.
    std::string trimmed = text::trim(value);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// The route of the account while its deletion runs.
proxy_runtime::ProxyEnvGuard hold_route(const db::Pool& pool, const std::optional<std::string>& choice) {
    proxy_runtime::ResolvedProxy route = proxy_runtime::resolve_proxy_runtime(pool, choice);
    // Only the "custom" mode has its URL normalized; other modes keep the resolved URL.
    if (route.mode == "custom") route.url = proxy_runtime::normalize_custom_proxy_url(route.url);
    // Callers bind the returned guard to a named local so the route stays applied while the
    // deletion runs.
    return proxy_runtime::apply_proxy_env_with_guard(route.mode, route.url);
}

providers::Deletion delete_local_aws(const db::Pool& pool, const Stored& stored, const models::WastedResource& f,
                                     std::string_view account_key) {
    // delete_at_provider only calls this when the key starts with kAwsLocalPrefix, so the rest of
    // the key is the profile name.
    const std::string name(account_key.substr(scan_runtime::kAwsLocalPrefix.size()));
    AwsIdentity identity;
    identity.profile = name;
    // If listing fails or no profile has this name, the identity carries the profile name alone.
    if (auto listed = aws_utils::list_profiles()) {
        for (const auto& p : *listed) {
            if (p.name != name) continue;
            identity.access_key_id = non_blank_trimmed(p.key);
            identity.secret_access_key = non_blank_trimmed(p.secret);
            // A session token is taken only when both key and secret are non-blank; if several
            // listed profiles share the name, the last one wins.
            if (identity.access_key_id && identity.secret_access_key)
                identity.session_token = non_blank_trimmed(p.session_token);
        }
    }
    std::optional<std::string> assigned;
    if (auto it = stored.proxy_assignments.find(std::string(account_key)); it != stored.proxy_assignments.end())
        assigned = it->second;
    // With no assignment for this key, nullopt is normalized and resolved like any other choice.
    auto guard = hold_route(pool, proxy_helpers::normalize_account_proxy_choice(assigned));
    return delete_aws_finding(f, identity);
}

providers::Deletion delete_stored(const db::Pool& pool, const db::CloudProfile& account,
                                  const models::WastedResource& f) {
    // Unreadable secrets give a skip, not a failure, so the other submitted findings still go
    // ahead.
    if (account.secret_error)
        return providers::Deletion::skipped(
            fmt::format("the stored credentials of its account cannot be opened: {}", *account.secret_error));
    if (account.provider == "aws") {
        const auto stored = scan::read_stored_aws_identity(account.credentials);
        AwsIdentity identity;
        // Explicit keys take precedence over a profile; if neither is present the finding is
        // skipped.
        if (stored && !stored->key.empty() && !stored->secret.empty()) {
            identity.access_key_id = stored->key;
            identity.secret_access_key = stored->secret;
        } else if (stored && !stored->profile.empty()) {
            identity.profile = stored->profile;
        } else {
            return providers::Deletion::skipped("its account has no usable AWS credentials");
        }
        auto guard = hold_route(pool, account.proxy_profile_id);
        return delete_aws_finding(f, identity);
    }
    // Providers other than AWS depend on a deletion registered for the provider; without one the
    // finding is skipped, not failed.
    const auto deletion = providers::find_cleanup_deletion(account.provider);
    if (!deletion)
        return providers::Deletion::skipped(
            fmt::format("deleting {} resources is not available in this build", provider_label(account.provider)));
    auto guard = hold_route(pool, account.proxy_profile_id);
    // An exception from the provider deletion becomes Failed, which ends the whole confirm_cleanup
    // call.
    try {
        return (*deletion)({account.provider, account.credentials, f, nullptr});
    } catch (const std::exception& e) {
        return providers::Deletion::failed(e.what());
    }
}

// The account key of each handled provider's findings.
bool account_matches(std::string_view finding_provider, std::string_view account_provider) {
    // Findings carry display labels ("AWS") and accounts carry stored ids ("aws"); any other
    // pairing is false.
    return (finding_provider == "AWS" && account_provider == "aws") ||
           (finding_provider == "Azure" && account_provider == "azure") ||
           (finding_provider == "GCP" && account_provider == "gcp");
}

providers::Deletion delete_at_provider(const db::Pool& pool, const Stored& stored, const models::WastedResource& f) {
    // System findings have nothing to delete at a provider, so they count as deleted and are still
    // booked.
    if (f.provider == "System") return providers::Deletion::deleted();
    if (f.provider != "AWS" && f.provider != "Azure" && f.provider != "GCP")
        return providers::Deletion::skipped(fmt::format("cleanup is not supported for provider {}", f.provider));
    const auto attributed = stored.attribution.find(resource_attribution_key(f));
    if (attributed == stored.attribution.end() || attributed->second.account_id.empty())
        return providers::Deletion::skipped("the account that found it is not known");
    const std::string& account_key = attributed->second.account_id;
    // A local-profile key is honoured only for AWS findings; for other providers it is looked up
    // among the stored accounts.
    if (f.provider == "AWS" && account_key.starts_with(scan_runtime::kAwsLocalPrefix))
        return delete_local_aws(pool, stored, f, account_key);
    // An account whose id matches but whose provider does not is passed over, so the search ends
    // in the "no longer stored" skip.
    for (const auto& account : stored.accounts)
        if (account.id == account_key && account_matches(f.provider, account.provider))
            return delete_stored(pool, account, f);
    return providers::Deletion::skipped("the account that found it is no longer stored");
}

}  // namespace

// Example: if the demo findings cost 10, 20 and 30 and the 20 one is submitted, total_savings is
// 40 and the count is 2. cleanup_count grows by every submitted resource, including ids that are
// not in the demo data.
db::DashboardStats demo_cleanup_stats(const std::vector<models::WastedResource>& resources) {
    std::set<std::string, std::less<>> submitted;
    for (const auto& r : resources) submitted.insert(r.id);
    double kept_total = 0.0;
    std::int64_t kept = 0;
    for (const auto& f : demo_data::generate_demo_data()) {
        if (submitted.contains(f.id)) continue;
        kept_total += f.estimated_monthly_cost;
        ++kept;
    }
    db::DashboardStats stats = demo_data::generate_demo_stats();
    // Rounded to cents, for example 40.005 becomes 40.01.
    stats.total_savings = std::round(kept_total * 100.0) / 100.0;
    stats.wasted_resource_count = kept;
    stats.cleanup_count += static_cast<std::int64_t>(resources.size());
    return stats;
}

Result<CleanupAnswer> confirm_cleanup(const std::filesystem::path& db_path,
                                      const std::vector<models::WastedResource>& resources, bool demo_mode) {
    auto pool = db::init_db(db_path);
    if (!pool) return fail(pool.error());
    // The store is opened or initialised even in demo mode, but it is neither read nor written,
    // and the skipped list stays empty.
    if (demo_mode) return CleanupAnswer{demo_cleanup_stats(resources), {}};

    auto stored = read_stored(*pool);
    if (!stored) return fail(stored.error());
    CleanupAnswer answer;
    for (const auto& submitted : resources) {
        const auto current = stored->findings.find(submitted.id);
        if (current == stored->findings.end()) {
            answer.skipped.push_back({submitted.id, "it is not among the current findings"});
            continue;
        }
        // This is a copy, because current is erased below while f is still used for telemetry;
        // cost and type come from the store, not the submitted data.
        const models::WastedResource f = current->second;
        if (f.action_type != "DELETE") {
            answer.skipped.push_back({f.id, fmt::format("its action is {}, not DELETE", f.action_type)});
            continue;
        }
        const providers::Deletion deleted = delete_at_provider(*pool, *stored, f);
        // Findings booked before a failure stay booked; nothing is rolled back.
        if (deleted.kind == providers::Deletion::Kind::Failed) return fail(deleted.text);
        if (deleted.kind == providers::Deletion::Kind::Skipped) {
            answer.skipped.push_back({f.id, deleted.text});
            continue;
        }
        if (auto booked = db::record_cleanup(*pool, f.id, f.resource_type, f.estimated_monthly_cost); !booked)
            return fail(booked.error());
        stored->findings.erase(current);
        // A non-finite cost is reported as 0 in telemetry only; the booking above received the
        // stored value unchanged.
        scan::report_telemetry(*pool, "app_cleanup",
                               nlohmann::json{{"provider", f.provider},
                                              {"type", f.resource_type},
                                              {"saved", std::isfinite(f.estimated_monthly_cost)
                                                            ? f.estimated_monthly_cost
                                                            : 0.0}});
    }
    // Stats are read after all bookings, so they reflect this run's cleanups.
    auto stats = db::get_stats(*pool);
    if (!stats) return fail(stats.error());
    answer.stats = std::move(*stats);
    return answer;
}

}  // namespace ovt::cleanup
