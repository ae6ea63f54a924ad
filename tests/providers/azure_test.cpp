/*
 * Drives the Azure scanner checks, cleanup deletion, connection check and live-metrics step
 * against one loopback fake that plays both the login and the management endpoint. The fixture's
 * token handler grants "tok" only when the percent-encoded client secret arrives, so every scan
 * first goes through the client-credentials exchange. Each test then registers list or metric
 * replies under subscription paths and compares the WastedResource rows field by field, including
 * details text and monthly cost. The failure cases require refused or malformed replies to fail
 * the whole call, and require error text never to carry the secret.
 */
#include "providers/azure.hpp"

#include <gtest/gtest.h>

#include "provider_fixture.hpp"
#include "providers/live_ops.hpp"
#include "providers/register.hpp"
#include "proxy/connection_test.hpp"

namespace ovt::azure {
namespace {

using providers::test::json;
using providers::test::Reply;
using W = models::WastedResource;
using providers::test::ids_of;

// This is the prefix of every subscription-wide list path; list() appends a resource type to it.
constexpr const char* kSub = "/subscriptions/sub-1/providers/";

class AzureTest : public providers::test::ProviderTest {
protected:
    void SetUp() override {
        ProviderTest::SetUp();
        // Both endpoint names must point at the fake before any scanner call, because the token
        // and the lists come from the same loopback server.
        point("azure_login");
        point("azure_management");
        // The secret s&e+c= must arrive with &, + and = percent-encoded. Any other body gets a 401
        // with no access_token, and the wrong-secret cases depend on that.
        fake.on("POST", "/tenant-1/oauth2/v2.0/token", [](const providers::test::RecordedRequest& r) {
            return r.body.find("client_secret=s%26e%2Bc%3D") != std::string::npos
                       ? Reply::json({{"access_token", "tok"}, {"expires_in", 3599}})
                       : Reply::json({{"error", "invalid_client"}}, 401);
        });
    }
    // Answers a GET on the type's list path with {"value": items}. Registering the same type again
    // replaces the reply, which the later AKS disk and IP lists rely on.
    void list(std::string type, json items, std::string_view extra = "") {
        fake.on("GET", std::string(kSub) + type, Reply::json({{"value", std::move(items)}}));
        (void)extra;
    }
    // The secret's reserved characters make any form-encoding mistake show up as a refused token.
    AzureScanner scanner{"sub-1", "tenant-1", "client-1", "s&e+c="};
};

TEST_F(AzureTest, TypedListsReportWhatTheirRulesFind) {
    // pip-web has no ipConfiguration and pip-null has it set to null, so both are unattached. Only
    // pip-used, with an object there, counts as in use.
    list("Microsoft.Network/publicIPAddresses",
         {{{"name", "pip-web"}, {"location", "westeurope"}, {"properties", json::object()}},
          {{"name", "pip-null"}, {"location", "eu"}, {"properties", {{"ipConfiguration", nullptr}}}},
          {{"name", "pip-used"}, {"location", "eu"}, {"properties", {{"ipConfiguration", json::object()}}}}});
    // Only nic-01 has no virtualMachine. Its full id becomes the finding id, while its name goes
    // into the details.
    list("Microsoft.Network/networkInterfaces",
         {{{"id", "/subscriptions/sub-1/rg/nic-01"}, {"name", "nic-01"}, {"location", "eu"}, {"properties", json::object()}},
          {{"id", "/x"}, {"name", "nic-02"}, {"location", "eu"}, {"properties", {{"virtualMachine", {{"id", "vm"}}}}}}});
    // Only the exact state "Unattached" is reported; lowercase "unattached" and "Reserved" are
    // not. Cost is the size times 0.15, so 128 GB gives 19.2.
    list("Microsoft.Compute/disks",
         {{{"name", "data-01"}, {"location", "eu"}, {"properties", {{"diskState", "Unattached"}, {"diskSizeGB", 128}}}},
          {{"name", "d2"}, {"location", "eu"}, {"properties", {{"diskState", "unattached"}, {"diskSizeGB", 1}}}},
          {{"name", "d3"}, {"location", "eu"}, {"properties", {{"diskState", "Reserved"}, {"diskSizeGB", 1}}}}});
    const std::int64_t day = 86400;
    // "edge" at exactly 180 days is not reported but "edge+1", one second older, is, so the age
    // test is strictly greater. The bare date string in "date" gives no finding. Cost is 0.05 per
    // GB: 100 GB gives 5.0 and 2 GB gives 0.1.
    list("Microsoft.Compute/snapshots",
         {{{"id", "a"}, {"name", "old"}, {"location", "eu"}, {"properties", {{"timeCreated", ago(200 * day)}, {"diskSizeGB", 100}}}},
          {{"id", "b"}, {"name", "edge"}, {"location", "eu"}, {"properties", {{"timeCreated", ago(180 * day)}, {"diskSizeGB", 1}}}},
          {{"id", "c"}, {"name", "edge+1"}, {"location", "eu"}, {"properties", {{"timeCreated", ago(180 * day + 1)}, {"diskSizeGB", 2}}}},
          {{"id", "d"}, {"name", "date"}, {"location", "eu"}, {"properties", {{"timeCreated", "2023-01-01"}, {"diskSizeGB", 1}}}}});
    // Every plan is Ready; only the site count and the sku differ between them.
    auto plan = [](std::string name, int sites, std::string sku, std::string tier) {
        return json{{"id", "x"}, {"name", name}, {"location", "eu"},
                    {"properties", {{"numberOfSites", sites}, {"status", "Ready"}}},
                    {"sku", {{"name", sku}, {"tier", tier}}}};
    };
    // The Free plan and the plan with one site are not reported. The shared plan is reported even
    // though its tier is lowercase. Prices follow the sku name: B1 54.75, D1 73.0, P1v2 146.0.
    list("Microsoft.Web/serverfarms", {plan("p-basic", 0, "B1", "Basic"), plan("p-free", 0, "F1", "Free"),
                                       plan("p-shared", 0, "D1", "shared"), plan("p-v2", 0, "P1v2", "PremiumV2"),
                                       plan("p-used", 1, "S1", "Standard")});
    // Each scan runs while the array below is built, in declaration order, so every request is
    // recorded before the loops that check them.
    struct Case {
        const char* name;
        CheckOutcome outcome;
        std::vector<W> expected;
    };
    const Case cases[] = {
        {"ips", scanner.scan_public_ips(),
         {{"pip-web", "Azure", "westeurope", "Public IP", "Unattached Public IP", 3.65, "DELETE"},
          {"pip-null", "Azure", "eu", "Public IP", "Unattached Public IP", 3.65, "DELETE"}}},
        {"nics", scanner.scan_nics(),
         {{"/subscriptions/sub-1/rg/nic-01", "Azure", "eu", "Network Interface", "Orphaned NIC: nic-01", 0.5, "DELETE"}}},
        {"disks", scanner.scan_disks(), {{"data-01", "Azure", "eu", "Managed Disk", "Unattached 128GB", 128 * 0.15, "DELETE"}}},
        {"snapshots", scanner.scan_snapshots(),
         {{"old", "Azure", "eu", "Snapshot", "Old Snapshot (>180 days). Size: 100GB", 5.0, "DELETE"},
          {"edge+1", "Azure", "eu", "Snapshot", "Old Snapshot (>180 days). Size: 2GB", 0.1, "DELETE"}}},
        {"plans", scanner.scan_idle_app_service_plans(),
         {{"p-basic", "Azure", "eu", "App Service Plan", "Empty Plan (0 Apps), Tier: B1", 54.75, "DELETE"},
          {"p-shared", "Azure", "eu", "App Service Plan", "Empty Plan (0 Apps), Tier: D1", 73.0, "DELETE"},
          {"p-v2", "Azure", "eu", "App Service Plan", "Empty Plan (0 Apps), Tier: P1v2", 146.0, "DELETE"}}},
    };
    for (const auto& c : cases) {
        // ASSERT stops at the first failed outcome, so the value is only dereferenced when one is
        // there.
        ASSERT_TRUE(c.outcome) << c.name << ": " << c.outcome.error();
        EXPECT_EQ(*c.outcome, c.expected) << c.name;
    }
    // Every recorded call is checked: token POSTs carry the encoded client-credentials grant and
    // management scope, and every GET carries the bearer token the fake issued.
    for (const auto& r : fake.requests()) {
        if (r.method == "POST") {
            EXPECT_NE(r.body.find("grant_type=client_credentials"), std::string::npos);
            EXPECT_NE(r.body.find("scope=https%3A%2F%2Fmanagement.azure.com%2F.default"), std::string::npos);
        } else {
            EXPECT_EQ(r.header("Authorization").value_or(""), "Bearer tok");
        }
    }
}

TEST_F(AzureTest, RefusalsAndBrokenRepliesFailTheCall) {
    // This 403 body has no `value`, so the disk list must fail instead of reading as empty.
    fake.on("GET", std::string(kSub) + "Microsoft.Compute/disks",
            Reply::json({{"error", {{"code", "AuthorizationFailed"}}}}, 403));
    // A NIC without properties is a hard error, not a skipped entry.
    list("Microsoft.Network/networkInterfaces", {{{"id", "/n"}, {"name", "n"}, {"location", "eu"}}});
    // A fractional disk size of 128.5 fails integer parsing with "expected i32".
    list("Microsoft.Compute/snapshots", {{{"id", "a"}, {"name", "s"}, {"location", "eu"},
                                          {"properties", {{"timeCreated", ago(1)}, {"diskSizeGB", 128.5}}}}});
    // The wrong-secret scanner comes last, so its token POST is the final recorded request, which
    // the check after the loop reads.
    const std::pair<CheckOutcome, std::string> cases[] = {
        {scanner.scan_disks(), "missing field `value`"},
        {scanner.scan_nics(), "missing field `properties`"},
        {scanner.scan_snapshots(), "expected i32"},
        {AzureScanner("sub-1", "tenant-1", "client-1", "wrong").scan_public_ips(), "missing field `access_token`"},
    };
    for (const auto& [outcome, text] : cases) {
        ASSERT_FALSE(outcome);
        EXPECT_NE(outcome.error().find(text), std::string::npos) << outcome.error();
        // No error text may echo the client secret.
        EXPECT_EQ(outcome.error().find("s&e+c="), std::string::npos);
    }
    EXPECT_FALSE(fake.last_request()->path.ends_with("publicIPAddresses"));  // no list after a refused token
}

TEST_F(AzureTest, IdleMachinesAndDatabasesAreJudgedByTheirSevenDayMaximum) {
    // The second status code carries the power state. The stopped copy overwrites it with
    // deallocated, and nv has no instanceView at all; neither one is reported.
    auto running = [](std::string name) {
        return json{{"id", "/subscriptions/sub-1/vm/" + name}, {"name", name}, {"location", "eu"},
                    {"properties", {{"instanceView", {{"statuses", {{{"code", "ProvisioningState/succeeded"}},
                                                                    {{"code", "PowerState/running"}}}}}}}}};
    };
    json stopped = running("off");
    stopped["properties"]["instanceView"]["statuses"][1]["code"] = "PowerState/deallocated";
    list("Microsoft.Compute/virtualMachines", {running("idle"), running("low"), running("busy"), stopped,
                                               {{"id", "/v"}, {"name", "nv"}, {"location", "eu"}, {"properties", json::object()}}});
    // Each reply holds two timeseries. The second one's maximum of 99 never shows up in the
    // results, and the first may contain a point with no maximum.
    auto metric = [](json points) { return Reply::json({{"value", {{{"timeseries", {{{"data", points}}, {{"data", {{{"maximum", 99}}}}}}}}}}}); };
    const std::string m = "/providers/microsoft.insights/metrics";
    // idle's 1.234 is printed to one decimal as 1.2%. The empty point next to it is ignored.
    fake.on("GET", "/subscriptions/sub-1/vm/idle" + m, metric({{{"maximum", 1.234}}, json::object()}));
    // low's 19.96 prints as 20.0% but is still below the low-CPU bound. It becomes a RIGHTSIZE
    // finding at 35.0 against idle's 70.0.
    fake.on("GET", "/subscriptions/sub-1/vm/low" + m, metric({{{"maximum", 19.96}}}));
    // busy at exactly 20 is not reported, so under this scanner's policy the low-CPU bound is
    // strictly below 20.
    fake.on("GET", "/subscriptions/sub-1/vm/busy" + m, metric({{{"maximum", 20}}}));
    auto vms = scanner.scan_idle_vms();
    ASSERT_TRUE(vms) << vms.error();
    EXPECT_EQ(*vms, (std::vector<W>{{"idle", "Azure", "eu", "Virtual Machine", "Idle CPU (Max 1.2%)", 70.0, "DELETE"},
                                    {"low", "Azure", "eu", "Virtual Machine", "Low CPU (Max 20.0%). Suggest Downgrade.",
                                     35.0, "RIGHTSIZE"}}));
    for (const auto& r : fake.requests()) {
        if (r.path.ends_with("metrics")) {
            // The metric name's space must be percent-encoded in the query.
            EXPECT_NE(r.query.find("metricnames=Percentage%20CPU"), std::string::npos);
        }
    }

    // With 25.0 as the first policy value, busy's 20 falls under it and all three running machines
    // are reported.
    const AzureScanner strict("sub-1", "tenant-1", "client-1", "s&e+c=", models::ScanPolicy{25.0, 0.0, 7});
    auto high = strict.scan_idle_vms();
    ASSERT_TRUE(high);
    EXPECT_EQ(high->size(), 3u);  // 20.0 is idle under a 25 % threshold

    // The server lists three databases, and master among them must never be queried.
    list("Microsoft.Sql/servers", {{{"id", "/subscriptions/sub-1/sql/srv"}, {"name", "srv"}, {"location", "eu"}}});
    fake.on("GET", "/subscriptions/sub-1/sql/srv/databases",
            Reply::json({{"value", {{{"id", "/subscriptions/sub-1/db/master"}, {"name", "master"}, {"location", "eu"}},
                                    {{"id", "/subscriptions/sub-1/db/dtu"}, {"name", "dtu"}, {"location", "eu"}},
                                    {{"id", "/subscriptions/sub-1/db/cpu"}, {"name", "cpu"}, {"location", "eu"}}}}}));
    fake.on("GET", "/subscriptions/sub-1/db/dtu" + m, metric({{{"maximum", 0.9}}}));
    // The cpu database returns an empty value array for the DTU metric, so the scan has to go on
    // to another metric query, which answers 1.0. Both databases cost 14.72.
    fake.on("GET", "/subscriptions/sub-1/db/cpu" + m, [&](const providers::test::RecordedRequest& r) {
        return r.query.find("dtu_consumption_percent") != std::string::npos ? Reply::json({{"value", json::array()}})
                                                                              : metric({{{"maximum", 1.0}}});
    });
    auto sql = scanner.scan_idle_sql();
    ASSERT_TRUE(sql) << sql.error();
    EXPECT_EQ(*sql, (std::vector<W>{{"dtu", "Azure", "eu", "SQL Database", "Idle DB (Max Load 0.9%)", 14.72, "DELETE"},
                                    {"cpu", "Azure", "eu", "SQL Database", "Idle DB (Max Load 1.0%)", 14.72, "DELETE"}}));
    // No request path may touch master, not even for metrics.
    for (const auto& r : fake.requests()) EXPECT_EQ(r.path.find("/db/master"), std::string::npos);

    // A throttled metric reply fails the whole check.
    fake.on("GET", "/subscriptions/sub-1/vm/busy" + m, Reply::json({{"error", {{"code", "TooManyRequests"}}}}, 429));
    // Registering busy again replaces its handler. Its 429 body lacks `value`, and that one failed
    // read fails the scan instead of dropping the machine.
    auto throttled = scanner.scan_idle_vms();
    ASSERT_FALSE(throttled);
    EXPECT_NE(throttled.error().find("missing field `value`"), std::string::npos) << throttled.error();
}

TEST_F(AzureTest, StorageAccountsNeedAReadableCapacity) {
    auto account = [](std::string name) {
        return json{{"id", "/subscriptions/sub-1/st/" + name}, {"name", name}, {"location", "eu"}, {"sku", {{"name", "LRS"}}}};
    };
    list("Microsoft.Storage/storageAccounts", {account("full"), account("kept"), account("empty"), account("unread")});
    const std::string m = "/providers/microsoft.insights/metrics";
    // Unlike the VM replies, capacity replies carry a single timeseries.
    auto used = [](json points) { return Reply::json({{"value", {{{"timeseries", {{{"data", points}}}}}}}}); };
    // 5368709120 bytes is 5 × 1024³ and is shown as 5.0 GB. The management policy answers 404,
    // which gives an ARCHIVE finding at 0.05.
    fake.on("GET", "/subscriptions/sub-1/st/full" + m, used({{{"maximum", 5368709120.0}}}));
    // kept holds data but has a default policy, so it is not reported.
    fake.on("GET", "/subscriptions/sub-1/st/kept" + m, used({{{"maximum", 1}}}));
    // No data points reads as 0 bytes used. That gives a DELETE finding at 0.0, and no policy is
    // asked for.
    fake.on("GET", "/subscriptions/sub-1/st/empty" + m, used(json::array()));
    // An unreadable capacity skips the account quietly: the scan still succeeds and no policy
    // request follows.
    fake.on("GET", "/subscriptions/sub-1/st/unread" + m, Reply::json({{"error", "denied"}}, 403));
    fake.on("GET", "/subscriptions/sub-1/st/full/managementPolicies/default", Reply::json({{"error", "nf"}}, 404));
    fake.on("GET", "/subscriptions/sub-1/st/kept/managementPolicies/default", Reply::json({{"name", "default"}}));
    auto found = scanner.scan_storage_containers();
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, (std::vector<W>{
                          {"full", "Azure", "eu", "Storage Account",
                           "No lifecycle policy configured for non-empty storage account (5.0 GB estimated). Suggest "
                           "auto-tiering to Cool/Archive.",
                           0.05, "ARCHIVE"},
                          {"empty", "Azure", "eu", "Storage Account",
                           "Storage account appears empty (0 GB used). Review for deletion.", 0.0, "DELETE"}}));
    for (const auto& r : fake.requests()) {
        EXPECT_NE(r.path, "/subscriptions/sub-1/st/empty/managementPolicies/default");
        EXPECT_NE(r.path, "/subscriptions/sub-1/st/unread/managementPolicies/default");
    }
}

TEST_F(AzureTest, ClusterPoolsAndLeftoversAreRead) {
    // aks-prod has three pools, and small's count is a float. The nameless cluster with one empty
    // pool and "bare" with no properties test missing fields.
    fake.on("GET", std::string(kSub) + "Microsoft.ContainerService/managedClusters",
            Reply::json({{"value",
                          {{{"name", "aks-prod"}, {"location", "eu"},
                            {"properties",
                             {{"agentPoolProfiles",
                               {{{"name", "np1"}, {"vmSize", "Standard_D4s_v3"}, {"count", 3}},
                                {{"name", "auto"}, {"vmSize", "Standard_D8s_v3"}, {"count", 5}, {"minCount", 3},
                                 {"maxCount", 5}, {"enableAutoScaling", true}, {"tags", {{"Team", "x"}}}},
                                {{"name", "small"}, {"vmSize", "Standard_B2s"}, {"count", 2.0}, {"tags", {{"owner_email", "a"}}}}}}}}},
                           {{"properties", {{"agentPoolProfiles", {json::object()}}}}},
                           {{"name", "bare"}}}}}));
    // std::to_string prints six decimals, so ids and costs are compared as exact strings.
    auto names = [](const CheckOutcome& o) {
        std::vector<std::string> out;
        for (const auto& f : *o) out.push_back(f.id + " " + std::to_string(f.estimated_monthly_cost));
        return out;
    };
    auto review = scanner.scan_aks_node_pools();
    ASSERT_TRUE(review) << review.error();
    // Both machine sizes come to 20 per node here: np1's 3 nodes give 60 and auto's 5 give 100.
    // small does not appear in the review.
    EXPECT_EQ(names(review), (std::vector<std::string>{"aks-prod/np1 60.000000", "aks-prod/auto 100.000000"}));
    // A pool without mode, autoscaling or minCount is described as mode User, autoscaling false,
    // min 0.
    EXPECT_EQ(review->front().details,
              "AKS pool 'np1' (mode User, vm Standard_D4s_v3) has count 3, autoscaling false, min 0. Review baseline "
              "node count and scaling floor.");
    EXPECT_EQ(review->front().region, "eu");
    auto floor = scanner.scan_aks_node_pool_floor_risk();
    ASSERT_TRUE(floor);
    // auto's floor cost follows its minCount of 3, giving 3 × 20 = 60, while np1 keeps its
    // count-based 60.
    EXPECT_EQ(names(floor), (std::vector<std::string>{"aks-prod/np1 60.000000", "aks-prod/auto 60.000000"}));
    EXPECT_EQ(floor->back().details,
              "AKS pool 'auto' in 'aks-prod' has cost floor 5 (autoscaling=true, minCount=3). Review baseline node-floor.");
    auto owners = scanner.scan_aks_owner_gaps();
    ASSERT_TRUE(owners);
    // auto, which carries a Team tag, is absent. The nameless cluster's empty pool appears as
    // unknown-cluster/nodepool with region global.
    EXPECT_EQ(names(owners), (std::vector<std::string>{"aks-prod/np1 24.000000", "aks-prod/small 2.500000",
                                                       "unknown-cluster/nodepool 6.500000"}));
    EXPECT_EQ(owners->back().region, "global");
    auto drift = scanner.scan_aks_requests_limits_drift();
    ASSERT_TRUE(drift);
    EXPECT_EQ(names(drift), (std::vector<std::string>{"aks-prod/np1 48.000000", "aks-prod/auto 48.000000"}));

    // Only unattached disks qualify: pvc-0a1b and MyAKS-Data are reported, backup-aks is not, and
    // the attached pvc-1 is excluded. 32 GB costs 4.8, which is 0.15 per GB.
    list("Microsoft.Compute/disks",
         {{{"name", "pvc-0a1b"}, {"location", "eu"}, {"properties", {{"diskState", "Unattached"}, {"diskSizeGB", 32}}}},
          {{"name", "MyAKS-Data"}, {"location", "eu"}, {"properties", {{"diskState", "Unattached"}, {"diskSizeGB", 1}}}},
          {{"name", "backup-aks"}, {"location", "eu"}, {"properties", {{"diskState", "Unattached"}, {"diskSizeGB", 1}}}},
          {{"name", "pvc-1"}, {"location", "eu"}, {"properties", {{"diskState", "Attached"}, {"diskSizeGB", 1}}}}});
    // kubernetes-a1 has no properties and frontend's id names a managed cluster, so both are
    // reported. kubernetes-b, with a null ipConfiguration, and plain are not. A missing location
    // reads as global.
    list("Microsoft.Network/publicIPAddresses",
         {{{"name", "kubernetes-a1"}}, {{"name", "kubernetes-b"}, {"properties", {{"ipConfiguration", nullptr}}}},
          {{"name", "frontend"}, {"id", "/x/managedClusters/y"}, {"location", "eu"}}, {{"name", "plain"}}});
    auto pv = scanner.scan_aks_orphan_pv_disks();
    ASSERT_TRUE(pv);
    EXPECT_EQ(ids_of(*pv), (std::vector<std::string>{"pvc-0a1b", "MyAKS-Data"}));
    EXPECT_DOUBLE_EQ(pv->front().estimated_monthly_cost, 4.8);
    auto ips = scanner.scan_aks_orphan_public_ips();
    ASSERT_TRUE(ips);
    EXPECT_EQ(ids_of(*ips), (std::vector<std::string>{"kubernetes-a1", "frontend"}));
    EXPECT_EQ(ips->front().region, "global");

    // A refused cluster list fails instead of reading as no clusters.
    fake.on("GET", std::string(kSub) + "Microsoft.ContainerService/managedClusters", Reply::json({{"error", "x"}}, 403));
    // The re-registered cluster list answers 403, and that status must appear in the error.
    auto refused = scanner.scan_aks_owner_gaps();
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("403"), std::string::npos) << refused.error();
}

