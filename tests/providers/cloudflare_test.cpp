/*
 * Tests CloudflareScanner against a fake edge API: first its static helpers that classify
 * addresses and read timestamps, then the paginated zone and DNS walk, the R2, tunnel, Worker and
 * Pages scans, and finally the registered connection check and scan driver. Every scan uses the
 * fixture's scanner, built with token "cf-token" and account "acc", and the routes are set on the
 * shared fake before each call. Later routes in a test replace earlier ones on the same path,
 * which is how each test checks failures after the success case.
 */
#include "providers/cloudflare.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "edge_fixture.hpp"
#include "providers/register.hpp"
#include "proxy/connection_test.hpp"
#include "util/time.hpp"

namespace ovt::cloudflare {
namespace {

using fakes::Reply;
using nlohmann::json;
using W = models::WastedResource;

// The extra 60 seconds pushes the timestamp just past the day boundary; ago_days(30) is 30 days
// and one minute old, so a 30-day threshold still holds even if time passes before the check runs.
std::string ago_days(std::int64_t days) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    return timefmt::rfc3339(now - days * 86400 - 60);
}

// Wraps a result in the success envelope, with result_info.total_pages set so that the scanner's
// page loop can be driven.
json page(json result, int total = 1) { return {{"success", true}, {"result", result}, {"result_info", {{"total_pages", total}}}}; }

class CloudflareTest : public providers::testing::EdgeFakeTest {
protected:
    CloudflareTest() : EdgeFakeTest("cloudflare") {}
    CloudflareScanner scanner{"cf-token", "acc"};
};

TEST_F(CloudflareTest, AddressTest) {
    for (const char* yes : {"10.1.2.3", "172.31.255.255", "100.127.255.255", "169.254.10.1", "0.0.0.0", "127.0.0.1",
                            "192.168.1.1", "::", "::1", "fd12::1", "fc00::"})
        EXPECT_TRUE(CloudflareScanner::is_private_or_local_ip(yes)) << yes;
    // Just outside each range fails, as do IPv6 link-local, IPv4-mapped IPv6, brackets,
    // surrounding spaces, the empty string and a trailing port, so input is matched as one bare
    // address.
    for (const char* no : {"172.32.0.1", "100.128.0.1", "0.0.0.1", "192.169.0.1", "fe80::1", "::ffff:10.0.0.1", "[::1]",
                           " 10.0.0.1", "", "8.8.8.8", "10.0.0.1:80"})
        EXPECT_FALSE(CloudflareScanner::is_private_or_local_ip(no)) << no;
}

TEST_F(CloudflareTest, TimeStamps) {
    // A missing timestamp, or one with no zone offset that cannot be parsed, is never old, even
    // with a negative threshold.
    EXPECT_FALSE(CloudflareScanner::is_older_than(std::nullopt, -5));
    EXPECT_FALSE(CloudflareScanner::is_older_than("2020-01-01T00:00:00", -5));
    EXPECT_TRUE(CloudflareScanner::is_older_than(ago_days(30), 30));
    EXPECT_FALSE(CloudflareScanner::is_older_than(ago_days(29), 30));
    // Offsets are normalised: 10:00 at +02:00 is the same moment as 08:00Z.
    EXPECT_EQ(CloudflareScanner::age_days("2024-01-01T10:00:00+02:00"), CloudflareScanner::age_days("2024-01-01T08:00:00Z"));
    const json value = {{"a", {"2024-01-01T00:00:00Z", {{"x", "2024-02-01T00:30:00+01:00"}}}}, {"b", 5}};
    // The search descends into nested arrays and objects and keeps the latest instant: 00:30 at
    // +01:00 on February 1 is 23:30Z on January 31, which is later than January 1.
    EXPECT_EQ(CloudflareScanner::latest_timestamp_in_value(value), timefmt::parse_rfc3339("2024-01-31T23:30:00Z"));
    // This literal is an object whose key is the timestamp; keys are not searched, so nothing is
    // found.
    EXPECT_EQ(CloudflareScanner::latest_timestamp_in_value({{"2024-01-01T00:00:00Z", 1}}), std::nullopt);
}

TEST_F(CloudflareTest, DnsPagesThroughZonesAndReportsExposedRecords) {
    // Each zone page returns one zone named after its page number, and total_pages is 3, so zones
    // z1 to z3 come from three separate page requests.
    fake.on("GET", "/client/v4/zones", [](const fakes::RecordedRequest& r) {
        const std::string p = r.param("page").value_or("");
        return Reply::json(page({{{"id", "z" + p}, {"name", "zone" + p + ".com"}}}, 3));
    });
    // Only A and AAAA records that point at private addresses and are not proxied are reported: r3
    // is proxied, r4 has a lowercase type that does not match, r5 is a CNAME, and r6 is public.
    fake.on("GET", "/client/v4/zones/z1/dns_records",
            Reply::json(page({{{"id", "r1"}, {"name", "db"}, {"type", "A"}, {"content", "10.0.0.5"}},
                              {{"id", "r2"}, {"type", "A"}, {"content", "192.168.0.9"}, {"proxied", false}},
                              {{"id", "r3"}, {"type", "A"}, {"content", "10.0.0.6"}, {"proxied", true}},
                              {{"id", "r4"}, {"type", "a"}, {"content", "10.0.0.7"}},
                              {{"id", "r5"}, {"type", "CNAME"}, {"content", "10.0.0.1"}},
                              {{"id", "r6"}, {"type", "AAAA"}, {"content", "2606:4700::1"}}})));
    // A record with only a name yields no finding and does not fail the scan.
    fake.on("GET", "/client/v4/zones/z2/dns_records", Reply::text("{\"result\":[{\"name\":\"x\"}]}", 200));
    // A reply without success or result_info is still accepted as a single page.
    fake.on("GET", "/client/v4/zones/z3/dns_records",
            Reply::json({{"result", {{{"id", "r7"}, {"type", "AAAA"}, {"content", "fd00::1"}, {"name", "v6"}}}}}));
    auto dns = scanner.scan_dns();
    ASSERT_TRUE(dns) << dns.error();
    EXPECT_EQ(*dns, (std::vector<W>{
                        {"r1", "Cloudflare", "Global", "DNS Record", "Exposed private/local IP (10.0.0.5) - db (zone: zone1.com)", 0.0, "DELETE"},
                        {"r2", "Cloudflare", "Global", "DNS Record", "Exposed private/local IP (192.168.0.9) -  (zone: zone1.com)", 0.0, "DELETE"},
                        {"r7", "Cloudflare", "Global", "DNS Record", "Exposed private/local IP (fd00::1) - v6 (zone: zone3.com)", 0.0, "DELETE"}}));
    std::size_t zone_pages = 0;
    for (const auto& r : fake.requests()) {
        EXPECT_EQ(r.header("Authorization").value_or(""), "Bearer cf-token");
        if (r.path == "/client/v4/zones") {
            ++zone_pages;
            EXPECT_EQ(r.param("per_page"), "100");
        }
    }
    EXPECT_EQ(zone_pages, 3u);

    // A refused token is a failed check; so is a zone list that cannot be read.
    fake.on("GET", "/client/v4/zones", Reply::json({{"success", false}}, 403));
    EXPECT_FALSE(scanner.scan_dns());
    // A zone without an id is an error, not a skip, and the message names the field.
    fake.on("GET", "/client/v4/zones", Reply::json({{"result", {{{"name", "no id"}}}}}));
    auto broken = scanner.scan_dns();
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().find("missing field `id`"), std::string::npos) << broken.error();
}

