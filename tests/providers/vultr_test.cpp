/*
 * Checks the Vultr scanner against a fake API. Each scan reads one listing endpoint and turns only
 * the matching entries into wasted-resource rows. Undecodable bodies and refused statuses must
 * become errors that say why. The connection check accepts either a bare key or a JSON object, but
 * a scan sends the stored credential text unchanged. Each test registers the fake replies before
 * calling the scanner, because a scan reads them as soon as it is called.
 */
#include "providers/vultr.hpp"

#include <gtest/gtest.h>

#include "edge_fixture.hpp"
#include "providers/register.hpp"
#include "proxy/connection_test.hpp"

namespace ovt::vultr {
namespace {

using fakes::Reply;
using nlohmann::json;
using W = models::WastedResource;

class VultrTest : public providers::testing::EdgeFakeTest {
protected:
    VultrTest() : EdgeFakeTest("vultr") {}
    // The token goes into every request as a Bearer header, which the end of the first test
    // asserts.
    VultrScanner scanner{"v-token"};
};

// The replies pair each match with a near miss, so a loose comparison would show up as an extra
// row.
TEST_F(VultrTest, EachCheckReportsOnlyWhatMatches) {
    // "stopped" matches and "Stopped" does not, so the status test is case-sensitive.
    fake.on("GET", "/v2/instances",
            Reply::json({{"instances",
                          {{{"id", "i1"}, {"label", "web"}, {"status", "stopped"}, {"region", "ewr"}},
                           {{"id", "i2"}, {"label", "db"}, {"status", "Stopped"}, {"region", "ewr"}}}}}));
    // Only an empty attached_to_instance counts as unattached; a single space does not. The 40 GB
    // volume costs 4.0, which is 0.1 per GB.
    fake.on("GET", "/v2/blocks",
            Reply::json({{"blocks",
                          {{{"id", "b1"}, {"label", "data"}, {"size_gb", 40}, {"attached_to_instance", ""}},
                           {{"id", "b2"}, {"label", "x"}, {"size_gb", 10}, {"attached_to_instance", " "}}}}}));
    // Sizes are in bytes. s2 holds 1610612736 bytes, which is 1.5 GiB, so it costs 1.5 * 0.05. Its
    // label still reads "1GB" because the size in the label is cut to a whole number. The pending
    // snapshot and the "Complete" one are both skipped.
    fake.on("GET", "/v2/snapshots",
            Reply::json({{"snapshots",
                          {{{"id", "s1"}, {"description", "one"}, {"size", 1073741824}, {"status", "complete"}},
                           {{"id", "s2"}, {"description", "half"}, {"size", 1610612736}, {"status", "complete"}},
                           {{"id", "s3"}, {"description", "p"}, {"size", 1}, {"status", "pending"}},
                           {{"id", "s4"}, {"description", "c"}, {"size", 1}, {"status", "Complete"}}}}}));
    // r1 has an empty instance_id and is reported; r2 is bound to i1 and is not.
    fake.on("GET", "/v2/reserved-ips",
            Reply::json({{"reserved_ips",
                          {{{"id", "r1"}, {"ip_type", "v6"}, {"instance_id", ""}},
                           {{"id", "r2"}, {"ip_type", "v4"}, {"instance_id", "i1"}}}}}));
    // A balancer counts as idle only when its instances array is empty.
    fake.on("GET", "/v2/load-balancers",
            Reply::json({{"load_balancers",
                          {{{"id", "l1"}, {"label", "edge"}, {"region", "ams"}, {"instances", json::array()}},
                           {{"id", "l2"}, {"label", "busy"}, {"region", "ams"}, {"instances", {"i1"}}}}}}));
    // Every subscription is reported, each as REVIEW rather than DELETE.
    fake.on("GET", "/v2/object-storage",
            Reply::json({{"object_storages",
                          {{{"id", "o1"}, {"label", "a"}, {"s3_hostname", "h"}},
                           {{"id", "o2"}, {"label", "b"}, {"s3_hostname", "h"}}}}}));

    struct Case {
        const char* name;
        CheckOutcome outcome;
        std::vector<W> expected;
    };
    // Each scan runs here, while the array is built, so all six requests have been made before the
    // loops below read fake.requests().
    const Case cases[] = {
        {"instances", scanner.scan_instances(), {{"i1", "Vultr", "ewr", "VPS Instance", "Stopped: web", 5.0, "DELETE"}}},
        {"blocks", scanner.scan_blocks(), {{"b1", "Vultr", "Global", "Block Storage", "Unattached: data (40GB)", 4.0, "DELETE"}}},
        {"snapshots", scanner.scan_snapshots(),
         {{"s1", "Vultr", "Global", "Snapshot", "Old Snapshot: one (1GB)", 0.05, "DELETE"},
          {"s2", "Vultr", "Global", "Snapshot", "Old Snapshot: half (1GB)", 1.5 * 0.05, "DELETE"}}},
        {"ips", scanner.scan_ips(), {{"r1", "Vultr", "Global", "Reserved IP", "Unassigned IP", 3.0, "DELETE"}}},
        {"load balancers", scanner.scan_load_balancers(),
         {{"l1", "Vultr", "ams", "Load Balancer", "No attached instances: edge", 10.0, "DELETE"}}},
        {"object storage", scanner.scan_object_storage(),
         {{"o1", "Vultr", "Global", "Object Storage", "Subscription: a", 5.0, "REVIEW"},
          {"o2", "Vultr", "Global", "Object Storage", "Subscription: b", 5.0, "REVIEW"}}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.outcome) << c.name << ": " << c.outcome.error();
        EXPECT_EQ(*c.outcome, c.expected) << c.name;
    }
    // Every request, from any scan, must carry the token and no query string.
    for (const auto& r : fake.requests()) {
        EXPECT_EQ(r.header("Authorization").value_or(""), "Bearer v-token");
        EXPECT_EQ(r.query, "");
    }
}

// The first body fails on the outer key, the second on a missing field, the third on a negative
// size_gb, the fourth on a null label and the last on text after the JSON. Each error must keep
// the common decoding prefix.
TEST_F(VultrTest, UnreadableOrRefusedRepliesFail) {
    const std::pair<std::string, std::string> bodies[] = {
        {"{}", "missing field `blocks`"},
        {R"({"blocks":[{"id":"b","label":"l","size_gb":1}]})", "missing field `attached_to_instance`"},
        {R"({"blocks":[{"id":"b","label":"l","size_gb":-1,"attached_to_instance":""}]})", "invalid value"},
        {R"({"blocks":[{"id":"b","label":null,"size_gb":1,"attached_to_instance":""}]})", "invalid type"},
        {R"({"blocks":[]} x)", "trailing characters"},
    };
    for (const auto& [body, error] : bodies) {
        fake.on("GET", "/v2/blocks", Reply::text(body, 200, "application/json"));
        auto outcome = scanner.scan_blocks();
        ASSERT_FALSE(outcome) << body;
        EXPECT_TRUE(outcome.error().starts_with("error decoding response body")) << outcome.error();
        EXPECT_NE(outcome.error().find(error), std::string::npos) << outcome.error();
    }
    // The fallback answers any path, so the object-storage scan sees each status, and the error
    // has to name that status.
    for (int status : {401, 403, 500}) {
        fake.set_fallback(Reply::json({{"error", "no"}}, status));
        auto outcome = scanner.scan_object_storage();
        ASSERT_FALSE(outcome) << status;
        EXPECT_NE(outcome.error().find(std::to_string(status)), std::string::npos) << outcome.error();
    }
}

TEST_F(VultrTest, ConnectionCheckTakesTheApiKeyOrTheTrimmedText) {
    providers::register_all();
    const auto check = find_connection_check("vultr");
    ASSERT_TRUE(check);
    const std::optional<std::string> region;
    // Only the credential text changes between calls; the other input fields stay fixed.
    auto run = [&](std::string_view credentials) {
        return (*check)({"vultr", credentials, region, "none", "", nullptr});
    };
    // The fake accepts exactly "Bearer k1", so a call passes only if the key reaches the header
    // with no spaces around it.
    fake.on("GET", "/v2/instances", [](const fakes::RecordedRequest& r) {
        return r.header("Authorization") == "Bearer k1" ? Reply::json({{"instances", json::array()}})
                                                        : Reply::json({{"error", "Invalid API token."}}, 401);
    });
    EXPECT_EQ(run("  k1\n").text, "Vultr Connection Successful!");
    EXPECT_EQ(run(R"({"api_key":"k1"})").text, "Vultr Connection Successful!");
    // A JSON object without api_key gives an empty key, so the request is sent and refused with
    // 401.
    auto refused = run(R"({"token":"k1"})");  // no api_key: an empty token
    EXPECT_EQ(refused.kind, ConnectionCheckOutcome::Kind::Failure);
    EXPECT_TRUE(refused.text.starts_with("Vultr Auth Failed: HTTP status client error (401")) << refused.text;

    // The scan passes the stored text unchanged.
    const auto scan = scan::find_provider_scan("vultr");
    ASSERT_TRUE(scan);
    // The stored credential has a leading space. The header therefore becomes "Bearer  k1", the
    // fake refuses it, and the single rule that ran records a failed outcome.
    providers::testing::RecordingAccount account(" k1", RuleSet{{"vultr_vps_idle"}});
    (*scan)(account);
    ASSERT_EQ(account.ran.size(), 1u);
    EXPECT_FALSE(account.ran[0].outcome);
}

}  // namespace
}  // namespace ovt::vultr