TEST_F(AzureTest, CleanupDeletesOnlyInsideTheSubscription) {
    // Registration is what lets the "azure" deletion and connection lookups below find anything.
    providers::register_all();
    // Bare names are resolved through the resources endpoint's $filter on type and name. Any other
    // filter finds nothing.
    fake.on("GET", "/subscriptions/sub-1/resources", [](const providers::test::RecordedRequest& r) {
        const std::string filter = r.param("$filter").value_or("");
        if (filter == "resourceType eq 'Microsoft.Compute/disks' and name eq 'data 01'")
            return Reply::json({{"value", {{{"id", "/subscriptions/sub-1/resourceGroups/rg/providers/Microsoft.Compute/disks/data 01"}}}}});
        return Reply::json({{"value", json::array()}});
    });
    // The resolved id contains a space, which must go out as %20 in the DELETE path.
    fake.on("DELETE", "/subscriptions/sub-1/resourceGroups/rg/providers/Microsoft.Compute/disks/data%2001", Reply::text("", 202));
    fake.on("DELETE", "/subscriptions/sub-1/rg/nic-01", Reply::text("gone", 404));
    const auto deletion = providers::find_cleanup_deletion("azure");
    ASSERT_TRUE(deletion);
    const std::string creds = R"({"subscription_id":"sub-1","tenant_id":"tenant-1","client_id":"c","client_secret":"s&e+c="})";
    auto run = [&](W f) { return (*deletion)({"azure", creds, f, nullptr}); };
    using K = providers::Deletion::Kind;
    // A bare name resolves to the full id and is deleted with a 202.
    EXPECT_EQ(run({"data 01", "Azure", "eu", "Managed Disk", "", 1.0, "DELETE"}).kind, K::Deleted);
    // nic-01 matches no filter, so the lookup comes back empty and the row is skipped, not failed.
    const auto missing = run({"nic-01", "Azure", "eu", "Network Interface", "", 1.0, "DELETE"});
    EXPECT_EQ(missing.kind, K::Skipped);
    // A full id is deleted directly, and the 404 body "gone" ends up in the failure text.
    const auto refused = run({"/subscriptions/sub-1/rg/nic-01", "Azure", "eu", "Network Interface", "", 1.0, "DELETE"});
    EXPECT_EQ(refused.kind, K::Failed);
    EXPECT_EQ(refused.text, "Azure Delete Failed: gone");
    // Ids in another subscription, a ".." escape and the bare subscription root are all refused
    // before any request, so the count stays the same.
    const std::size_t before = fake.request_count();
    for (const char* id : {"/subscriptions/other/rg/x", "/subscriptions/sub-1/../other/x", "/subscriptions/sub-1/"}) {
        const auto outside = run({id, "Azure", "eu", "Network Interface", "", 1.0, "DELETE"});
        EXPECT_EQ(outside.kind, K::Failed) << id;
        EXPECT_NE(outside.text.find("not a resource path in subscription sub-1"), std::string::npos) << outside.text;
    }
    EXPECT_EQ(fake.request_count(), before);
    // A snapshot name that resolves to nothing fails, unlike the NIC name above.
    EXPECT_EQ(run({"ghost", "Azure", "eu", "Snapshot", "", 1.0, "DELETE"}).kind, K::Failed);
}