TEST_F(CloudflareTest, PagingStopsAtTheBound) {
    // The reply claims millions of pages; the loop stops at kMaxPages requests and still returns
    // success.
    fake.on("GET", "/client/v4/zones", Reply::json(page(json::array(), 4000000)));
    auto zones = scanner.scan_dns();
    ASSERT_TRUE(zones) << zones.error();
    EXPECT_EQ(fake.request_count(), kMaxPages);
}

TEST_F(CloudflareTest, R2TunnelsWorkersAndPages) {
    fake.on("GET", "/client/v4/accounts/acc/r2/buckets",
            Reply::json({{"result", {{"buckets", {{{"name", "old"}, {"creation_date", ago_days(120)}},
                                                  {{"name", "new"}, {"creation_date", ago_days(10)}},
                                                  {{"name", "nodate"}}}}}}}));
    fake.on("GET", "/client/v4/accounts/acc/tunnels",
            Reply::json({{"result", {{{"id", "t1"}, {"name", "a"}, {"status", "DOWN"}},
                                     {{"id", "t2"}, {"status", "inactive"}},
                                     {{"id", "t3"}, {"status", "healthy"}},
                                     {{"id", "t4"}}}}}));
    fake.on("GET", "/client/v4/zones", Reply::json(page({{{"id", "z1"}, {"name", "z.com"}}})));
    // The zone's routes tie "routed" to a zone, so it is not idle.
    fake.on("GET", "/client/v4/zones/z1/workers/routes", Reply::json(page({{{"script", "routed"}}, {{"script", " "}}})));
    fake.on("GET", "/client/v4/accounts/acc/workers/scripts",
            Reply::json(page({{{"id", "idle"}, {"modified_on", ago_days(60)}},
                              {{"id", "routed"}, {"modified_on", ago_days(60)}},
                              {{"id", "cron"}, {"modified_on", ago_days(60)}},
                              {{"id", "fresh"}, {"modified_on", ago_days(60)}}})));
    // Of the four scripts, which were all modified 60 days ago, only idle remains: routed has a
    // route, cron has a schedule, and fresh was deployed one day ago.
    for (const char* s : {"idle", "routed", "cron", "fresh"}) {
        fake.on("GET", fmt::format("/client/v4/accounts/acc/workers/scripts/{}/schedules", s),
                Reply::json({{"result", {{"schedules", std::string(s) == "cron" ? json{{{"cron", "* * * * *"}}} : json::array()}}}}));
        fake.on("GET", fmt::format("/client/v4/accounts/acc/workers/scripts/{}/deployments", s),
                Reply::json({{"result", {{{"created_on", ago_days(std::string(s) == "fresh" ? 1 : 45)}}}}}));
    }
    fake.on("GET", "/client/v4/accounts/acc/pages/projects",
            Reply::json(page({{{"name", "stale"}, {"created_on", ago_days(100)}},
                              {{"name", "domain"}, {"created_on", ago_days(100)}, {"domains", {"x.com"}}},
                              {{"name", "young"}, {"created_on", ago_days(3)}}})));
    fake.on("GET", "/client/v4/accounts/acc/pages/projects/stale/deployments", Reply::json({{"result", json::array()}}));
    fake.on("GET", "/client/v4/accounts/acc/pages/projects/domain/deployments", Reply::json({{"result", json::array()}}));
    fake.on("GET", "/client/v4/accounts/acc/pages/projects/young/deployments", Reply::json({{"result", json::array()}}));

    auto r2 = scanner.scan_r2();
    ASSERT_TRUE(r2) << r2.error();
    EXPECT_EQ(*r2, (std::vector<W>{{"old", "Cloudflare", "Global", "R2 Bucket",
                                    "Old R2 bucket without lifecycle usage signal (120 days)", 1.0, "REVIEW"}}));
    auto tunnels = scanner.scan_tunnels();
    ASSERT_TRUE(tunnels) << tunnels.error();
    EXPECT_EQ(*tunnels, (std::vector<W>{{"t1", "Cloudflare", "Global", "Argo Tunnel", "Inactive Tunnel: a", 0.0, "DELETE"},
                                        {"t2", "Cloudflare", "Global", "Argo Tunnel", "Inactive Tunnel: ", 0.0, "DELETE"}}));
    auto workers = scanner.scan_workers();
    ASSERT_TRUE(workers) << workers.error();
    EXPECT_EQ(*workers, (std::vector<W>{{"idle", "Cloudflare", "Global", "Worker Script",
                                         "No routes/schedules; stale worker (modified 60 days, latest deploy 45 days)",
                                         0.5, "DELETE"}}));
    auto pages = scanner.scan_pages();
    ASSERT_TRUE(pages) << pages.error();
    EXPECT_EQ(*pages, (std::vector<W>{{"stale", "Cloudflare", "Global", "Pages Project",
                                       "No custom domains; stale project (created 100 days, latest deploy none)", 0.0,
                                       "DELETE"}}));

    // Routes that cannot be read fail the Worker check instead of calling every Worker unused.
    fake.on("GET", "/client/v4/zones/z1/workers/routes", Reply::json({{"success", false}}, 403));
    EXPECT_FALSE(scanner.scan_workers());
    // A deployment lookup that fails gives no finding.
    fake.on("GET", "/client/v4/accounts/acc/pages/projects/stale/deployments", Reply::json({{"success", false}}, 500));
    auto unknown = scanner.scan_pages();
    ASSERT_TRUE(unknown) << unknown.error();
    EXPECT_TRUE(unknown->empty());
}

