// Hetzner: collections page by page, then the four checks.
#include "provider_fixture.hpp"

#include "providers/hetzner.hpp"

namespace ovt::providers::test {
namespace {

using V = std::vector<std::string>;
using hetzner::HetznerScanner;

// Every test starts from the shared provider fixture and then calls point with "hetzner" before
// any scanner is built.
class Hetzner : public ProviderTest {
protected:
    void SetUp() override {
        ProviderTest::SetUp();
        point("hetzner");
    }
    // Pages 1..last of a collection, one item each, the item's id the page number.
    void pages(const std::string& collection, std::string key, int last, int failing_page = 0) {
        // The handler outlives this call, so key, last and failing_page are captured by value.
        // With pages("servers", "servers", 3), page 1 points to 2, page 2 points to 3, and page 3
        // returns a null next_page, which ends the listing after three requests.
        fake.on("GET", "/v1/" + collection, [key, last, failing_page](const RecordedRequest& r) {
            // A request with no page parameter reads as page 0. Because failing_page defaults to
            // 0, such a request gets the 500 reply.
            const int page = std::stoi(r.param("page").value_or("0"));
            if (page == failing_page) return Reply::text("boom", 500);
            // A JSON null for next_page on the last page is what tells the scanner to stop.
            json next = page < last ? json(page + 1) : json();
            return Reply::json({{key, json::array({{{"id", page}, {"status", "off"}}})},
                                {"meta", {{"pagination", {{"next_page", next}}}}}});
        });
    }
};

// Listing follows next_page until it is null. Every request carries its page number and
// per_page=50, and the items of all pages are gathered into one result.
TEST_F(Hetzner, CollectionsFollowNextPages) {
    pages("servers", "servers", 3);
    const HetznerScanner s("tok");
    auto servers = s.list_collection("servers", "servers");
    ASSERT_TRUE(servers) << servers.error();
    EXPECT_EQ(servers->size(), 3u);
    EXPECT_EQ(paths_asked(), (V{"/v1/servers?page=1&per_page=50", "/v1/servers?page=2&per_page=50",
                                "/v1/servers?page=3&per_page=50"}));
    EXPECT_EQ(fake.last_request()->header("Authorization"), "Bearer tok");
    // This passes when the Accept header is absent or is anything other than exactly
    // application/json.
    EXPECT_FALSE(fake.last_request()->header("Accept").has_value() &&
                 fake.last_request()->header("Accept") == "application/json");

    fake.clear_requests();
    // next_page points at 201, but the assertion below expects exactly one request, so the listing
    // stops after this empty page.
    fake.on("GET", "/v1/images", Reply::json({{"images", json::array()}, {"meta", {{"pagination", {{"next_page", 201}}}}}}));
    // A collection name that already has a query gets page and per_page appended with "&" rather
    // than a second "?".
    ASSERT_TRUE(s.list_collection("images?type=snapshot", "images"));
    EXPECT_EQ(paths_asked(), (V{"/v1/images?type=snapshot&page=1&per_page=50"}));
}

TEST_F(Hetzner, AFailingPageFailsTheWholeListing) {
    // Pages 1 and 2 succeed and page 3 fails, yet check_auth returns only the error. The message
    // carries the status and the raw body.
    pages("servers", "servers", 5, 3);
    auto failed = HetznerScanner("tok").check_auth();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Hetzner API servers failed (500): boom");

    // An empty body with status 200 is a JSON parse error, not an empty listing.
    fake.on("GET", "/v1/servers", Reply::text("", 200));
    auto empty = HetznerScanner("tok").check_auth();
    ASSERT_FALSE(empty);
    EXPECT_TRUE(empty.error().starts_with("Invalid Hetzner API JSON: ")) << empty.error();

    // The 401 body is copied into the error verbatim as compact JSON.
    fake.on("GET", "/v1/servers", Reply::json({{"error", {{"code", "unauthorized"}}}}, 401));
    auto refused = HetznerScanner("bad").check_auth();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), R"(Hetzner API servers failed (401): {"error":{"code":"unauthorized"}})");
}

