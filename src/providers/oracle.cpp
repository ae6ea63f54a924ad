#include "providers/oracle.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "crypto/encoding.hpp"
#include "crypto/rsa.hpp"
#include "net/retry.hpp"
#include "net/url.hpp"
#include "platform/clock.hpp"
#include "providers/ibmoci_common.hpp"
#include "providers/live_ops.hpp"
#include "providers/registration.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace ovt::oracle {

namespace {

using providers::Findings;
using providers::Json;

constexpr std::string_view kProvider = "Oracle";
constexpr std::string_view kLabel = "Oracle Cloud";
constexpr std::string_view kDefaultRegion = "us-ashburn-1";
constexpr int kMaxAttachmentPages = 1000;

models::WastedResource finding(std::string id, std::string region, std::string_view type, std::string details,
                               double cost, std::string_view action = "DELETE") {
    return {std::move(id),      std::string(kProvider), std::move(region), std::string(type),
            std::move(details), cost,                   std::string(action)};
}

// A JSON string member as it stands; anything else gives the default.
std::string text_member(const Json& item, std::string_view key, std::string_view fallback = "") {
    const Json* m = providers::member(item, key);
    if (m && m->is_string()) return m->get<std::string>();
    return std::string(fallback);
}

double number_member(const Json& item, std::string_view key) {
    const Json* m = providers::member(item, key);
    return m && m->is_number() ? m->get<double>() : 0.0;
}

// The load balancing API is served on the core services' host.
std::string endpoint_of(std::string_view service) {
    if (service == "iaas" || service == "loadbalancer") return "oracle";
    return fmt::format("oracle_{}", service);
}

std::string query_value(std::string_view value) { return net::url::encode_query_value(value); }

}  // namespace

OracleScanner::OracleScanner(std::string_view tenancy_id, std::string_view user_id, std::string_view fingerprint,
                             std::string_view private_key, std::string_view region, const std::atomic<bool>* cancel)
    : tenancy_id_(tenancy_id),
      user_id_(user_id),
      fingerprint_(fingerprint),
      private_key_(private_key),
      region_(region),
      client_(providers::scanner_client()),
      cancel_(cancel) {}

Result<std::string> OracleScanner::sign_request(std::string_view method, std::string_view path, std::string_view host,
                                                std::string_view date) const {
    const std::string signing = fmt::format("(request-target): {} {}\nhost: {}\ndate: {}", text::ascii_lower(method),
                                            path, host, date);
    // Only an unencrypted PKCS#8 key is taken, as the provider issues them.
    if (!text::contains(private_key_, "-----BEGIN PRIVATE KEY-----"))
        return fail("The private key is not an unencrypted PKCS#8 PEM RSA private key.");
    auto signature = crypto::rsa_sha256_sign(private_key_, signing);
    if (!signature) {
        if (signature.error() == "Signing with the RSA private key failed.") return fail("signature operation failed");
        return fail(signature.error());
    }
    return fmt::format(
        R"(Signature version="1",keyId="{}/{}/{}",algorithm="rsa-sha256",headers="(request-target) host date",signature="{}")",
        tenancy_id_, user_id_, fingerprint_, crypto::base64_encode(*signature));
}

Result<OracleScanner::Reply> OracleScanner::signed_get(std::string_view service, std::string_view path) const {
    auto base = providers::ibmoci::regional_base(endpoint_of(service), region_);
    if (!base) return fail(base.error());
    const std::string url = *base + std::string(path);
    if (auto checked = providers::ibmoci::check_credential_url(url, kLabel); !checked) return fail(checked.error());
    // Host (with a port when the address names one) and the target as sent.
    const std::size_t authority = url.find("://") + 3;
    const std::size_t slash = url.find('/', authority);
    const std::string host = url.substr(authority, slash == std::string::npos ? std::string::npos : slash - authority);
    const std::string target = slash == std::string::npos ? std::string(path) : url.substr(slash);

    // Each attempt is signed over its own date.
    auto reply = net::retry_call<net::Response>(
        [&]() -> Result<net::Response> {
            const std::string date = timefmt::rfc1123(platform::now_unix());
            auto authorization = sign_request("GET", target, host, date);
            if (!authorization) return fail(authorization.error());
            return client_.get(url)
                .header("date", date)
                .sensitive_header("authorization", std::move(*authorization))
                .cancel_flag(cancel_)
                .send();
        },
        &net::classify_http, cancel_);
    if (!reply) return fail(reply.error());
    if (!reply->ok()) return fail(fmt::format("OCI Error: {}", reply->body));
    auto doc = reply->json();
    if (!doc) return fail(doc.error());
    return Reply{std::move(*doc), reply->header("opc-next-page").value_or("")};
}

Result<Json> OracleScanner::request(std::string_view service, std::string_view path) const {
    auto reply = signed_get(service, path);
    if (!reply) return fail(reply.error());
    return std::move(reply->body);
}

