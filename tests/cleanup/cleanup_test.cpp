// Cleanup of a confirmed selection against the loopback fake AWS endpoint and
// a deletion registered for Azure; the booked rows and the demo totals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <SQLiteCpp/Database.h>

#include "cleanup/cleanup.hpp"
#include "fakes/aws_fake.hpp"
#include "providers/live_ops.hpp"
#include "scan/attribution.hpp"
#include "scan/scan_fixture.hpp"
#include "store/accounts.hpp"

namespace ovt::scan::test {
namespace {

using fakes::FakeAws;
using models::WastedResource;

// Adds to the scan fixture a dev profile in the fake home's AWS credentials file, the matching key
// on the fake endpoint, and a saved Azure profile. Azure deletions go to a recorder instead of
// Azure, and disk-bad is the one id whose deletion fails.
class Cleanup : public ScanFixture {
protected:
    void SetUp() override {
        ScanFixture::SetUp();
        testing::write_file(home.path() / ".aws" / "credentials",
                            "[dev]\naws_access_key_id = AKIDDEV\naws_secret_access_key = secret-dev\n");
        aws.add_key("AKIDDEV", "secret-dev");
        azure_id = db::save_cloud_profile(*pool, "azure", "finance", R"({"subscription_id":"s"})", std::nullopt,
                                          std::nullopt, std::nullopt)
                       .value();
        providers::register_cleanup_deletion("azure", [this](const providers::DeletionInput& in) {
            azure_calls.push_back(std::string(in.finding.id) + "|" + std::string(in.credentials));
            if (in.finding.id == "disk-bad") return providers::Deletion::failed("Azure Delete Failed: boom");
            return providers::Deletion::deleted();
        });
    }
    void TearDown() override {
        // Unregistering the handler keeps the lambda, which captures this, from outliving the
        // test.
        providers::register_cleanup_deletion("azure", nullptr);
        // Every request the fake saw must carry a known key and a valid signature.
        EXPECT_EQ(aws.rejected(), std::vector<std::string>{});
        ScanFixture::TearDown();
    }

    // The current findings, each attributed to its account in the latest history row.
    void store(const std::vector<std::pair<WastedResource, std::string>>& findings) {
        // Findings are keyed the way the attribution code keys them, so cleanup can look up the
        // account behind each finding.
        nlohmann::json attribution = nlohmann::json::object();
        std::vector<WastedResource> current;
        for (const auto& [f, account] : findings) {
            attribution[resource_attribution_key(f)] = {{"account_id", account}, {"account_name", account}};
            current.push_back(f);
        }
        // One history row whose current findings are exactly these.
        ASSERT_TRUE(db::save_scan_record(*pool, current, 0.0, {{"resource_attribution", attribution}}, current));
    }

    // Opens its own connection to read one integer from the database file.
    std::int64_t count(const std::string& sql) {
        SQLite::Database db(db_path.string());
        return db.execAndGet(sql).getInt64();
    }

