// Provider accounts through the running program, against a loopback fake.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fakes/http_server.hpp"
#include "program_fixture.hpp"
#include "util/text.hpp"

namespace ovt::testing {
namespace {

// One provider scenario: the provider key, two credential texts and the expected success text,
// plus a script that makes a fresh fake serve that provider.
struct ProviderCase {
    std::string provider;
    std::string good_credentials;
    std::string bad_credentials;
    std::string success_text;
    // Scripts the fake: data for the good credential, 401 for any other.
    std::function<void(ovt::fakes::FakeHttpServer&)> script;
    // Part of the refusal's text.
    std::string refused_text = "(401)";
};

// "{fake}" in a credential text stands for the fake's address.
std::string at_fake(std::string text, const ovt::fakes::FakeHttpServer& fake) {
    // Replaces only the first "{fake}"; 6 is the marker's length. Text without the marker is
    // returned unchanged.
    if (const auto at = text.find("{fake}"); at != std::string::npos) text.replace(at, 6, fake.base_url());
    return text;
}

// An Exoscale command API: each command's list for the good key, 401 otherwise.
std::function<void(ovt::fakes::FakeHttpServer&)> exoscale_commands(std::map<std::string, nlohmann::json> lists) {
    // lists is copied into both lambdas so it outlives this function.
    return [lists](ovt::fakes::FakeHttpServer& fake) {
        // Any path or method not registered below gets 401.
        fake.set_fallback(ovt::fakes::Reply::text("denied", 401));
        fake.on("GET", "/compute", [lists](const ovt::fakes::RecordedRequest& r) {
            // The apikey parameter must be "good". The signature only has to be present; its value
            // is not checked.
            if (r.param("apikey") != "good" || !r.param("signature")) return ovt::fakes::Reply::text("denied", 401);
            const std::string command = r.param("command").value_or("");
            nlohmann::json reply = nlohmann::json::object();
            for (const auto& [name, list] : lists)
                if (command == name) reply[ovt::text::ascii_lower(name) + "response"] = list;
            return ovt::fakes::Reply::json(reply);
        });
    };
}

// One fixed past timestamp shared by the snapshot entries.
std::string old_time() { return "2020-01-01T00:00:00Z"; }

// Answers `body` when the request carries `value` in `header`, 401 otherwise.
ovt::fakes::Handler when_authorised(std::string header, std::string value, nlohmann::json body) {
    // Only an exact match of the header value passes. A missing or different header gets 401 with
    // "denied".
    return [header, value, body](const ovt::fakes::RecordedRequest& r) {
        return r.header(header) == value ? ovt::fakes::Reply::json(body) : ovt::fakes::Reply::text("denied", 401);
    };
}

// A fake answering each path with data for the good credential.
std::function<void(ovt::fakes::FakeHttpServer&)> routes(std::string header, std::string value,
                                                        std::vector<std::pair<std::string, nlohmann::json>> paths) {
    // Copies every argument, registers each path as GET with the same credential check and sends
    // everything else to the 401 fallback.
    return [=](ovt::fakes::FakeHttpServer& fake) {
        fake.set_fallback(ovt::fakes::Reply::text("denied", 401));
        for (const auto& [path, body] : paths) fake.on("GET", path, when_authorised(header, value, body));
    };
}

// Each case's good credential unlocks data with at least two billable resources, such as a stopped
// instance and a volume, because the scan test needs two priced findings. Empty arrays fill the
// lists that should add nothing.
std::vector<ProviderCase> provider_cases() {
    using nlohmann::json;
    const json none = json::array();
    const json stopped = json::array({{{"id", "i-1"}, {"status", "stopped"}}});
    const json volume = json::array({{{"id", "v-1"}, {"size", 50}}});
    // Cases whose script is a plain routes() table go straight into the list.
    std::vector<ProviderCase> cases{
        {"civo", R"({"token":"good"})", R"({"token":"bad"})", "Civo Connection Successful!",
         routes("Authorization", "Bearer good",
                {{"/v2/instances", {{"instances", stopped}}},
                 {"/v2/volumes", {{"volumes", volume}}},
                 {"/v2/reserved_ips", {{"ips", none}}},
                 {"/v2/snapshots", {{"snapshots", json::array({{{"id", "s-1"}, {"created_at", old_time()}}})}}}})},
        {"hetzner", "good", "bad", "Hetzner Connection Successful!",
         routes("Authorization", "Bearer good",
                {{"/v1/servers", {{"servers", json::array({{{"id", 7}, {"status", "off"}, {"name", "web"}}})}}},
                 {"/v1/volumes", {{"volumes", json::array({{{"id", 8}, {"server", nullptr}, {"size", 40}}})}}},
                 {"/v1/floating_ips", {{"floating_ips", none}}},
                 {"/v1/images", {{"images", none}}}})},
        {"gcore", R"({"token":"good"})", R"({"token":"bad"})", "Gcore Connection Successful!",
         routes("Authorization", "Bearer good",
                {{"/cloud/v1/instances", {{"instances", stopped}}},
                 {"/cloud/v1/volumes", {{"volumes", volume}}},
                 {"/cloud/v1/floatingips", {{"floatingips", none}}},
                 {"/cloud/v1/snapshots", {{"snapshots", none}}}})},
        {"upcloud", R"({"username":"good","password":"pw"})", R"({"username":"bad","password":"pw"})",
         "UpCloud Connection Successful!",
         routes("Authorization", "Basic Z29vZDpwdw==",
                {{"/1.3/account", {{"account", {{"username", "good"}}}}},
                 {"/1.3/server", {{"servers", {{"server", json::array({{{"uuid", "u-1"}, {"state", "stopped"}}})}}}}},
                 {"/1.3/storage", {{"storages", {{"storage", json::array({{{"uuid", "d-1"}, {"size", 25}}})}}}}},
                 {"/1.3/ip_address", {{"ip_addresses", {{"ip_address", none}}}}}})},
        {"contabo", R"({"token":"good"})", R"({"token":"bad"})", "Contabo Connection Successful!",
         routes("Authorization", "Bearer good",
                {{"/v1/compute/instances", {{"instances", stopped}}},
                 {"/v1/compute/volumes", {{"volumes", volume}}},
                 {"/v1/network/ips", {{"ips", none}}},
                 {"/v1/compute/snapshots", {{"snapshots", none}}}})},
        {"ionos", R"({"token":"good"})", R"({"token":"bad"})", "IONOS Connection Successful!",
         routes("Authorization", "Bearer good",
                {{"/cloudapi/v6/datacenters", {{"items", json::array({{{"id", "dc1"}}})}}},
                 {"/cloudapi/v6/datacenters/dc1/servers",
                  {{"items", json::array({{{"id", "s1"}, {"properties", {{"vmState", "SHUTOFF"}}}}})}}},
                 {"/cloudapi/v6/datacenters/dc1/servers/s1/volumes", {{"items", none}}},
                 {"/cloudapi/v6/datacenters/dc1/volumes", {{"items", json::array({{{"id", "v1"}}})}}},
                 {"/cloudapi/v6/ipblocks", {{"items", none}}},
                 {"/cloudapi/v6/snapshots", {{"items", none}}}})},
        {"equinix", R"({"token":"good"})", R"({"token":"bad"})", "Equinix Metal Connection Successful!",
         routes("X-Auth-Token", "good",
                {{"/metal/v1/projects", {{"projects", json::array({{{"id", "p1"}}})}}},
                 {"/metal/v1/projects/p1/devices", {{"devices", json::array({{{"id", "d1"}, {"state", "inactive"}}})}}},
                 {"/metal/v1/projects/p1/storage", {{"volumes", json::array({{{"id", "v1"}}})}}},
                 {"/metal/v1/projects/p1/reserved-ips", {{"reserved_ips", none}}},
                 {"/metal/v1/projects/p1/volume-snapshots", {{"snapshots", none}}}})},
    };
    // Built on its own because its script is extended afterwards.
    ProviderCase ovh{"ovh", R"({"application_key":"good","application_secret":"s","consumer_key":"c"})",
                     R"({"application_key":"bad","application_secret":"s","consumer_key":"c"})",
                     "OVHcloud Connection Successful! (project: p1)",
                     routes("X-Ovh-Application", "good",
                            {{"/1.0/cloud/project", json::array({"p1"})},
                             {"/1.0/cloud/project/p1/instance", json::array({{{"id", "i1"}, {"status", "STOPPED"}}})},
                             {"/1.0/cloud/project/p1/volume", json::array({{{"id", "v1"}}})},
                             {"/1.0/cloud/project/p1/ip", none},
                             {"/1.0/cloud/project/p1/snapshot", none}})};
    // The base script is captured by value before ovh.script is reassigned. Calling ovh.script
    // inside the new lambda instead would call the new lambda itself.
    ovh.script = [base = ovh.script](ovt::fakes::FakeHttpServer& fake) {
        base(fake);
        // Added after base(fake), which keeps the base's 401 fallback for every other path.
        fake.on("GET", "/1.0/auth/time", ovt::fakes::Reply::text("1700000000"));
    };
    cases.push_back(std::move(ovh));

    // Shared by two cases: the same past time under the keys created, created_at and
    // creation_date.
    const json old_snapshot = json::array({{{"id", "s-1"}, {"created", old_time()}, {"created_at", old_time()},
                                            {"creation_date", old_time()}}});
    cases.push_back({"exoscale", R"({"api_key":"good","secret_key":"s"})", R"({"api_key":"bad","secret_key":"s"})",
                     "Exoscale Connection Successful!",
                     exoscale_commands({{"listVirtualMachines", {{"virtualmachine", stopped}}},
                                        {"listVolumes", {{"volume", volume}}},
                                        {"listPublicIpAddresses", {{"publicipaddress", none}}},
                                        {"listSnapshots", {{"snapshot", old_snapshot}}}})});
    cases.push_back({"leaseweb", R"({"token":"good"})", R"({"token":"bad"})", "Leaseweb Connection Successful!",
                     routes("x-lsw-auth", "good",
                            {{"/hosting/v2/virtualServers", {{"virtualServers", stopped}}},
                             {"/hosting/v2/volumes", {{"volumes", volume}}},
                             {"/hosting/v2/ipAddresses", {{"ipAddresses", none}}},
                             {"/hosting/v2/snapshots", {{"snapshots", none}}}})});
    cases.push_back({"scaleway", R"({"token":"good","zones":"fr-par-1"})", R"({"token":"bad","zones":"fr-par-1"})",
                     "Scaleway Connection Successful!",
                     routes("X-Auth-Token", "good",
                            {{"/instance/v1/zones/fr-par-1/servers", {{"servers", stopped}}},
                             {"/instance/v1/zones/fr-par-1/volumes", {{"volumes", volume}}},
                             {"/instance/v1/zones/fr-par-1/ips", {{"ips", none}}},
                             {"/instance/v1/zones/fr-par-1/snapshots", {{"snapshots", old_snapshot}}}}),
                     "Scaleway token validation failed for configured zones"});
    const json shutoff = json::array({{{"id", "i-1"}, {"status", "SHUTOFF"}}});
    const json available = json::array({{{"id", "v-1"}, {"status", "available"}, {"size", 50}}});
    // The endpoint travels inside the credentials and is resolved by at_fake. This provider is
    // absent from endpoints_file, so this is how it reaches the fake.
    cases.push_back({"openstack", R"({"token":"good","endpoint":"{fake}/v2"})", R"({"token":"bad","endpoint":"{fake}/v2"})",
                     "OpenStack Connection Successful!",
                     routes("X-Auth-Token", "good",
                            {{"/v2/servers/detail", {{"servers", shutoff}}},
                             {"/v2/os-volumes/detail", {{"volumes", available}}},
                             {"/v2/os-floating-ips", {{"floating_ips", none}}},
                             {"/v2/images/detail", {{"images", none}}}})});
    cases.push_back({"rackspace", R"({"token":"good","project_id":"acct"})", R"({"token":"bad","project_id":"acct"})",
                     "Rackspace Connection Successful!",
                     routes("X-Auth-Token", "good",
                            {{"/v2/acct/servers/detail", {{"servers", shutoff}}},
                             {"/v2/acct/os-volumes/detail", {{"volumes", available}}},
                             {"/v2/acct/os-floating-ips", {{"floating_ips", none}}},
                             {"/v2/acct/images/detail", {{"images", none}}}})});
    return cases;
}

// A saved account named "lab" that uses the good credentials, with any "{fake}" marker resolved.
nlohmann::json account_args(const ProviderCase& c, const ovt::fakes::FakeHttpServer& fake) {
    return {{"provider", c.provider}, {"name", "lab"}, {"credentials", at_fake(c.good_credentials, fake)}};
}

// Demo mode and the extra scans are off, and only the one saved account is selected, so all
// findings come from the fake.
nlohmann::json scan_args(const std::string& account_id) {
    return {{"demoMode", false}, {"includeKubernetes", false}, {"includeAiRuntime", false},
            {"selectedAccounts", nlohmann::json::array({account_id})}};
}

// Points every listed provider name, "contabo_auth" included, at the fake's base URL. The file is
// written under the installation directory and its path is returned for OVT_ENDPOINTS_FILE.
std::string endpoints_file(const Installation& inst, const ovt::fakes::FakeHttpServer& fake) {
    nlohmann::json entries;
    for (const char* name : {"civo", "hetzner", "gcore", "upcloud", "contabo", "contabo_auth", "ionos", "equinix", "ovh",
                             "exoscale", "leaseweb", "scaleway", "rackspace"})
        entries[name] = fake.base_url();
    return ovt::testing::write_file(inst.dir / "endpoints.json", entries.dump()).string();
}

// Each case gets a fresh installation, fake and program, so the history starts empty and holds
// exactly one scan afterwards. A GTEST_SKIP inside the loop ends the whole test.
TEST(ProgramProviders, AccountsAreTestedAndScannedIntoPricedFindingsAndHistory) {
    for (const ProviderCase& c : provider_cases()) {
        SCOPED_TRACE(c.provider);
        Installation inst;
        if (!inst.seeded) GTEST_SKIP() << "python3 with sqlite3 is needed to prepare the store";
        ovt::fakes::FakeHttpServer fake;
        c.script(fake);
        // Declared after the fake, so it is destroyed first and the program is stopped before the
        // fake server goes away. The endpoints file is written before the program starts.
        Bridge bridge(inst, {"OVT_ENDPOINTS_FILE=" + endpoints_file(inst, fake)});

        // The save answers with the new account id as a string under "ok".
        const auto saved = bridge.call("save_cloud_profile", account_args(c, fake));
        ASSERT_TRUE(saved.contains("ok")) << saved.dump();
        const std::string id = saved["ok"].get<std::string>();

        // The good credential must yield the case's exact success text.
        const auto passed = bridge.call("test_connection", {{"provider", c.provider},
                                                            {"credentials", at_fake(c.good_credentials, fake)},
                                                            {"silent", true}});
        EXPECT_EQ(passed["ok"], c.success_text) << passed.dump();
        // The bad credential gets 401 from the fake and must yield an error containing "Auth
        // Failed" and the case's refusal text.
        const auto refused = bridge.call("test_connection", {{"provider", c.provider},
                                                             {"credentials", at_fake(c.bad_credentials, fake)},
                                                             {"silent", true}});
        ASSERT_TRUE(refused.contains("err")) << refused.dump();
        EXPECT_NE(refused["err"].get<std::string>().find("Auth Failed"), std::string::npos) << refused.dump();
        EXPECT_NE(refused["err"].get<std::string>().find(c.refused_text), std::string::npos) << refused.dump();

        const auto scanned = bridge.call("run_scan", scan_args(id));
        ASSERT_TRUE(scanned.contains("ok")) << scanned.dump();
        // At least two findings, each with a positive monthly cost.
        ASSERT_GE(scanned["ok"].size(), 2u) << scanned.dump();
        for (const auto& f : scanned["ok"]) EXPECT_GT(f["estimated_monthly_cost"].get<double>(), 0.0) << f.dump();

        const auto history = bridge.call("get_scan_history", nlohmann::json::object());
        ASSERT_TRUE(history.contains("ok")) << history.dump();
        // The completed scan is recorded once, and its resource count equals the number of
        // findings returned.
        ASSERT_EQ(history["ok"].size(), 1u) << history.dump();
        EXPECT_EQ(history["ok"][0]["resource_count"], scanned["ok"].size());
    }
}

// No routes are registered, so every request, including one to an endpoint carried in the
// credentials, receives the failing fallback.
TEST(ProgramProviders, AProviderAnsweringErrorsNeverGivesACleanScan) {
    for (const ProviderCase& c : provider_cases()) {
        SCOPED_TRACE(c.provider);
        Installation inst;
        if (!inst.seeded) GTEST_SKIP() << "python3 with sqlite3 is needed to prepare the store";
        ovt::fakes::FakeHttpServer fake;
        auto failing = ovt::fakes::Reply::text("internal error", 500);
        // Retry-After 0 lets the program retry at once, so the test exercises the attempts without
        // long waits.
        failing.headers.push_back({"Retry-After", "0"});  // retried at once: the attempts, not the waits
        fake.set_fallback(failing);
        Bridge bridge(inst, {"OVT_ENDPOINTS_FILE=" + endpoints_file(inst, fake)});

        const auto saved = bridge.call("save_cloud_profile", account_args(c, fake));
        ASSERT_TRUE(saved.contains("ok")) << saved.dump();
        // A scan against only failing checks must end in an error that lists the failed checks,
        // not an empty success.
        const auto scanned = bridge.call("run_scan", scan_args(saved["ok"].get<std::string>()));
        ASSERT_TRUE(scanned.contains("err")) << scanned.dump();
        EXPECT_NE(scanned["err"].get<std::string>().find("failed checks: "), std::string::npos) << scanned.dump();
        const auto history = bridge.call("get_scan_history", nlohmann::json::object());
        // A failed scan must leave no history entry.
        EXPECT_TRUE(history["ok"].empty()) << history.dump();
    }
}


}  // namespace
}  // namespace ovt::testing