// Status matching ignores case ("Off" counts) and "stopping" does not count. The item with id "x"
// and a name is reported as "named", while "y" with no name is absent from the result.
TEST_F(Hetzner, StoppedServersAndTheirPrices) {
    fake.on("GET", "/v1/servers", Reply::json({{"servers", json::array({
        {{"id", 1}, {"status", "Off"}, {"name", "web"}, {"datacenter", {{"location", {{"name", "fsn1"}}}}},
         {"server_type", {{"name", "cx22"}, {"prices", json::array({{{"price_monthly", {{"net", "3"}}}},
                                                                    {{"price_monthly", {{"gross", "4.75"}}}}})}}}},
        {{"id", 2}, {"status", "stopping"}},
        {{"id", "x"}, {"status", "stopped"}, {"name", "named"}},
        {{"id", "y"}, {"status", "stopped"}},
    })}}));
    // The first price entry has only net, so the cost comes from the second entry's gross 4.75.
    auto found = HetznerScanner("tok").scan_servers();
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(ids_of(*found), (V{"1", "named"}));
    EXPECT_EQ((*found)[0], (models::WastedResource{"1", "Hetzner", "fsn1", "Server", "Stopped Hetzner server: web (cx22)",
                                                   4.75, "DELETE"}));
    // With no server_type, the type reads "unknown" and the cost falls back to 8.0.
    EXPECT_EQ((*found)[1].details, "Stopped Hetzner server: named (unknown)");
    EXPECT_DOUBLE_EQ((*found)[1].estimated_monthly_cost, 8.0);
}

TEST_F(Hetzner, VolumesIpsAndSnapshots) {
    // Volume 10 has no server and size 0. Volume 11 is attached to server 5 and must not be
    // reported.
    fake.on("GET", "/v1/volumes", Reply::json({{"volumes", json::array({
        {{"id", 10}, {"server", nullptr}, {"size", 0}, {"location", {{"name", "nbg1"}}}},
        {{"id", 11}, {"server", 5}},
    })}}));
    auto volumes = HetznerScanner("tok").scan_volumes();
    ASSERT_TRUE(volumes) << volumes.error();
    ASSERT_EQ(ids_of(*volumes), (V{"10"}));
    // Size 0 is reported as 10 GB and costs 0.5.
    EXPECT_EQ((*volumes)[0].details, "Unattached Hetzner volume: 10 (10 GB)");
    EXPECT_DOUBLE_EQ((*volumes)[0].estimated_monthly_cost, 0.5);
    EXPECT_EQ((*volumes)[0].region, "nbg1");

    // A floating IP is identified by its address, and its region comes from home_location.
    fake.on("GET", "/v1/floating_ips", Reply::json({{"floating_ips", json::array({
        {{"ip", "78.46.0.1"}, {"server", nullptr}, {"home_location", {{"name", "fsn1"}}}},
        {{"ip", "78.46.0.2"}, {"server", 42}},
    })}}));
    auto ips = HetznerScanner("tok").scan_ips();
    ASSERT_TRUE(ips) << ips.error();
    ASSERT_EQ(ids_of(*ips), (V{"78.46.0.1"}));
    EXPECT_EQ((*ips)[0].region, "fsn1");

    // Only snapshots count. One exactly thirty days old is kept and one a second older is
    // reported, so the cut-off is strictly greater than thirty days.
    fake.on("GET", "/v1/images", Reply::json({{"images", json::array({
        {{"id", 20}, {"type", "snapshot"}, {"created", ago(kThirtyDays + 1)}},
        {{"id", 21}, {"type", "snapshot"}, {"created", ago(kThirtyDays)}},
        {{"id", 22}, {"type", "backup"}, {"created", ago(kThirtyDays * 2)}},
        {{"id", 23}, {"type", "snapshot"}, {"created", ago(kThirtyDays * 2)}, {"description", "pre-upgrade"}, {"image_size", 3.25}},
    })}}));
    auto snapshots = HetznerScanner("tok").scan_snapshots();
    ASSERT_TRUE(snapshots) << snapshots.error();
    ASSERT_EQ(ids_of(*snapshots), (V{"20", "23"}));
    // With no description or image_size, the snapshot is "unnamed" at 20.0 GB and costs 0.2, in
    // region "global".
    EXPECT_EQ((*snapshots)[0], (models::WastedResource{"20", "Hetzner", "global", "Snapshot",
                                                       "Old Hetzner snapshot: unnamed (20.0 GB)", 0.2, "DELETE"}));
    // An image_size of 3.25 is printed with one decimal as 3.2.
    EXPECT_EQ((*snapshots)[1].details, "Old Hetzner snapshot: pre-upgrade (3.2 GB)");
}

}  // namespace
}  // namespace ovt::providers::test