    FakeAws aws;
    // Scoped, so the endpoint variable is restored when the fixture ends.
    testing::ScopedEnv endpoint{"AWS_ENDPOINT_URL", aws.base_url()};
    std::string azure_id;
    std::vector<std::string> azure_calls;
};

const WastedResource kVolume{"vol-1", "AWS", "eu-west-1", "EBS Volume", "unattached", 8.0, "DELETE"};
const WastedResource kEip{"203.0.113.7", "AWS", "us-east-1", "Elastic IP", "unused", 3.6, "DELETE"};
const WastedResource kOversized{"i-9", "AWS", "us-east-1", "Oversized EC2", "big", 50.0, "RIGHTSIZE"};
const WastedResource kDisk{"disk-1", "Azure", "eastus", "Managed Disk", "unattached", 19.2, "DELETE"};
const WastedResource kDiskBad{"disk-bad", "Azure", "eastus", "Managed Disk", "unattached", 5.0, "DELETE"};
const WastedResource kLater{"vol-2", "AWS", "eu-west-1", "EBS Volume", "unattached", 4.0, "DELETE"};
const WastedResource kOrphan{"vol-3", "AWS", "eu-west-1", "EBS Volume", "no account", 2.0, "DELETE"};

// Seven submitted entries yield three deletions. vol-1 is deleted once, in its own region; its
// second copy is skipped because the first deletion took it out of the current findings. The
// Elastic IP is found by its public IP and released by allocation id. The Azure disk goes to the
// registered handler, with the stored profile JSON as its credentials.
TEST_F(Cleanup, AMixedSelectionDeletesBooksAndNamesWhatItSkipped) {
    store({{kVolume, "aws_local:dev"}, {kEip, "aws_local:dev"}, {kOversized, "aws_local:dev"}, {kDisk, azure_id},
           {kOrphan, ""}});
    aws.set_reply("ec2", "DescribeAddresses",
                  "<addressesSet><item><publicIp>203.0.113.7</publicIp><allocationId>eipalloc-7</allocationId>"
                  "</item></addressesSet>");
    WastedResource submitted_volume = kVolume;
    submitted_volume.estimated_monthly_cost = 999.0;  // the stored cost is booked
    WastedResource lower = kDisk;
    // A submitted entry whose id is not stored is skipped, whatever its other fields hold.
    lower.id = "not-stored";

    auto done = cleanup::confirm_cleanup(db_path, {submitted_volume, kOversized, lower, kEip, kDisk, kOrphan, kVolume},
                                         false);
    ASSERT_TRUE(done) << done.error();

    const auto deletes = aws.calls("ec2", "DeleteVolume");
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].param("VolumeId"), "vol-1");
    EXPECT_EQ(deletes[0].region, "eu-west-1");
    const auto releases = aws.calls("ec2", "ReleaseAddress");
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(releases[0].param("AllocationId"), "eipalloc-7");
    EXPECT_EQ(azure_calls, std::vector<std::string>{"disk-1|" R"({"subscription_id":"s"})"});

    std::vector<std::pair<std::string, std::string>> skipped;
    for (const auto& s : done->skipped) skipped.emplace_back(s.id, s.reason);
    EXPECT_EQ(skipped, (std::vector<std::pair<std::string, std::string>>{
                           {"i-9", "its action is RIGHTSIZE, not DELETE"},
                           {"not-stored", "it is not among the current findings"},
                           {"vol-3", "the account that found it is not known"},
                           {"vol-1", "it is not among the current findings"}}));

    EXPECT_EQ(done->stats.cleanup_count, 3);
    // The stored costs are booked, not the 999 submitted: 8.0 + 3.6 + 19.2 = 30.8.
    EXPECT_DOUBLE_EQ(done->stats.history.back().second, 8.0 + 3.6 + 19.2);
    EXPECT_EQ(done->stats.wasted_resource_count, 2);  // the skipped i-9 and vol-3 stay
    EXPECT_EQ(count("SELECT COUNT(*) FROM cleanup_history WHERE resource_id = 'vol-1' AND saved_amount = 8.0"), 1);
    // There is one audit row and one telemetry row per deletion, in deletion order.
    const auto booked = audit("CLEANUP");
    ASSERT_EQ(booked.size(), 3u);
    EXPECT_EQ(booked[0].target, "vol-1");
    EXPECT_EQ(booked[0].details, "Deleted EBS Volume (Saved $8)");
    EXPECT_EQ(booked[2].details, "Deleted Managed Disk (Saved $19.2)");
    EXPECT_EQ(telemetry("app_cleanup").size(), 3u);
}

