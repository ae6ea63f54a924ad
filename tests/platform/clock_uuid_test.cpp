/*
 * Tests the swappable process clock and UUID generation. ScopedFakeClock installs a fake clock for
 * one block, and the system clock is back once the block ends. set_clock with nullptr restores the
 * system clock directly.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "platform/clock.hpp"
#include "platform/uuid.hpp"

namespace ovt::platform {
namespace {

TEST(Clock, FakeClockReplacesTheProcessClockForOneScope) {
    const std::int64_t before = now_unix();
    {
        ScopedFakeClock fake(1'000);
        EXPECT_EQ(now_unix(), 1'000);
        EXPECT_EQ(now_millis(), 1'000'000);
        // 1,000,000 ms plus 1,999 ms is 1,001,999 ms, which floors to 1,001 seconds.
        fake->advance_millis(1'999);
        EXPECT_EQ(now_unix(), 1'001) << "seconds round down";
        // -1 ms floors to -1 second, not to 0.
        fake->set_millis(-1);
        EXPECT_EQ(now_unix(), -1) << "rounds down before 1970 too";
        // -1 ms minus 5,000 ms gives -5,001 ms.
        fake->advance_seconds(-5);
        EXPECT_EQ(now_millis(), -5'001);
    }
    EXPECT_GE(now_unix(), before);
    EXPECT_GT(now_unix(), 1'600'000'000) << "the system clock is back";
}

TEST(Clock, NullRestoresTheSystemClock) {
    set_clock(std::make_shared<FakeClock>(5));
    EXPECT_EQ(now_unix(), 5);
    set_clock(nullptr);
    EXPECT_GT(now_unix(), 1'600'000'000);
}

TEST(Uuid, VersionFourLowerCaseHyphenatedAndDistinct) {
    // The version digit must be 4 and the variant digit one of 8, 9, a or b. All 1000 draws must
    // also differ.
    const std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string id = new_uuid_v4();
        ASSERT_TRUE(std::regex_match(id, shape)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace ovt::platform
