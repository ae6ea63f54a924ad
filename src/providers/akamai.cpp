/*
 * Runs the Linode checks for Akamai accounts by wrapping a LinodeScanner, and registers those
 * checks, the live metrics and the connection test under "akamai". Each scan method forwards to
 * the inner scanner and passes its outcome through relabelled, which returns errors unchanged and
 * rewrites the provider and resource type of every finding. Only check_auth uses this scanner's
 * own HTTP client: it sends the trimmed token as a bearer credential to the profile path of the
 * "akamai" edge base URL.
 */
#include "providers/akamai.hpp"

#include <fmt/format.h>

#include "providers/edge_common.hpp"
#include "providers/registry.hpp"
#include "proxy/connection_test.hpp"
#include "util/text.hpp"

namespace ovt::akamai {

namespace {

constexpr std::string_view kEndpoint = "akamai";

// An error outcome goes back untouched; only a successful list of findings is rewritten.
CheckOutcome relabelled(CheckOutcome outcome) {
    if (!outcome) return outcome;
    return AkamaiScanner::normalize_provider(std::move(*outcome));
}

}  // namespace

// token_ is declared before inner_, so the inner scanner is built from the already trimmed token;
// reordering the members would hand it a string not yet constructed.
AkamaiScanner::AkamaiScanner(std::string_view token, const std::atomic<bool>* cancel)
    : token_(text::trim(token)),
      inner_(token_, cancel, std::string(kEndpoint)),
      client_(providers::edge::make_client()),
      cancel_(cancel) {}

Status AkamaiScanner::check_auth() const {
    if (token_.empty()) return fail("Akamai API token is required");
    // A missing or invalid edge base URL fails the check before any request is sent.
    auto base = providers::edge::base_url(kEndpoint);
    if (!base) return fail(base.error());
    auto reply = providers::edge::bearer_get(client_, *base + "/v4/profile", token_, cancel_);
    if (!reply) return fail(reply.error());
    if (!reply->ok()) return fail(fmt::format("Akamai authentication failed (status {})", reply->status));
    return {};
}

std::vector<models::WastedResource> AkamaiScanner::normalize_provider(std::vector<models::WastedResource> findings) {
    for (auto& f : findings) {
        f.provider = "Akamai";
        // For example a type "Linode Volume" becomes "Akamai Volume"; a type without "Linode"
        // keeps its text.
        f.resource_type = text::replace_all(f.resource_type, "Linode", "Akamai");
    }
    return findings;
}

CheckOutcome AkamaiScanner::scan_instances() const { return relabelled(inner_.scan_instances()); }
CheckOutcome AkamaiScanner::scan_volumes() const { return relabelled(inner_.scan_volumes()); }
CheckOutcome AkamaiScanner::scan_ips() const { return relabelled(inner_.scan_ips()); }
CheckOutcome AkamaiScanner::scan_nodebalancers() const { return relabelled(inner_.scan_nodebalancers()); }
CheckOutcome AkamaiScanner::scan_snapshots() const { return relabelled(inner_.scan_snapshots()); }
CheckOutcome AkamaiScanner::scan_oversized_instances() const { return relabelled(inner_.scan_oversized_instances()); }
CheckOutcome AkamaiScanner::scan_buckets() const { return relabelled(inner_.scan_buckets()); }

namespace {

void scan_account(scan::StoredAccountScan& account) {
    // No cancel flag is given here, and one scanner serves all seven checks.
    const AkamaiScanner scanner(account.account().credentials);
    account.check("akamai_instance_idle", "Akamai {}: Scanning Instances...", [&] { return scanner.scan_instances(); });
    account.check("akamai_volume_orphan", "Akamai {}: Checking Volumes...", [&] { return scanner.scan_volumes(); });
    account.check("akamai_ip_unused", "Akamai {}: Checking Reserved IPs...", [&] { return scanner.scan_ips(); });
    account.check("akamai_lb_idle", "Akamai {}: Checking NodeBalancers...", [&] { return scanner.scan_nodebalancers(); });
    account.check("akamai_snapshot_old", "Akamai {}: Checking Snapshots...", [&] { return scanner.scan_snapshots(); });
    account.check("akamai_instance_oversized", "Akamai {}: Finding Oversized Instances...",
                  [&] { return scanner.scan_oversized_instances(); });
    account.check("akamai_obj_unused", "Akamai {}: Checking Object Storage...", [&] { return scanner.scan_buckets(); });
}

ConnectionCheckOutcome check_connection(const ConnectionCheckInput& input) {
    bool parsed = false;
    // Structured credentials supply their "token" member; credentials that do not parse are used
    // whole as the token.
    std::string token = providers::edge::credential_member(input.credentials, "token", &parsed);
    if (!parsed) token = std::string(input.credentials);  // trimmed by the scanner
    const AkamaiScanner scanner(token, input.cancel);
    if (auto auth = scanner.check_auth(); !auth)
        return ConnectionCheckOutcome::failure(fmt::format("Akamai Auth Failed: {}", auth.error()));
    return ConnectionCheckOutcome::success("Akamai Connection Successful!");
}

}  // namespace

void register_akamai() {
    providers::register_live_metrics(
        "akamai", providers::edge::token_live_operations<AkamaiScanner>("token", &AkamaiScanner::scan_instances, &AkamaiScanner::scan_volumes));
    scan::register_provider_scan("akamai", scan_account);
    register_connection_check("akamai", check_connection);
}

}  // namespace ovt::akamai
