#include "providers/linode.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "edge_fixture.hpp"
#include "providers/register.hpp"
#include "proxy/connection_test.hpp"
#include "util/time.hpp"

namespace ovt::linode {
namespace {

using fakes::Reply;
using nlohmann::json;
using W = models::WastedResource;

std::string ago(std::int64_t seconds) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    return timefmt::rfc3339(now - seconds);
}

json instance(int id, const char* label, const char* status, int memory) {
    return {{"id", id}, {"label", label}, {"status", status}, {"region", "us-east"},
            {"specs", {{"disk", 25600}, {"memory", memory}}}};
}

class LinodeTest : public providers::testing::EdgeFakeTest {
protected:
    LinodeTest() : EdgeFakeTest("linode") {}

    // One of every kind, finding and not.
    void script_account() {
        fake.on("GET", "/v4/linode/instances",
                Reply::json({{"data",
                              {instance(1, "off", "offline", 2048), instance(2, "case", "Offline", 2048),
                               instance(3, "stopped", "stopped", 2048), instance(4, "idle", "running", 8192),
                               instance(5, "busy", "running", 4096), instance(6, "small", "running", 4095),
                               instance(7, "even", "running", 4096), instance(8, "nostats", "running", 4096),
                               instance(9, "broken", "running", 4096)}},
                             {"page", 1}}));
        fake.on("GET", "/v4/linode/instances/4/stats",
                Reply::json({{"data", {{"cpu", {{1, 1.0}, {2, 2.0}, {3}}}}}}));
        fake.on("GET", "/v4/linode/instances/5/stats", Reply::json({{"data", {{"cpu", {{1, 50.0}}}}}}));
        fake.on("GET", "/v4/linode/instances/7/stats", Reply::json({{"data", {{"cpu", {{1, 2.0}, {2, 2.0}}}}}}));
        fake.on("GET", "/v4/linode/instances/8/stats", Reply::json({{"data", {{"cpu", {{1}}}}}}));
        fake.on("GET", "/v4/linode/instances/9/stats", Reply::json({{"errors", json::array()}}, 500));
        fake.on("GET", "/v4/volumes",
                Reply::json({{"data",
                              {{{"id", 10}, {"label", "data"}, {"size", 20}, {"region", "eu"}},
                               {{"id", 11}, {"label", "n"}, {"size", 20}, {"region", "eu"}, {"linode_id", nullptr}},
                               {{"id", 12}, {"label", "z"}, {"size", 20}, {"region", "eu"}, {"linode_id", 0}}}}}));
        fake.on("GET", "/v4/networking/ips",
                Reply::json({{"data",
                              {{{"address", "192.0.2.1"}, {"region", "eu"}, {"type", "ipv4"}},
                               {{"address", "2001:db8::1"}, {"region", "eu"}, {"type", "ipv6"}},
                               {{"address", "192.0.2.2"}, {"region", "eu"}, {"type", "ipv4"}, {"linode_id", 1}}}}}));
        fake.on("GET", "/v4/nodebalancers",
                Reply::json({{"data",
                              {{{"id", 20}, {"label", "empty"}, {"region", "eu"}},
                               {{"id", 21}, {"label", "nostatus"}, {"region", "eu"}},
                               {{"id", 22}, {"label", "up"}, {"region", "eu"}},
                               {{"id", 23}, {"label", "unknown"}, {"region", "eu"}}}}}));
        fake.on("GET", "/v4/nodebalancers/20/configs", Reply::json({{"data", json::array()}}));
        fake.on("GET", "/v4/nodebalancers/21/configs", Reply::json({{"data", {json::object()}}}));
        fake.on("GET", "/v4/nodebalancers/22/configs",
                Reply::json({{"data", {{{"nodes_status", {{"up", 0}, {"down", 1}}}}, {{"nodes_status", {{"up", 1}}}}}}}));
        fake.on("GET", "/v4/nodebalancers/23/configs", Reply::json({{"errors", json::array()}}, 404));
        fake.on("GET", "/v4/images",
                Reply::json({{"data",
                              {{{"id", "private/1"}, {"label", "old"}, {"size", 0}, {"created", ago(31 * 86400)},
                                {"is_public", false}},
                               {{"id", "private/2"}, {"label", "big"}, {"size", 4096}, {"created", ago(31 * 86400)},
                                {"is_public", false}},
                               {{"id", "private/3"}, {"label", "new"}, {"size", 1}, {"created", ago(29 * 86400)},
                                {"is_public", false}},
                               {{"id", "linode/debian"}, {"label", "pub"}, {"size", 1}, {"created", ago(99 * 86400)},
                                {"is_public", true}},
                               {{"id", "private/4"}, {"label", "nooffset"}, {"size", 1},
                                {"created", "2020-01-01T00:00:00"}, {"is_public", false}}}}}));
        fake.on("GET", "/v4/object-storage/buckets",
                Reply::json({{"data",
                              {{{"label", "empty"}, {"region", "us-east-1"}, {"created", "x"}, {"size", 0}},
                               {{"label", "full"}, {"region", "us-east-1"}, {"created", "x"}, {"size", 1}}}}}));
    }

