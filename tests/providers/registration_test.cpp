// The providers as the scan and the connection test see them.
#include "provider_fixture.hpp"

#include <map>

#include "proxy/connection_test.hpp"
#include "providers/live_ops.hpp"
#include "providers/register.hpp"
#include "providers/registry.hpp"

namespace ovt::providers::test {
namespace {

using V = std::vector<std::string>;

// A stored account as the scan hands it over: records each check step.
class RecordingAccount final : public scan::StoredAccountScan {
public:
    // With no rule set (nullopt) every rule counts as enabled; see enabled().
    RecordingAccount(std::string provider, std::string credentials, RuleSet rules = std::nullopt) : rules_(std::move(rules)) {
        account_.provider = std::move(provider);
        account_.name = "lab";
        account_.credentials = std::move(credentials);
    }

    const db::CloudProfile& account() const override { return account_; }
    const models::ScanPolicy& thresholds() const override { return thresholds_; }
    const RuleSet& rules() const override { return rules_; }
    const std::string& proxy_mode() const override { return mode_; }
    const std::string& proxy_url() const override { return mode_; }
    const std::vector<models::Policy>& active_policies() const override { return policies_; }
    bool enabled(std::string_view rule_id) const override { return !rules_ || rules_->contains(rule_id); }
    // A disabled rule returns before anything is recorded or run. Otherwise the work runs at once,
    // and its outcome lands at the same index as its rule id and progress text.
    void check(std::string_view rule_id, std::string_view progress_text,
               const std::function<CheckOutcome()>& work) override {
        if (!enabled(rule_id)) return;
        rule_ids.emplace_back(rule_id);
        progress.emplace_back(progress_text);
        outcomes.push_back(work());
    }
    // The two labels are discarded, so labelled and plain checks are recorded in one sequence.
    void labelled_check(std::string_view rule_id, std::string_view progress_text, std::string_view, std::string_view,
                        const std::function<CheckOutcome()>& work) override {
        check(rule_id, progress_text, work);
    }
    void announce(std::string_view) override {}
    CheckCounters& counters() override { return counters_; }
    std::vector<models::WastedResource>& findings() override { return findings_; }
    void record_failure(std::string_view, std::string_view, std::string_view) override {}

    // These three vectors grow in step, one entry per check that ran.
    V rule_ids, progress;
    std::vector<CheckOutcome> outcomes;

private:
    db::CloudProfile account_;
    models::ScanPolicy thresholds_;
    RuleSet rules_;
    std::string mode_ = "direct";
    std::vector<models::Policy> policies_;
    CheckCounters counters_;
    std::vector<models::WastedResource> findings_;
};

class Registered : public ProviderTest {
protected:
    void SetUp() override {
        ProviderTest::SetUp();
        register_all();
        register_all();  // once per process, whatever the callers
    }

    // A missing check fails the test and returns a default outcome so the caller can go on. The
    // check runs with no region, direct mode, an empty proxy address and a null last argument.
    ConnectionCheckOutcome test(std::string_view provider, std::string_view credentials) {
        auto check = find_connection_check(provider);
        EXPECT_TRUE(check) << provider;
        if (!check) return {};
        const std::optional<std::string> region;
        return (*check)(ConnectionCheckInput{provider, credentials, region, "direct", "", nullptr});
    }