TEST_F(CloudflareTest, ConnectionCheckAndScan) {
    // Registration must happen before the lookup can find the "cloudflare" check.
    providers::register_all();
    const auto check = find_connection_check("cloudflare");
    ASSERT_TRUE(check);
    const std::optional<std::string> region;
    auto run = [&](std::string_view credentials) { return (*check)({"cloudflare", credentials, region, "none", "", nullptr}); };
    fake.on("GET", "/client/v4/zones", [](const fakes::RecordedRequest& r) {
        return r.header("Authorization") == "Bearer good" ? Reply::json(page(json::array()))
                                                          : Reply::json({{"success", false}}, 401);
    });
    // Credentials that are not JSON with a token and an account id are rejected before any request
    // is made.
    EXPECT_EQ(run("good").text, "Invalid Cloudflare Credentials");
    EXPECT_EQ(fake.request_count(), 0u);
    EXPECT_EQ(run(R"({"token":"good","account_id":"a"})").text, "Cloudflare Connection Successful!");
    // A token the fake refuses yields a Failure kind whose text carries the HTTP 401 status.
    const auto refused = run(R"({"token":"bad","account_id":"a"})");
    EXPECT_EQ(refused.kind, ConnectionCheckOutcome::Kind::Failure);
    EXPECT_TRUE(refused.text.starts_with("Cloudflare Auth Failed: HTTP status client error (401")) << refused.text;

    const auto scan = scan::find_provider_scan("cloudflare");
    ASSERT_TRUE(scan);
    providers::testing::RecordingAccount bare("good");
    (*scan)(bare);
    EXPECT_TRUE(bare.ran.empty());
    providers::testing::RecordingAccount account(R"({"token":"good","account_id":"a b"})");
    (*scan)(account);
    // With valid credentials five steps run, the fifth being Pages, and the account id "a b" is
    // percent-encoded in the request path.
    ASSERT_EQ(account.ran.size(), 5u);
    EXPECT_EQ(account.ran[4].progress, "Cloudflare {}: Checking Pages...");
    EXPECT_TRUE(account.ran[0].outcome);
    bool encoded = false;
    for (const auto& r : fake.requests()) encoded = encoded || r.path == "/client/v4/accounts/a%20b/r2/buckets";
    EXPECT_TRUE(encoded);
}

}  // namespace
}  // namespace ovt::cloudflare