Result<providers::JsonList> OracleScanner::listing(std::string_view service, std::string_view path) const {
    auto reply = request(service, path);
    if (!reply) return fail(reply.error());
    if (!reply->is_array()) return providers::JsonList{};
    return providers::JsonList(reply->begin(), reply->end());
}

Result<std::set<std::string, std::less<>>> OracleScanner::attached(const std::string& path,
                                                                   std::string_view id_member) const {
    std::set<std::string, std::less<>> ids;
    std::string page;
    for (int i = 0; i < kMaxAttachmentPages; ++i) {
        auto reply = signed_get("iaas", page.empty() ? path : path + "&page=" + query_value(page));
        if (!reply) return fail(reply.error());
        if (reply->body.is_array())
            for (const Json& a : reply->body)
                if (text_member(a, "lifecycleState") != "DETACHED") ids.insert(text_member(a, id_member));
        if (reply->next_page.empty() || reply->next_page == page) return ids;
        page = std::move(reply->next_page);
    }
    return fail("Oracle attachment listing has too many pages");
}

Result<Findings> OracleScanner::scan_instances() const {
    auto items = listing("iaas", fmt::format("/20160918/instances?compartmentId={}&lifecycleState=STOPPED",
                                             query_value(tenancy_id_)));
    if (!items) return fail(items.error());
    Findings out;
    for (const Json& item : *items)
        out.push_back(finding(text_member(item, "id"), region_, "Compute Instance",
                              fmt::format("Stopped: {}", text_member(item, "displayName")), 0.0));
    return out;
}

Result<Findings> OracleScanner::scan_boot_volumes() const {
    const std::string compartment = query_value(tenancy_id_);
    auto items = listing("iaas", fmt::format("/20160918/bootVolumes?compartmentId={}&lifecycleState=AVAILABLE", compartment));
    if (!items) return fail(items.error());
    // AVAILABLE is also the state of a boot volume in use: the attachments of
    // its availability domain decide, and one without a domain is not reported.
    std::map<std::string, std::set<std::string, std::less<>>, std::less<>> attached_by_domain;
    Findings out;
    for (const Json& item : *items) {
        if (text_member(item, "lifecycleState") != "AVAILABLE") continue;
        const std::string domain = text_member(item, "availabilityDomain");
        if (domain.empty()) continue;
        auto known = attached_by_domain.find(domain);
        if (known == attached_by_domain.end()) {
            auto ids = attached(fmt::format("/20160918/bootVolumeAttachments?availabilityDomain={}&compartmentId={}",
                                            query_value(domain), compartment),
                                "bootVolumeId");
            if (!ids) return fail(ids.error());
            known = attached_by_domain.emplace(domain, std::move(*ids)).first;
        }
        std::string id = text_member(item, "id");
        if (known->second.contains(id)) continue;
        const double cost = std::max(number_member(item, "sizeInGBs") * 0.025, 2.0);
        out.push_back(finding(std::move(id), region_, "Boot Volume",
                              fmt::format("Unattached boot volume: {}", text_member(item, "displayName", "Unnamed")),
                              cost));
    }
    return out;
}

Result<Findings> OracleScanner::scan_block_volumes() const {
    const std::string compartment = query_value(tenancy_id_);
    auto items = listing("iaas", fmt::format("/20160918/volumes?compartmentId={}&lifecycleState=AVAILABLE", compartment));
    if (!items) return fail(items.error());
    const bool any_available = std::any_of(items->begin(), items->end(), [](const Json& item) {
        return text_member(item, "lifecycleState") == "AVAILABLE";
    });
    if (!any_available) return Findings{};
    // AVAILABLE is also the state of a volume in use: its attachments decide.
    auto in_use = attached(fmt::format("/20160918/volumeAttachments?compartmentId={}", compartment), "volumeId");
    if (!in_use) return fail(in_use.error());
    Findings out;
    for (const Json& item : *items) {
        if (text_member(item, "lifecycleState") != "AVAILABLE") continue;
        std::string id = text_member(item, "id");
        if (in_use->contains(id)) continue;
        const double cost = std::max(number_member(item, "sizeInGBs") * 0.025, 3.0);
        out.push_back(finding(std::move(id), region_, "Block Volume",
                              fmt::format("Unattached block volume: {}", text_member(item, "displayName", "Unnamed")),
                              cost));
    }
    return out;
}

Result<Findings> OracleScanner::scan_load_balancers() const {
    auto items = listing("loadbalancer",
                         fmt::format("/20170115/loadBalancers?compartmentId={}", query_value(tenancy_id_)));
    if (!items) return fail(items.error());
    Findings out;
    for (const Json& item : *items) {
        if (text_member(item, "lifecycleState") != "ACTIVE") continue;
        const Json* sets = providers::member(item, "backendSets");
        if (sets && sets->is_object() && !sets->empty()) continue;
        out.push_back(finding(text_member(item, "id"), region_, "Load Balancer",
                              fmt::format("No backend sets: {}", text_member(item, "displayName", "Unnamed")), 20.0));
    }
    return out;
}