    // The provider's scan runs on the account before this returns. If the provider has no scan
    // entry, the account comes back with nothing recorded.
    RecordingAccount scan(std::string provider, std::string credentials, RuleSet rules = std::nullopt) {
        RecordingAccount account(provider, std::move(credentials), std::move(rules));
        auto entry = scan::find_provider_scan(provider);
        EXPECT_TRUE(entry) << provider;
        if (entry) (*entry)(account);
        return account;
    }
};

// Each listed id must have all three registrations: scan, connection check and live metrics.
TEST_F(Registered, EveryProviderHasAScanAndAConnectionCheck) {
    for (std::string_view id : {"civo", "gcore", "upcloud", "contabo", "ionos", "equinix", "ovh", "hetzner", "exoscale",
                                "leaseweb", "scaleway", "openstack", "rackspace"}) {
        EXPECT_TRUE(scan::find_provider_scan(id)) << id;
        EXPECT_TRUE(find_connection_check(id)) << id;
        EXPECT_TRUE(find_live_metrics(id)) << id;
    }
}

// The order of checks, their rule ids and their progress texts are fixed per provider; the texts
// keep the {} placeholder for the account name.
TEST_F(Registered, ChecksRunInOrderWithTheirRuleIdsAndTexts) {
    struct Case {
        std::string provider;
        V rules;
        V progress;
    };
    const std::vector<Case> cases{
        {"civo", {"civo_instance_idle", "civo_volume_orphan", "civo_ip_unused", "civo_snapshot_old"},
         {"Civo {}: Scanning Instances...", "Civo {}: Scanning Volumes...", "Civo {}: Checking Public IPs...",
          "Civo {}: Scanning Snapshots..."}},
        {"gcore", {"gcore_instance_idle", "gcore_volume_orphan", "gcore_ip_unused", "gcore_snapshot_old"},
         {"Gcore {}: Scanning Instances...", "Gcore {}: Scanning Volumes...", "Gcore {}: Checking Public IPs...",
          "Gcore {}: Scanning Snapshots..."}},
        {"upcloud", {"upc_instance_idle", "upc_volume_orphan", "upc_ip_unused", "upc_snapshot_old"},
         {"UpCloud {}: Scanning Instances...", "UpCloud {}: Scanning Volumes...", "UpCloud {}: Checking Public IPs...",
          "UpCloud {}: Scanning Snapshots..."}},
        {"contabo", {"contabo_instance_idle", "contabo_volume_orphan", "contabo_ip_unused", "contabo_snapshot_old"},
         {"Contabo {}: Scanning Instances...", "Contabo {}: Scanning Volumes...", "Contabo {}: Checking Public IPs...",
          "Contabo {}: Scanning Snapshots..."}},
        {"ionos", {"ionos_instance_idle", "ionos_volume_orphan", "ionos_ipblock_unused", "ionos_snapshot_old"},
         {"IONOS {}: Scanning Instances...", "IONOS {}: Scanning Volumes...", "IONOS {}: Checking IP Blocks...",
          "IONOS {}: Scanning Snapshots..."}},
        {"equinix", {"equinix_instance_idle", "equinix_volume_orphan", "equinix_ip_unused", "equinix_snapshot_old"},
         {"Equinix {}: Scanning Devices...", "Equinix {}: Scanning Volumes...", "Equinix {}: Checking Reserved IPs...",
          "Equinix {}: Scanning Snapshots..."}},
        {"ovh", {"ovh_instance_idle", "ovh_volume_orphan", "ovh_ip_unused", "ovh_snapshot_old"},
         {"OVHcloud {}: Scanning Instances...", "OVHcloud {}: Scanning Volumes...", "OVHcloud {}: Checking Public IPs...",
          "OVHcloud {}: Scanning Snapshots..."}},
        {"hetzner", {"hetzner_server_idle", "hetzner_volume_orphan", "hetzner_ip_unused", "hetzner_snapshot_old"},
         {"Hetzner {}: Scanning Servers...", "Hetzner {}: Scanning Volumes...", "Hetzner {}: Checking Floating IPs...",
          "Hetzner {}: Scanning Snapshots..."}},
        {"exoscale", {"exo_instance_idle", "exo_volume_orphan", "exo_ip_unused", "exo_snapshot_old"},
         {"Exoscale {}: Scanning Instances...", "Exoscale {}: Scanning Volumes...", "Exoscale {}: Checking Public IPs...",
          "Exoscale {}: Scanning Snapshots..."}},
        {"leaseweb", {"lw_instance_idle", "lw_volume_orphan", "lw_ip_unused", "lw_snapshot_old"},
         {"Leaseweb {}: Scanning Instances...", "Leaseweb {}: Scanning Volumes...", "Leaseweb {}: Checking Public IPs...",
          "Leaseweb {}: Scanning Snapshots..."}},
        {"scaleway", {"scw_server_idle", "scw_volume_orphan", "scw_ip_unused", "scw_snapshot_old"},
         {"Scaleway {}: Scanning Instances...", "Scaleway {}: Scanning Volumes...", "Scaleway {}: Checking Public IPs...",
          "Scaleway {}: Scanning Snapshots..."}},
        {"openstack", {"openstack_instance_idle", "openstack_volume_orphan", "openstack_ip_unused", "openstack_snapshot_old"},
         {"OpenStack {}: Scanning Instances...", "OpenStack {}: Scanning Volumes...", "OpenStack {}: Checking Public IPs...",
          "OpenStack {}: Scanning Snapshots..."}},
        {"rackspace", {"rackspace_instance_idle", "rackspace_volume_orphan", "rackspace_ip_unused", "rackspace_snapshot_old"},
         {"Rackspace {}: Scanning Instances...", "Rackspace {}: Scanning Volumes...", "Rackspace {}: Checking Public IPs...",
          "Rackspace {}: Scanning Snapshots..."}},
    };
    // Every provider is pointed at a fake that refuses everything: each check fails, none is clean.
    fake.set_fallback(Reply::text("down", 500));
    // contabo_auth is a separate endpoint entry, so it is pointed at the fake as well.
    for (std::string_view name : {"civo", "gcore", "upcloud", "contabo", "contabo_auth", "ionos", "equinix", "ovh", "hetzner",
                                  "exoscale", "leaseweb", "scaleway", "rackspace"})
        point(name);
    for (const Case& c : cases) {
        // One credential object carries every field any provider reads, so each scan gets past its
        // credential step and reaches the failing fake.
        const RecordingAccount account =
            scan(c.provider, R"({"token":"t","username":"u","password":"p","application_key":"k","application_secret":"s","consumer_key":"c","project_id":"p1","api_key":"k","secret_key":"s"})");
        EXPECT_EQ(account.rule_ids, c.rules) << c.provider;
        EXPECT_EQ(account.progress, c.progress) << c.provider;
        // Each of the four checks must report a failure and not an empty finding list.
        for (const auto& outcome : account.outcomes) EXPECT_FALSE(outcome) << c.provider;
    }
    // A disabled rule is skipped.
    const RecordingAccount gated = scan("civo", "tok", RuleSet{{"civo_ip_unused"}});
    // Only the third check runs; the other three are skipped inside check() without a trace.
    EXPECT_EQ(gated.rule_ids, (V{"civo_ip_unused"}));
}

// Text that is not JSON is taken as the token, trimmed of spaces and the newline, and sent as a
// Bearer header.
TEST_F(Registered, ScanTakesABareTokenTrimmed) {
    point("civo");
    fake.on("GET", "/v2/instances", Reply::json(json::array({{{"id", "i1"}, {"status", "stopped"}}})));
    const RecordingAccount account = scan("civo", "  tok-1 \n", RuleSet{{"civo_instance_idle"}});
    ASSERT_EQ(account.outcomes.size(), 1u);
    ASSERT_TRUE(account.outcomes[0]);
    EXPECT_EQ(ids_of(*account.outcomes[0]), (V{"i1"}));
    EXPECT_EQ(fake.last_request()->header("Authorization"), "Bearer tok-1");
}

// For these two providers, non-JSON credentials record no check and send no request.
TEST_F(Registered, CredentialsThatAreNotJsonEndTheAccountSilently) {
    for (const char* provider : {"ovh", "exoscale"}) {
        const RecordingAccount account = scan(provider, "not json");
        EXPECT_TRUE(account.rule_ids.empty()) << provider;
    }
    EXPECT_EQ(fake.request_count(), 0u);
}

// A good token passes on the instance list even though the cluster list is always refused. When
// both are refused, the failure quotes the cluster request, with its per_page=1 query, and the
// reply body.
TEST_F(Registered, ConnectionChecksAnswerTheirTexts) {
    point("civo");
    point("hetzner");
    point("upcloud");
    fake.on("GET", "/v2/instances", [](const RecordedRequest& r) {
        return r.header("Authorization") == "Bearer good" ? Reply::json(json::array()) : Reply::text("denied", 401);
    });
    fake.on("GET", "/v2/kubernetes/clusters", Reply::text("denied", 401));
    EXPECT_EQ(test("civo", R"({"token":"good"})").text, "Civo Connection Successful!");
    const auto refused = test("civo", R"({"token":"bad"})");
    EXPECT_EQ(refused.kind, ConnectionCheckOutcome::Kind::Failure);
    EXPECT_EQ(refused.text, "Civo Auth Failed: Civo API /kubernetes/clusters?per_page=1 failed (401): denied");
    EXPECT_EQ(test("civo", "{}").text, "Civo Auth Failed: Civo API token is required");
    EXPECT_EQ(test("civo", "12345").text, "Civo Auth Failed: Civo API token is required");

    fake.on("GET", "/v1/servers", Reply::json({{"servers", json::array()}}));
    EXPECT_EQ(test("hetzner", "tok").text, "Hetzner Connection Successful!");
    // A plain text with no colon supplies no password; see the split by the first colon further
    // down.
    EXPECT_EQ(test("upcloud", "user").text, "UpCloud Auth Failed: UpCloud username and password are required");
    EXPECT_EQ(test("ovh", "not json").text, "Invalid OVHcloud Credentials");
    EXPECT_EQ(test("equinix", R"({"token":""})").text, "Equinix Metal Auth Failed: Equinix Metal API token is required");
    fake.clear_requests();
    EXPECT_EQ(test("exoscale", "not json").text, "Invalid Exoscale Credentials");
    EXPECT_EQ(test("exoscale", R"({"api_key":"k"})").text,
              "Exoscale Auth Failed: Exoscale API key and secret key are required");
    EXPECT_EQ(test("leaseweb", "{}").text, "Leaseweb Auth Failed: Leaseweb API token is required");
    EXPECT_EQ(test("rackspace", "42").text, "Rackspace Auth Failed: Rackspace API token is required");
    // openstack was never pointed at the fake, so a token alone lacks the endpoint it needs.
    EXPECT_EQ(test("openstack", R"({"token":"t"})").text, "OpenStack Auth Failed: OpenStack API endpoint is required");
    EXPECT_EQ(fake.request_count(), 0u);

    point("scaleway");
    fake.on("GET", "/instance/v1/zones/nl-ams-1/servers", Reply::json({{"servers", json::array()}}));
    // The fake answers only the nl-ams-1 server list. Zones given as an array pass, while the same
    // zone as a plain string fails validation.
    EXPECT_EQ(test("scaleway", R"({"token":"t","zones":["fr-par-1"]})").text, "Scaleway Connection Successful!");
    EXPECT_EQ(test("scaleway", R"({"token":"t","zones":"fr-par-1"})").text,
              "Scaleway Auth Failed: Scaleway token validation failed for configured zones");
}

// Only the virtual-server listing answers; every other path gets 500 from the fallback.
TEST_F(Registered, LiveMetricsKeepTheRowsOfTheOperationsThatAnswer) {
    point("leaseweb");
    fake.on("GET", "/hosting/v2/virtualServers", Reply::json({{"virtualServers", json::array({
        {{"id", "s1"}, {"state", "stopped"}}})}}));
    fake.set_fallback(Reply::text("down", 500));
    const models::ScanPolicy thresholds;
    const auto live = find_live_metrics("leaseweb");
    ASSERT_TRUE(live);
    const auto rows = (*live)({"leaseweb", R"({"token":"t"})", thresholds});
    EXPECT_EQ(ids_of(rows), (V{"s1"}));  // the volume listing failed and adds nothing
    // An empty credential object gives no rows.
    EXPECT_TRUE((*live)({"leaseweb", "{}", thresholds}).empty());

    // Texts that are not JSON give Exoscale no rows and send nothing.
    fake.clear_requests();
    EXPECT_TRUE((*find_live_metrics("exoscale"))({"exoscale", "not json", thresholds}).empty());
    EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(Registered, UpcloudSplitsAPlainTextAtTheFirstColon) {
    point("upcloud");
    fake.on("GET", "/1.3/account", Reply::json({{"account", {{"username", "u"}}}}));
    // The text splits at the first colon only, so the password keeps its later colon.
    EXPECT_EQ(test("upcloud", "ops:pa:ss").text, "UpCloud Connection Successful!");
    EXPECT_EQ(fake.last_request()->header("Authorization"), "Basic b3BzOnBhOnNz");  // ops:pa:ss
}

// With no project_id, the listed project is named in the success text. A configured project_id
// that the account list lacks fails with that id quoted.
TEST_F(Registered, OvhNamesTheProjectItFound) {
    point("ovh");
    fake.on("GET", "/1.0/auth/time", Reply::text("1700000000"));
    fake.on("GET", "/1.0/cloud/project", Reply::json(json::array({"proj-1"})));
    EXPECT_EQ(test("ovh", R"({"application_key":"k","application_secret":"s","consumer_key":"c"})").text,
              "OVHcloud Connection Successful! (project: proj-1)");
    EXPECT_EQ(test("ovh", R"({"application_key":"k","application_secret":"s","consumer_key":"c","project_id":"other"})").text,
              "OVHcloud Auth Failed: Configured project_id 'other' not found in account");
}

}  // namespace
}  // namespace ovt::providers::test