    LinodeScanner scanner{"l-token"};
};

TEST_F(LinodeTest, EachCheckReportsOnlyWhatMatches) {
    script_account();
    struct Case {
        const char* name;
        CheckOutcome outcome;
        std::vector<W> expected;
    };
    const Case cases[] = {
        {"instances", scanner.scan_instances(),
         {{"1", "Linode", "us-east", "Linode Instance", "Stopped: off", 10.0, "DELETE"}}},
        {"volumes", scanner.scan_volumes(),
         {{"10", "Linode", "eu", "Volume", "Unattached: data (20GB)", 2.0, "DELETE"},
          {"11", "Linode", "eu", "Volume", "Unattached: n (20GB)", 2.0, "DELETE"}}},
        {"ips", scanner.scan_ips(), {{"192.0.2.1", "Linode", "eu", "Reserved IP", "Unassigned Public IP", 2.0, "DELETE"}}},
        {"nodebalancers", scanner.scan_nodebalancers(),
         {{"20", "Linode", "eu", "NodeBalancer", "No active backends: empty", 20.0, "DELETE"},
          {"21", "Linode", "eu", "NodeBalancer", "No active backends: nostatus", 20.0, "DELETE"}}},
        {"snapshots", scanner.scan_snapshots(),
         {{"private/1", "Linode", "global", "Snapshot", "Old private image: old", 0.1, "DELETE"},
          {"private/2", "Linode", "global", "Snapshot", "Old private image: big", 0.4, "DELETE"}}},
        {"oversized", scanner.scan_oversized_instances(),
         {{"4", "Linode", "us-east", "Linode Instance", "Likely oversized: idle (avg CPU 1.50%)", 32.0, "RIGHTSIZE"}}},
        {"buckets", scanner.scan_buckets(), {{"empty", "Linode", "us-east-1", "Object Storage", "Empty Bucket", 5.0, "DELETE"}}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.outcome) << c.name << ": " << c.outcome.error();
        EXPECT_EQ(*c.outcome, c.expected) << c.name;
    }
    bool stats_of_small = false;
    for (const auto& r : fake.requests()) {
        EXPECT_EQ(r.header("Authorization").value_or(""), "Bearer l-token");
        stats_of_small = stats_of_small || r.path == "/v4/linode/instances/6/stats";
        if (r.path == "/v4/images") {
            EXPECT_EQ(r.query, "is_public=false");
        }
    }
    EXPECT_FALSE(stats_of_small);
}

TEST_F(LinodeTest, UnreadableOrRefusedListingsFail) {
    const std::pair<std::string, std::string> bodies[] = {
        {R"({"data":[[1,"a","offline","r"]]})", "invalid length 4, expected struct LinodeInstance with 5 elements"},
        {R"({"data":[[1,"a","offline","r",[1]]]})", "invalid length 1, expected struct LinodeSpecs with 2 elements"},
        {R"({"data":[[1,"a","offline","r",[1,2],3]]})", "trailing characters"},
        {R"({"data":[{"id":1,"label":"a","status":"offline","region":"r"}]})", "missing field `specs`"},
        {R"({"data":["x"]})", "expected struct LinodeInstance"},
        {R"([])", "invalid length 0, expected struct LinodeListResponse with 1 element"},
        {R"({"data":[{"id":1.5,"label":"a","status":"offline","region":"r","specs":{"disk":1,"memory":1}}]})",
         "invalid type"},
    };
    for (const auto& [body, error] : bodies) {
        fake.on("GET", "/v4/linode/instances", Reply::text(body, 200, "application/json"));
        auto outcome = scanner.scan_instances();
        ASSERT_FALSE(outcome) << body;
        EXPECT_TRUE(outcome.error().starts_with("error decoding response body")) << outcome.error();
        EXPECT_NE(outcome.error().find(error), std::string::npos) << outcome.error();
    }
    // Read positionally, a record is a finding like any other.
    fake.on("GET", "/v4/linode/instances",
            Reply::text(R"({"data":[[3,"a","offline","r",[1,1024]]]})", 200, "application/json"));
    auto positional = scanner.scan_instances();
    ASSERT_TRUE(positional) << positional.error();
    ASSERT_EQ(positional->size(), 1u);
    EXPECT_EQ((*positional)[0].estimated_monthly_cost, 5.0);

    for (int status : {401, 403, 500}) {
        fake.set_fallback(Reply::json({{"errors", {{{"reason", "Invalid Token"}}}}}, status));
        EXPECT_FALSE(scanner.scan_buckets()) << status;
        EXPECT_FALSE(scanner.scan_nodebalancers()) << status;
    }
}

TEST_F(LinodeTest, ConnectionCheckAndScanOrder) {
    providers::register_all();
    const auto check = find_connection_check("linode");
    ASSERT_TRUE(check);
    const std::optional<std::string> region;
    auto run = [&](std::string_view credentials) { return (*check)({"linode", credentials, region, "none", "", nullptr}); };
    fake.on("GET", "/v4/linode/instances", [](const fakes::RecordedRequest& r) {
        return r.header("Authorization") == "Bearer lt" ? Reply::json({{"data", json::array()}})
                                                        : Reply::json({{"errors", json::array()}}, 401);
    });
    EXPECT_EQ(run(" lt\n").text, "Linode Connection Successful!");
    EXPECT_EQ(run(R"({"token":"lt"})").text, "Linode Connection Successful!");
    const auto refused = run("nope");
    EXPECT_EQ(refused.kind, ConnectionCheckOutcome::Kind::Failure);
    EXPECT_TRUE(refused.text.starts_with("Linode Auth Failed: HTTP status client error (401")) << refused.text;

    const auto scan = scan::find_provider_scan("linode");
    ASSERT_TRUE(scan);
    providers::testing::RecordingAccount account("lt");
    (*scan)(account);
    std::vector<std::string> rules;
    for (const auto& r : account.ran) rules.push_back(r.rule);
    EXPECT_EQ(rules, (std::vector<std::string>{"lin_linode_idle", "lin_vol_unused", "lin_ip_unused",
                                               "lin_nodebal_unused", "lin_snap_old", "lin_oversized",
                                               "lin_obj_unused"}));
}

}  // namespace
}  // namespace ovt::linode