Result<Findings> OracleScanner::scan_ips() const {
    auto items = listing("iaas", fmt::format("/20160918/publicIps?scope=REGION&lifetime=RESERVED&compartmentId={}",
                                             query_value(tenancy_id_)));
    if (!items) return fail(items.error());
    Findings out;
    for (const Json& item : *items) {
        const std::string state = text_member(item, "lifecycleState");
        if (state != "UNASSIGNED" && state != "AVAILABLE") continue;
        if (!text_member(item, "assignedEntityId").empty()) continue;
        out.push_back(finding(text_member(item, "id"), region_, "Reserved IP",
                              fmt::format("Unassigned Reserved IP: {}", text_member(item, "ipAddress", "unknown")),
                              3.0));
    }
    return out;
}

Result<Findings> OracleScanner::scan_object_storage() const {
    auto ns = request("objectstorage", "/n/");
    if (!ns) return fail(ns.error());
    if (!ns->is_string()) return Findings{};
    const std::string space = net::url::encode_path_segment(ns->get<std::string>());
    auto buckets = request("objectstorage", fmt::format("/n/{}/b?compartmentId={}", space, query_value(tenancy_id_)));
    if (!buckets) return fail(buckets.error());
    if (!buckets->is_array()) return Findings{};
    Findings out;
    for (const Json& element : *buckets) {
        auto bucket = json::read_value<OracleBucket>(element);
        if (!bucket) continue;
        // The size is only given when asked for.
        auto details = request("objectstorage", fmt::format("/n/{}/b/{}?fields=approximateSize", space,
                                                            net::url::encode_path_segment(bucket->name)));
        if (!details) continue;
        auto read = json::read_value<OracleBucketDetails>(*details);
        if (!read) continue;
        const std::uint64_t bytes = read->approximateSize.value_or(0);
        if (bytes == 0) {
            out.push_back(finding(bucket->name, region_, "Object Storage", "Empty Bucket", 0.0));
            continue;
        }
        const double gb = static_cast<double>(bytes) / 1024.0 / 1024.0 / 1024.0;
        if (gb > 1.0)
            out.push_back(finding(bucket->name, region_, "Object Storage",
                                  fmt::format("Bucket ({:.1f} GB) lacks Lifecycle Policy.", gb), gb * 0.02, "ARCHIVE"));
    }
    return out;
}

namespace {

std::optional<OracleScanner> from_credentials(std::string_view credentials, std::string_view user_key,
                                              const std::atomic<bool>* cancel) {
    providers::CredentialFields fields(credentials);
    if (!fields.parsed()) return std::nullopt;
    return std::make_optional<OracleScanner>(fields.text("tenancy_id"),
                                             fields.text_or(user_key, fields.text("user_id")),
                                             fields.text("fingerprint"), fields.text("private_key"),
                                             fields.text_or("region", kDefaultRegion), cancel);
}

}  // namespace

void register_oracle() {
    providers::register_provider({
        "oracle",
        [](scan::StoredAccountScan& account) {
            // Credentials that are not JSON end the account without a check.
            const auto s = from_credentials(account.account().credentials, "user_id", nullptr);
            if (!s) return;
            providers::run_checks(account, {
                {"oracle_compute_idle", "Oracle {}: Scanning Compute...", [&] { return s->scan_instances(); }},
                {"oracle_boot_orphan", "Oracle {}: Checking Boot Volumes...", [&] { return s->scan_boot_volumes(); }},
                {"oracle_block_orphan", "Oracle {}: Checking Block Volumes...", [&] { return s->scan_block_volumes(); }},
                {"oracle_lb_idle", "Oracle {}: Checking Load Balancers...", [&] { return s->scan_load_balancers(); }},
                {"oracle_ip_unused", "Oracle {}: Checking Reserved IPs...", [&] { return s->scan_ips(); }},
                {"oracle_obj_unused", "Oracle {}: Scanning Object Storage...", [&] { return s->scan_object_storage(); }},
            });
        },
        [](const ConnectionCheckInput& input) {
            const auto s = from_credentials(input.credentials, "user_id", input.cancel);
            if (!s) return ConnectionCheckOutcome::failure("Invalid Oracle Credentials");
            auto probe = s->scan_instances();
            return providers::auth_outcome(kLabel, probe ? Status{} : fail(probe.error()),
                                           "Oracle Cloud Connection Successful!");
        },
    });
    providers::register_live_metrics("oracle", [](const providers::LiveInput& input) {
        // The live step names the user "user_ocid"; accounts saved with "user_id" keep theirs.
        if (!from_credentials(input.credentials, "user_ocid", nullptr)) return providers::Findings{};
        auto make = [](std::string_view credentials, bool, const std::atomic<bool>* cancel) {
            return *from_credentials(credentials, "user_ocid", cancel);
        };
        return providers::live_operations<OracleScanner>(make, &OracleScanner::scan_instances,
                                                         &OracleScanner::scan_block_volumes)(input);
    });
}

}  // namespace ovt::oracle
