/*
 * Tests the guard that points the process environment at one AWS identity and restores every AWS
 * variable when it is destroyed. apply_aws_env_with_guard takes a profile, key id, secret, region
 * and an optional session token. saved() exposes the values found beforehand, with index 0 holding
 * AWS_PROFILE, 1 the access key id and 5 AWS_REGION. Only one guard can be alive at a time: a
 * second caller blocks until the first is dropped, even when it is dropped on another thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "aws/env_guard.hpp"
#include "home_fixture.hpp"

namespace ovt {
namespace {

class AwsEnvGuardTest : public aws::test::FreshHome {
protected:
    void SetUp() override {
        FreshHome::SetUp();
        // Clearing the whole list makes the guard's saved values predictable, and unset_env
        // records them for TearDown.
        for (auto v : kAwsEnvVariables) unset_env(std::string(v));
    }
    static std::optional<std::string> get(std::string_view n) { return platform::env::get(n); }
};

TEST_F(AwsEnvGuardTest, SetsTheIdentityAndRestoresEverything) {
    set_env("AWS_ACCESS_KEY_ID", "AKIAOUTER");
    set_env("AWS_SECRET_ACCESS_KEY", "outer-secret");
    set_env("AWS_SESSION_TOKEN", "outer-token");
    set_env("AWS_SECURITY_TOKEN", "outer-legacy-token");
    set_env("AWS_DEFAULT_REGION", "sa-east-1");
    {
        // Setting a profile removes any outside key, secret and both token variables. The region
        // goes into both AWS_REGION and AWS_DEFAULT_REGION.
        auto guard = apply_aws_env_with_guard(std::string("dev"), std::nullopt, std::nullopt, std::string("eu-west-1"));
        EXPECT_EQ(get("AWS_PROFILE"), "dev");
        EXPECT_FALSE(get("AWS_ACCESS_KEY_ID"));
        EXPECT_FALSE(get("AWS_SECRET_ACCESS_KEY"));
        EXPECT_FALSE(get("AWS_SESSION_TOKEN"));
        EXPECT_FALSE(get("AWS_SECURITY_TOKEN"));
        EXPECT_EQ(get("AWS_REGION"), "eu-west-1");
        EXPECT_EQ(get("AWS_DEFAULT_REGION"), "eu-west-1");
        EXPECT_EQ(guard.saved().values[1], "AKIAOUTER");
        EXPECT_FALSE(guard.saved().values[0]);
        // Changes made while the guard lives are undone too.
        platform::env::set("AWS_PROFILE", "changed");
        platform::env::set("AWS_SESSION_TOKEN", "inner");
    }
    // AWS_PROFILE and AWS_REGION were unset before the guard, so restoring them means removing
    // them again.
    EXPECT_FALSE(get("AWS_PROFILE"));
    EXPECT_EQ(get("AWS_ACCESS_KEY_ID"), "AKIAOUTER");
    EXPECT_EQ(get("AWS_SESSION_TOKEN"), "outer-token");
    EXPECT_EQ(get("AWS_SECURITY_TOKEN"), "outer-legacy-token");
    EXPECT_FALSE(get("AWS_REGION"));
    EXPECT_EQ(get("AWS_DEFAULT_REGION"), "sa-east-1");
}

TEST_F(AwsEnvGuardTest, KeysWithoutProfileOrRegion) {
    // With no region given, both region variables stay unset.
    auto guard = apply_aws_env_with_guard(std::nullopt, std::string("AKIA"), std::string("s"), std::nullopt);
    EXPECT_FALSE(get("AWS_PROFILE"));
    EXPECT_EQ(get("AWS_ACCESS_KEY_ID"), "AKIA");
    EXPECT_EQ(get("AWS_SECRET_ACCESS_KEY"), "s");
    EXPECT_FALSE(get("AWS_REGION"));
    EXPECT_FALSE(get("AWS_DEFAULT_REGION"));
}

TEST_F(AwsEnvGuardTest, AnExplicitSessionTokenIsKept) {
    auto guard = apply_aws_env_with_guard(std::nullopt, std::string("ASIA"), std::string("s"), std::string("us-east-1"),
                                          std::string("temp-token"));
    EXPECT_EQ(get("AWS_SESSION_TOKEN"), "temp-token");
    // The legacy AWS_SECURITY_TOKEN is not filled in from the explicit token.
    EXPECT_FALSE(get("AWS_SECURITY_TOKEN"));
}

TEST_F(AwsEnvGuardTest, SecondCallerWaitsAndSeesTheOriginalValues) {
    set_env("AWS_REGION", "original");
    // The guard is held in an optional so that reset() can drop it partway through the test.
    std::optional<AwsEnvGuard> first(apply_aws_env_with_guard(std::string("first"), std::nullopt, std::nullopt, std::string("r1")));
    std::atomic<bool> entered{false};
    auto second = std::async(std::launch::async, [&] {
        auto g = apply_aws_env_with_guard(std::string("second"), std::nullopt, std::nullopt, std::string("r2"));
        entered = true;
        return g.saved().values[5];  // AWS_REGION before the second guard
    });
    // After 100 ms the second guard is still blocked, so its lambda has not yet set entered.
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_FALSE(entered);
    EXPECT_EQ(get("AWS_PROFILE"), "first");
    first.reset();
    ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The second guard saved the region as the first guard restored it, not the first guard's r1.
    EXPECT_EQ(second.get(), "original");
    // The second guard is destroyed at the end of its lambda, and after that nothing of either
    // guard remains.
    EXPECT_EQ(get("AWS_REGION"), "original");
    EXPECT_FALSE(get("AWS_PROFILE"));
}

TEST_F(AwsEnvGuardTest, AGuardMayBeDroppedOnAnotherThread) {
    auto guard = apply_aws_env_with_guard(std::string("moved"), std::nullopt, std::nullopt, std::string("r"));
    // Destroying the moved guard on another thread must both restore the variables and release the
    // lock. The next acquisition succeeding within ten seconds shows both happened.
    std::thread([g = std::move(guard)]() mutable { (void)g; }).join();
    EXPECT_FALSE(get("AWS_PROFILE"));
    auto next = std::async(std::launch::async, [] {
        auto g = apply_aws_env_with_guard(std::string("next"), std::nullopt, std::nullopt, std::nullopt);
        return platform::env::get("AWS_PROFILE");
    });
    ASSERT_EQ(next.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(next.get(), "next");
}

}  // namespace
}  // namespace ovt
