/*
 * Runs the DigitalOcean scanner against a loopback fake HTTP server that the fixture places behind
 * the "digitalocean" endpoint. Each scan_* check gets scripted listings and must report exactly
 * the matching resources, with fixed regions, texts, costs and actions. Malformed bodies, error
 * statuses and a stopped server must each become a failed outcome, never an empty list. The last
 * tests reach the checks the way the program does: through the registered connection check and
 * check_auth, and through the registered provider scan, which is driven by a RecordingAccount so
 * the rule order and rule filtering can be read back.
 */
#include "providers/digitalocean.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "edge_fixture.hpp"
#include "providers/register.hpp"
#include "proxy/connection_test.hpp"
#include "util/time.hpp"

namespace ovt::digitalocean {
namespace {

using fakes::Reply;
using nlohmann::json;

// Takes the current Unix time in whole seconds, subtracts `seconds` and formats the result as RFC
// 3339. For example, ago(86400) is one day before now. This lets snapshot ages sit on either side
// of a 30-day limit no matter when the test runs.
std::string ago(std::int64_t seconds) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    return timefmt::rfc3339(now - seconds);
}

class DigitalOceanTest : public providers::testing::EdgeFakeTest {
protected:
    DigitalOceanTest() : EdgeFakeTest("digitalocean") {}
    // Every request is expected to carry this token as "Bearer do-token", and no failure text may
    // contain it.
    DigitalOceanScanner scanner{"do-token"};
};

// Builds the {"slug": ...} object that each listed resource nests as its region.
json region(const char* slug) { return {{"slug", slug}}; }

TEST_F(DigitalOceanTest, EachCheckReportsOnlyWhatMatches) {
    // Only droplet 42 is expected back. Droplet 43's "Off" does not count, so the status
    // comparison is case-sensitive, and 44 is active. The unknown "extra" member on 42 must not
    // break decoding.
    fake.on("GET", "/v2/droplets",
            Reply::json({{"droplets",
                          {{{"id", 42}, {"name", "web"}, {"status", "off"}, {"size_slug", "s-1vcpu"},
                            {"region", region("nyc1")}, {"extra", {1, 2}}},
                           {{"id", 43}, {"name", "db"}, {"status", "Off"}, {"size_slug", "s"}, {"region", region("x")}},
                           {{"id", 44}, {"name", "api"}, {"status", "active"}, {"size_slug", "s"},
                            {"region", region("x")}}}}}));
    // v1 has an empty droplet_ids list and is reported at 4.0 for 40 GB. v2 is attached to droplet
    // 7 and is skipped.
    fake.on("GET", "/v2/volumes",
            Reply::json({{"volumes",
                          {{{"id", "v1"}, {"name", "a"}, {"region", region("fra1")}, {"droplet_ids", json::array()},
                            {"size_gigabytes", 40}},
                           {{"id", "v2"}, {"name", "b"}, {"region", region("fra1")}, {"droplet_ids", {7}},
                            {"size_gigabytes", 10}}}}}));
    fake.on("GET", "/v2/floating_ips",
            Reply::json({{"floating_ips",
                          {{{"ip", "1.1.1.1"}, {"droplet", nullptr}, {"region", region("ams3")}},
                           {{"ip", "2.2.2.2"}, {"region", region("ams3")}},
                           {{"ip", "3.3.3.3"}, {"droplet", json::object()}, {"region", region("ams3")}},
                           {{"ip", "4.4.4.4"}, {"droplet", false}, {"region", region("ams3")}}}}}));
    // Only lb1, with no droplet_ids, is reported, at a fixed 12.0. lb2 has one droplet and is
    // skipped.
    fake.on("GET", "/v2/load_balancers",
            Reply::json({{"load_balancers",
                          {{{"id", "lb1"}, {"name", "edge"}, {"region", region("sfo2")}, {"droplet_ids", json::array()}},
                           {{"id", "lb2"}, {"name", "used"}, {"region", region("sfo2")}, {"droplet_ids", {1}}}}}}));
    // s-old (30 days plus 1 s) and s-two (90 days) are reported. s-new is 60 s short of 30 days,
    // and that margin keeps it inside the window while the test runs. The date-only and empty
    // created_at values are neither reported nor errors. Empty regions gives "global", and several
    // regions gives the first. The expected costs are 1.0 for 20 GB and 0.0 for 0 GB.
    fake.on("GET", "/v2/snapshots",
            Reply::json({{"snapshots",
                          {{{"id", "s-old"}, {"name", "n"}, {"regions", json::array()}, {"min_disk_size", 20},
                            {"created_at", ago(30 * 86400 + 1)}},
                           {{"id", "s-two"}, {"name", "n"}, {"regions", {"lon1", "nyc3"}}, {"min_disk_size", 0},
                            {"created_at", ago(90 * 86400)}},
                           {{"id", "s-new"}, {"name", "n"}, {"regions", {"lon1"}}, {"min_disk_size", 20},
                            {"created_at", ago(30 * 86400 - 60)}},
                           {{"id", "s-date"}, {"name", "n"}, {"regions", {"lon1"}}, {"min_disk_size", 20},
                            {"created_at", "2020-01-01"}},
                           {{"id", "s-empty"}, {"name", "n"}, {"regions", {"lon1"}}, {"min_disk_size", 20},
                            {"created_at", ""}}}}}));
    // Only e1 is reported, as REVIEW at 5.0. e2 differs only in the case of the domain, so the
    // origin match is case-sensitive, and e3 is an unrelated host.
    fake.on("GET", "/v2/cdn/endpoints",
            Reply::json({{"endpoints",
                          {{{"id", "e1"}, {"origin", "static.nyc3.digitaloceanspaces.com"}},
                           {{"id", "e2"}, {"origin", "static.nyc3.DIGITALOCEANSPACES.COM"}},
                           {{"id", "e3"}, {"origin", "example.com"}}}}}));

    using W = models::WastedResource;
    // Each case holds the check's outcome, computed when the array is built, next to the exact
    // findings expected in order.
    struct Case {
        const char* name;
        CheckOutcome outcome;
        std::vector<W> expected;
    };
    const Case cases[] = {
        {"droplets", scanner.scan_droplets(),
         {{"42", "DigitalOcean", "nyc1", "Droplet", "Stopped Droplet: web (s-1vcpu)", 5.0, "DELETE"}}},
        {"volumes", scanner.scan_volumes(),
         {{"v1", "DigitalOcean", "fra1", "Volume", "Unattached Volume (40 GB)", 4.0, "DELETE"}}},
        {"ips", scanner.scan_ips(),
         {{"1.1.1.1", "DigitalOcean", "ams3", "Floating IP", "Unassigned Floating IP", 4.0, "DELETE"},
          {"2.2.2.2", "DigitalOcean", "ams3", "Floating IP", "Unassigned Floating IP", 4.0, "DELETE"}}},
        {"load balancers", scanner.scan_load_balancers(),
         {{"lb1", "DigitalOcean", "sfo2", "Load Balancer", "No attached droplets: edge", 12.0, "DELETE"}}},
        {"snapshots", scanner.scan_snapshots(),
         {{"s-old", "DigitalOcean", "global", "Snapshot", "Old Snapshot (20 GB)", 1.0, "DELETE"},
          {"s-two", "DigitalOcean", "lon1", "Snapshot", "Old Snapshot (0 GB)", 0.0, "DELETE"}}},
        {"cdn", scanner.scan_cdn_endpoints(),
         {{"e1", "DigitalOcean", "global", "Space (CDN)",
           "Active CDN Endpoint for Space: static.nyc3.digitaloceanspaces.com", 5.0, "REVIEW"}}},
    };
    for (const auto& c : cases) {
        // An unexpected error stops the test and prints which check failed, with its error text.
        ASSERT_TRUE(c.outcome) << c.name << ": " << c.outcome.error();
        EXPECT_EQ(*c.outcome, c.expected) << c.name;
    }
    // Covers every request from all six checks. value_or("") turns a missing header into a failed
    // comparison.
    for (const auto& r : fake.requests()) EXPECT_EQ(r.header("Authorization").value_or(""), "Bearer do-token");
    const auto requests = fake.requests();
    // Finds the first snapshot request so its paging query can be checked.
    const auto snap =
        std::find_if(requests.begin(), requests.end(), [](const auto& r) { return r.path == "/v2/snapshots"; });
    ASSERT_NE(snap, requests.end());
    // The snapshot listing asks for page 1 with 200 entries per page.
    EXPECT_EQ(snap->query, "page=1&per_page=200");
}

TEST_F(DigitalOceanTest, UnreadableRepliesFailTheWholeCheck) {
    struct Case {
        const char* path;
        std::string body;
        std::string error;  // part of the error text
    };
    // Both JSON objects and positional arrays of a struct's members are decoded. An array with too
    // few members gives "invalid length", and one with too many gives "trailing characters". Wrong
    // types include a string id, null droplet_ids and a fractional disk size. A negative disk
    // size, duplicate keys, a missing region and a second JSON document after the first are all
    // rejected.
    const Case cases[] = {
        {"/v2/droplets", R"({"droplets":[[1,"web","off","s"]]})", "invalid length 4, expected struct Droplet with 5 elements"},
        {"/v2/droplets", R"({"droplets":[{"id":"1","name":"a","status":"off","size_slug":"s","region":{"slug":"x"}}]})",
         "invalid type"},
        {"/v2/droplets", R"([])", "invalid length 0, expected struct DropletList with 1 element"},
        {"/v2/volumes", R"({"volumes":[["v","n",["r"],[],1,2]]})", "trailing characters"},
        {"/v2/volumes", R"({"volumes":[{"id":"v","name":"n","region":{"slug":"x"},"droplet_ids":null,"size_gigabytes":1}]})",
         "invalid type"},
        {"/v2/floating_ips", R"({"floating_ips":[{"ip":"1.1.1.1","region":{"slug":"a"}},{"ip":"2.2.2.2"}]})",
         "missing field `region`"},
        {"/v2/floating_ips", R"({"floating_ips":[["1.1.1.1",null]]})",
         "invalid length 2, expected struct FloatingIp with 3 elements"},
        {"/v2/floating_ips", R"({"floating_ips":[{"ip":"1.1.1.1","region":[]}]})",
         "invalid length 0, expected struct Region with 1 element"},
        {"/v2/load_balancers", R"({"load_balancers":[{"id":"a","id":"b"}]})", "duplicate field `id`"},
        {"/v2/load_balancers", R"({"load_balancers":[["a","b",["x"]]]})",
         "invalid length 3, expected struct LoadBalancer with 4 elements"},
        {"/v2/snapshots",
         R"({"snapshots":[{"id":"s","name":"n","regions":[],"min_disk_size":1.5,"created_at":"2020-01-01T00:00:00Z"}]})",
         "invalid type"},
        {"/v2/snapshots", R"({"snapshots":[["s","n",[],-1]]})", "invalid value"},
        {"/v2/snapshots", R"({"snapshots":[["s","n",[]]]})", "invalid length 3, expected struct Snapshot with 5 elements"},
        {"/v2/cdn/endpoints", R"({"endpoints":[]} {"endpoints":[]})", "trailing characters"},
        {"/v2/cdn/endpoints", R"({"endpoints":[["e"]]})", "invalid length 1, expected struct CdnEndpoint with 2 elements"},
        {"/v2/cdn/endpoints", "not json", "error decoding response body"},
    };
    for (const auto& c : cases) {
        // Each case scripts its path again, so the check reads that case's body with a 200 status.
        fake.on("GET", c.path, Reply::text(c.body, 200, "application/json"));
        const std::string path = c.path;
        // Picks the check that reads this path. Any path not named here falls through to
        // scan_cdn_endpoints.
        CheckOutcome outcome = path == "/v2/droplets"        ? scanner.scan_droplets()
                               : path == "/v2/volumes"       ? scanner.scan_volumes()
                               : path == "/v2/floating_ips"  ? scanner.scan_ips()
                               : path == "/v2/load_balancers" ? scanner.scan_load_balancers()
                               : path == "/v2/snapshots"     ? scanner.scan_snapshots()
                                                             : scanner.scan_cdn_endpoints();
        ASSERT_FALSE(outcome) << c.body;
        // Every decode failure shares this prefix. The next line requires the case's specific
        // message as well.
        EXPECT_TRUE(outcome.error().starts_with("error decoding response body")) << outcome.error();
        EXPECT_NE(outcome.error().find(c.error), std::string::npos) << c.body << " -> " << outcome.error();
    }
    // Trailing white space is fine; an array holding every member is read in order.
    fake.on("GET", "/v2/droplets", Reply::text("{\"droplets\":[[7,\"w\",\"off\",\"s\",[\"ams3\"]]]} \r\n\t", 200));
    auto ok = scanner.scan_droplets();
    ASSERT_TRUE(ok) << ok.error();
    ASSERT_EQ(ok->size(), 1u);
    EXPECT_EQ((*ok)[0].id, "7");
    EXPECT_EQ((*ok)[0].region, "ams3");
}

TEST_F(DigitalOceanTest, RefusedOrFailingRepliesAreFailedChecksNotEmptyOnes) {
    // The fallback answers every unscripted path with this status. Each status must fail the IP
    // check, the error must name the status code, and the error must not leak the token.
    for (int status : {401, 403, 404, 500}) {
        fake.set_fallback(Reply::json({{"id", "unauthorized"}}, status));
        auto outcome = scanner.scan_ips();
        ASSERT_FALSE(outcome) << status;
        EXPECT_NE(outcome.error().find(std::to_string(status)), std::string::npos) << outcome.error();
        EXPECT_EQ(outcome.error().find("do-token"), std::string::npos);
    }
    // With the server gone the request cannot connect. The fixture's short retry policy keeps this
    // quick, and the check must still fail.
    fake.stop();
    EXPECT_FALSE(scanner.scan_volumes());
}

TEST_F(DigitalOceanTest, CheckAuthAndTheConnectionCheck) {
    // Fills the registries so the DigitalOcean connection check and provider scan can be looked up
    // by name.
    providers::register_all();
    const auto check = find_connection_check("digitalocean");
    ASSERT_TRUE(check);
    const std::optional<std::string> region;
    auto run = [&](std::string_view credentials) {
        // Only the credentials change between calls. The provider name, empty region and remaining
        // fixed fields stay the same.
        return (*check)({"digitalocean", credentials, region, "none", "", nullptr});
    };

    // Succeeds only when the header is exactly "Bearer good". Any other token gets a 401.
    fake.on("GET", "/v2/account", [](const fakes::RecordedRequest& r) {
        return r.header("Authorization") == "Bearer good" ? Reply::json({{"account", json::object()}})
                                                          : Reply::json({{"id", "unauthorized"}}, 401);
    });
    auto passed = run("good");
    EXPECT_EQ(passed.kind, ConnectionCheckOutcome::Kind::Success);
    EXPECT_EQ(passed.text, "DigitalOcean Connection Successful!");
    auto refused = run("bad");
    EXPECT_EQ(refused.kind, ConnectionCheckOutcome::Kind::Failure);
    EXPECT_EQ(refused.text, "DigitalOcean Auth Failed");
    // The text is the token as it stands: neither read as JSON nor trimmed.
    EXPECT_EQ(run(R"({"token":"good"})").text, "DigitalOcean Auth Failed");
    EXPECT_EQ(run("good\n").text, "DigitalOcean Auth Failed");

    // With no server, check_auth must give a failing value.
    fake.stop();
    EXPECT_FALSE(check_auth("good"));
}

TEST_F(DigitalOceanTest, ScanRunsTheEnabledChecksInOrder) {
    providers::register_all();
    const auto scan = scan::find_provider_scan("digitalocean");
    ASSERT_TRUE(scan);
    // Every path gets {"droplets": []}. Only the droplet check finds its list member in that
    // reply, and every other check fails to decode it.
    fake.set_fallback(Reply::json({{"droplets", json::array()}}));

    // No rule set means every rule is enabled.
    providers::testing::RecordingAccount all("tok");
    (*scan)(all);
    std::vector<std::string> rules;
    for (const auto& r : all.ran) rules.push_back(r.rule);
    EXPECT_EQ(rules, (std::vector<std::string>{"dig_droplet_idle", "dig_vol_unused", "dig_ip_unused", "dig_lb_idle",
                                               "dig_snap_old", "dig_spaces_unused"}));
    // The progress text reaches check() with its "{}" placeholder still unfilled.
    EXPECT_EQ(all.ran[5].progress, "DigitalOcean {}: Analyzing Spaces (CDN)...");
    EXPECT_TRUE(all.ran[0].outcome);   // the droplet listing fits
    EXPECT_FALSE(all.ran[1].outcome);  // the others lack their member

    // Only dig_snap_old is enabled, so exactly one check runs and is recorded.
    providers::testing::RecordingAccount some("tok", RuleSet{{"dig_snap_old"}});
    (*scan)(some);
    ASSERT_EQ(some.ran.size(), 1u);
    EXPECT_EQ(some.ran[0].rule, "dig_snap_old");
}

}  // namespace
}  // namespace ovt::digitalocean