// vol-1 succeeds and is booked, then disk-bad fails and ends the call. So vol-2 is never tried,
// and both remain among the scanned resources.
TEST_F(Cleanup, TheFirstFailedDeletionEndsTheCallAndKeepsWhatWasBooked) {
    store({{kVolume, "aws_local:dev"}, {kDiskBad, azure_id}, {kLater, "aws_local:dev"}});
    auto done = cleanup::confirm_cleanup(db_path, {kVolume, kDiskBad, kLater}, false);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "Azure Delete Failed: boom");
    EXPECT_EQ(count("SELECT COUNT(*) FROM cleanup_history"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM scanned_resources WHERE id IN ('disk-bad', 'vol-2')"), 2);
    EXPECT_EQ(aws.calls("ec2", "DeleteVolume").size(), 1u);
}

// A type with no deletion is refused before any request is sent. An AWS error fails the call with
// the service code in its message and books nothing.
TEST_F(Cleanup, AnAwsCallThatFailsOrATypeWithoutDeletionEndsTheCall) {
    const WastedResource instance{"i-1", "AWS", "us-east-1", "EC2 Instance", "idle", 30.0, "DELETE"};
    store({{instance, "aws_local:dev"}, {kVolume, "aws_local:dev"}});
    auto unsupported = cleanup::confirm_cleanup(db_path, {instance}, false);
    ASSERT_FALSE(unsupported);
    EXPECT_EQ(unsupported.error(), "Cleanup not supported for EC2 Instance");
    EXPECT_TRUE(aws.calls().empty());

    aws.set_error("ec2", "DeleteVolume", 400, "VolumeInUse", "vol-1 is attached");
    auto refused = cleanup::confirm_cleanup(db_path, {kVolume}, false);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("VolumeInUse"), std::string::npos) << refused.error();
    EXPECT_EQ(count("SELECT COUNT(*) FROM cleanup_history"), 0);
}

// NaN and infinity are booked as 0, so the day's history total is 0 + 0 + 2.5 = 2.5.
TEST_F(Cleanup, ANonFiniteAmountIsBookedAsZero) {
    ASSERT_TRUE(db::record_cleanup(*pool, "r-1", "System", std::numeric_limits<double>::quiet_NaN()));
    ASSERT_TRUE(db::record_cleanup(*pool, "r-2", "System", std::numeric_limits<double>::infinity()));
    ASSERT_TRUE(db::record_cleanup(*pool, "r-3", "System", 2.5));
    const auto stats = db::get_stats(*pool).value();
    EXPECT_EQ(stats.cleanup_count, 3);
    EXPECT_DOUBLE_EQ(stats.history.back().second, 2.5);
    EXPECT_EQ(audit("CLEANUP")[0].details, "Deleted System (Saved $0)");
}

// Demo mode ignores both the stored data and the endpoint. Each call starts from the same demo
// baseline of 1611.75, 13 findings and 15 cleanups. One chosen id takes 40 off the total and three
// take 72.85 off, while the cleanup count grows by the number chosen. The history always has 30
// entries.
TEST_F(Cleanup, DemoModeAnswersDemoTotalsWithoutTouchingAnything) {
    store({{kVolume, "aws_local:dev"}});
    struct Case {
        std::vector<std::string> ids;
        double total;
        std::int64_t count;
        std::int64_t cleanups;
    };
    for (const Case& c : {Case{{}, 1611.75, 13, 15}, Case{{"vol-0abc123def456"}, 1571.75, 12, 16},
                          Case{{"vol-0abc123def456", "nat-gateway-0a1b2c3d", "vol-1"}, 1538.9, 11, 18}}) {
        std::vector<WastedResource> chosen;
        for (const auto& id : c.ids) chosen.push_back({id, "AWS", "us-east-1", "EBS Volume", "", 1.0, "DELETE"});
        auto done = cleanup::confirm_cleanup(db_path, chosen, true);
        ASSERT_TRUE(done) << done.error();
        EXPECT_DOUBLE_EQ(done->stats.total_savings, c.total);
        EXPECT_EQ(done->stats.wasted_resource_count, c.count);
        EXPECT_EQ(done->stats.cleanup_count, c.cleanups);
        EXPECT_EQ(done->stats.history.size(), 30u);
    }
    // Nothing was sent, and nothing was booked or removed.
    EXPECT_TRUE(aws.calls().empty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM cleanup_history"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM scanned_resources"), 1);
}

}  // namespace
}  // namespace ovt::scan::test
