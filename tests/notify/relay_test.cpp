/*
 * Checks how scan reports reach the first-party report API. Each test sets the list of API bases,
 * lets fake servers answer, then inspects the JSON body or the returned error. Failover state is
 * shared across calls: a failed base gets a cooldown, and cooling bases are tried last. The tests
 * reset that state between steps. A fake clock makes cooldown deadlines exact.
 */
#include "fixture.hpp"

#include "platform/clock.hpp"

namespace ovt::notify_test {
namespace {

// Adds a second fake server for failover and a URL on which connecting fails.
class RelayTest : public NotifyTest {
protected:
    // Second base, used as the failover target when the fixture's sink_ answers 503.
    FakeHttpServer second_;
    // The test expects a network error from this address, which also gets a cooldown.
    std::string closed_ = fmt::format("http://127.0.0.1:{}", proxy_test::closed_port());

    // Every finding costs 1.25 a month, so n findings save n * 1.25 in total; 120 findings give
    // the 150.0 asserted below.
    static std::vector<models::WastedResource> findings(std::size_t n) {
        std::vector<models::WastedResource> out;
        for (std::size_t i = 0; i < n; ++i)
            out.push_back({fmt::format("id-{}", i), "aws", "us-east-1", "EBS", fmt::format("vol {}", i), 1.25, "DELETE"});
        return out;
    }
};

// Recipients are trimmed and blank ones dropped. All 120 findings are counted, but only the first
// 50 are listed in the body.
TEST_F(RelayTest, PayloadCountsEveryFindingAndListsTheFirstFifty) {
    set_first_party_api_bases({sink_.base_url()});
    ASSERT_TRUE(send_scan_report_email({"  a@b.c ", " ", "d@e.f"}, "scan-history-7", findings(120)));
    const auto r = *sink_.last_request();
    EXPECT_EQ(r.path, "/api/send-scan-report");
    // The report call carries no Authorization header.
    EXPECT_EQ(r.header("Authorization"), std::nullopt);
    const auto body = nlohmann::json::parse(r.body);
    EXPECT_EQ(body["to"], nlohmann::json::parse(R"(["a@b.c","d@e.f"])"));
    EXPECT_EQ(body["resources_found"], 120);
    EXPECT_EQ(body["total_savings"], 150.0);
    EXPECT_EQ(body["findings"].size(), 50u);
    EXPECT_EQ(body["summary"], "Scheduled scan scan-history-7 completed with 120 findings and $150.00/mo potential savings.");
    // Keys come out in alphabetical order at both levels, and each finding is serialised without
    // its id.
    EXPECT_TRUE(r.body.starts_with(R"({"findings":[{"action_type":"DELETE","details":"vol 0","estimated_monthly_cost":1.25,)"
                                   R"("provider":"aws","region":"us-east-1","resource_type":"EBS"},)"))
        << r.body;
    EXPECT_NE(r.body.find(R"(],"resources_found":120,"scan_id":"scan-history-7","summary":)"), std::string::npos);
    EXPECT_EQ(r.body.find("id-0"), std::string::npos);

    // An empty finding list still sends a report, with zero counts and "$0.00".
    sink_.clear_requests();
    ASSERT_TRUE(send_scan_report_email({"a@b.c"}, "s", {}));
    const auto empty = body_of(*sink_.last_request());
    EXPECT_EQ(empty["resources_found"], 0);
    EXPECT_TRUE(empty["findings"].empty());
    EXPECT_EQ(empty["summary"], "Scheduled scan s completed with 0 findings and $0.00/mo potential savings.");
}

// Recipients are checked before any route is tried. With no route tried, the "routes failed" list
// after the colon is empty.
TEST_F(RelayTest, RecipientsAndAddressesMissing) {
    EXPECT_EQ(send_scan_report_email({" ", ""}, "s", {}).error(), "No valid report recipients provided");
    EXPECT_EQ(send_scan_report_email({"a@b.c"}, "s", {}).error(),
              "Failed to call report API: All first-party API routes failed: ");
}

// The clock starts at 1,800,000,000. A 503 from sink_ cools it for 45 to 1,800,000,045. second_
// was marked failed, so it sorts after sink_, yet its success clears its cooldown to 0.
TEST_F(RelayTest, FailoverCooldownAndWhereTheLoopStops) {
    platform::ScopedFakeClock clock(1'800'000'000);
    set_first_party_api_bases({sink_.base_url(), second_.base_url()});
    sink_.on("POST", "/api/send-scan-report", Reply::text("busy", 503));
    second_.on("POST", "/api/send-scan-report", Reply::json({{"ok", true}}));
    mark_first_party_route_failed(second_.base_url());
    ASSERT_TRUE(send_scan_report_email({"a@b.c"}, "s", {}));
    EXPECT_EQ(sink_.request_count(), 1u);
    EXPECT_EQ(second_.request_count(), 1u);
    EXPECT_EQ(first_party_route_cooldown_until(sink_.base_url()), 1'800'000'045);
    EXPECT_EQ(first_party_route_cooldown_until(second_.base_url()), 0);
    // The cooling address goes last.
    EXPECT_EQ(ordered_first_party_api_bases(), (std::vector<std::string>{second_.base_url(), sink_.base_url()}));

    // A 400 does not fail over: second_ gets nothing, sink_ gets no cooldown, and control
    // characters in the body are escaped in the error.
    clear_first_party_route_cooldowns();
    second_.clear_requests();
    sink_.on("POST", "/api/send-scan-report", Reply::text("bad\nline \x01", 400));
    auto refused = send_scan_report_email({"a@b.c"}, "s", {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Report API returned 400 Bad Request: bad\\nline \\x01");
    EXPECT_EQ(second_.request_count(), 0u);
    EXPECT_EQ(first_party_route_cooldown_until(sink_.base_url()), 0);

    // The last address's answer stands whatever it is; a network error cools down even the last.
    set_first_party_api_bases({sink_.base_url()});
    // A 100,000-byte body is cut so the error stays within kRelayBodyLimit + 64.
    sink_.on("POST", "/api/send-scan-report", Reply::text(std::string(100'000, 'x'), 503));
    auto last = send_scan_report_email({"a@b.c"}, "s", {});
    ASSERT_FALSE(last);
    EXPECT_TRUE(last.error().starts_with("Report API returned 503 Service Unavailable: xxx"));
    EXPECT_LE(last.error().size(), kRelayBodyLimit + 64);
    // Failing to connect cools even the only base, to 1,800,000,045.
    set_first_party_api_bases({closed_});
    auto down = send_scan_report_email({"a@b.c"}, "s", {});
    ASSERT_FALSE(down);
    EXPECT_TRUE(down.error().starts_with("Failed to call report API: All first-party API routes failed: " + closed_ +
                                         " => network error: "))
        << down.error();
    EXPECT_EQ(first_party_route_cooldown_until(closed_), 1'800'000'045);
}

}  // namespace
}  // namespace ovt::notify_test
