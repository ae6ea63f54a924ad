/*
 * Runs the Akamai scanner against the fixture's fake HTTP edge. The first test checks three
 * things: instance and volume findings carry the Akamai provider label, the token is trimmed
 * before it is sent as a bearer header, and a malformed body surfaces as a decode error instead of
 * an empty list. The second test works through the registry. It checks the connection check's two
 * credential forms and its early refusal, then that the registered scan runs just the rules the
 * account enables, in order.
 */
#include "providers/akamai.hpp"

#include <gtest/gtest.h>

#include "edge_fixture.hpp"
#include "providers/register.hpp"
#include "proxy/connection_test.hpp"

namespace ovt::akamai {
namespace {

using fakes::Reply;
using nlohmann::json;

class AkamaiTest : public providers::testing::EdgeFakeTest {
protected:
    AkamaiTest() : EdgeFakeTest("akamai") {}
};

TEST_F(AkamaiTest, FindingsOfTheInnerScannerAreRelabelled) {
    fake.on("GET", "/v4/linode/instances",
            Reply::json({{"data",
                          {{{"id", 1}, {"label", "web"}, {"status", "offline"}, {"region", "eu"},
                            {"specs", {{"disk", 1}, {"memory", 1024}}}}}}}));
    fake.on("GET", "/v4/volumes", Reply::json({{"data", {{{"id", 2}, {"label", "v"}, {"size", 10}, {"region", "eu"}}}}}));
    // The spaces and newline around the token must be stripped, since the Authorization header
    // checked at the end of this block reads Bearer ak-token.
    const AkamaiScanner scanner("  ak-token \n");
    auto instances = scanner.scan_instances();
    ASSERT_TRUE(instances) << instances.error();
    // An offline instance becomes a single Stopped finding named by its label, at a flat 5.0 with
    // a DELETE action and the Akamai label.
    EXPECT_EQ(*instances, (std::vector<models::WastedResource>{
                              {"1", "Akamai", "eu", "Akamai Instance", "Stopped: web", 5.0, "DELETE"}}));
    auto volumes = scanner.scan_volumes();
    ASSERT_TRUE(volumes) << volumes.error();
    EXPECT_EQ((*volumes)[0].provider, "Akamai");
    EXPECT_EQ((*volumes)[0].resource_type, "Volume");
    EXPECT_EQ(fake.last_request()->header("Authorization"), "Bearer ak-token");

    // A truncated JSON body under a 200 status must fail the scan with the body-decoding error.
    fake.on("GET", "/v4/networking/ips", Reply::text("{", 200, "application/json"));
    auto broken = scanner.scan_ips();
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("error decoding response body")) << broken.error();

    // Every Linode in the resource type is replaced, so Linode Linode becomes Akamai Akamai rather
    // than only its first word changing.
    EXPECT_EQ(AkamaiScanner::normalize_provider({{"x", "Linode", "r", "Linode Linode", "d", 1.0, "DELETE"}})[0].resource_type,
              "Akamai Akamai");
}

TEST_F(AkamaiTest, CheckAuthAndTheConnectionCheck) {
    providers::register_all();
    const auto check = find_connection_check("akamai");
    ASSERT_TRUE(check);
    const std::optional<std::string> region;
    // The same check accepts a bare token, trimmed here too, or a JSON object with a string token
    // field.
    auto run = [&](std::string_view credentials) { return (*check)({"akamai", credentials, region, "none", "", nullptr}); };
    fake.on("GET", "/v4/profile", [](const fakes::RecordedRequest& r) {
        return r.header("Authorization") == "Bearer ak" ? Reply::json({{"username", "u"}})
                                                        : Reply::json({{"errors", json::array()}}, 403);
    });
    EXPECT_EQ(run(" ak ").text, "Akamai Connection Successful!");
    EXPECT_EQ(run(R"({"token":"ak"})").text, "Akamai Connection Successful!");
    EXPECT_EQ(run("other").text, "Akamai Auth Failed: Akamai authentication failed (status 403)");
    // A non-string token is refused before any request goes out, so the fake's request count must
    // stay where it was.
    const auto before = fake.request_count();
    EXPECT_EQ(run(R"({"token":5})").text, "Akamai Auth Failed: Akamai API token is required");
    EXPECT_EQ(fake.request_count(), before);

    const auto scan = scan::find_provider_scan("akamai");
    ASSERT_TRUE(scan);
    // Only the two rules in this RuleSet should run; the progress text keeps its literal {}
    // placeholder.
    providers::testing::RecordingAccount account("ak", RuleSet{{"akamai_lb_idle", "akamai_obj_unused"}});
    (*scan)(account);
    ASSERT_EQ(account.ran.size(), 2u);
    EXPECT_EQ(account.ran[0].progress, "Akamai {}: Checking NodeBalancers...");
    EXPECT_EQ(account.ran[1].rule, "akamai_obj_unused");
}

}  // namespace
}  // namespace ovt::akamai