TEST_F(AzureTest, ConnectionCheckAndLiveRows) {
    providers::register_all();
    list("Microsoft.Network/publicIPAddresses", json::array());
    const std::string good = R"({"subscription_id":"sub-1","tenant_id":"tenant-1","client_id":"c","client_secret":"s&e+c="})";
    const std::optional<std::string> region;
    auto test = [&](std::string creds) {
        return find_connection_check("azure").value()({"azure", creds, region, "none", "", nullptr});
    };
    // An empty public IP list is enough for the check to succeed.
    EXPECT_EQ(test(good).text, "Azure Connection Successful!");
    // A numeric subscription_id fails credential parsing with a fixed message.
    EXPECT_EQ(test(R"({"subscription_id":1,"tenant_id":"t","client_id":"c","client_secret":"s"})").text,
              "Invalid Azure Credentials Format");
    const auto refused = test(R"({"subscription_id":"sub-1","tenant_id":"tenant-1","client_id":"c","client_secret":"no"})");
    EXPECT_EQ(refused.kind, ConnectionCheckOutcome::Kind::Failure);
    EXPECT_TRUE(refused.text.starts_with("Azure Auth Failed: ")) << refused.text;

    // The live step: the idle-VM operation fails (no list), the disks still give rows.
    list("Microsoft.Compute/disks",
         {{{"name", "d1"}, {"location", "eu"}, {"properties", {{"diskState", "Unattached"}, {"diskSizeGB", 10}}}}});
    const models::ScanPolicy thresholds{2.0, 5.0, 7};
    // Operations that fail are left out of the live rows, so the disk listing alone gives d1.
    const auto rows = providers::find_live_metrics("azure").value()({"azure", good, thresholds, nullptr});
    EXPECT_EQ(ids_of(rows), (std::vector<std::string>{"d1"}));
    // Unparsable credentials give no rows rather than an error.
    EXPECT_TRUE(providers::find_live_metrics("azure").value()({"azure", "not json", thresholds, nullptr}).empty());
}

}  // namespace
}  // namespace ovt::azure
