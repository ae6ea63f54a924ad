#include <gtest/gtest.h>

#include <atomic>

#include "aws/client.hpp"
#include "aws/scanner.hpp"
#include "scanner_fixture.hpp"

namespace ovt::aws::test {
namespace {

using ClientCancel = FakeAccount;

// A caller that stopped waiting must not keep a call (and the guards around it) alive.
TEST_F(ClientCancel, CanceledContextEndsCallsWithoutAnswer) {
    fake.set_reply("ec2", "DescribeRegions", "<regionInfo/>");
    std::atomic<bool> cancel{false};
    const QueryClient ec2(make_context(config(), &cancel), services::ec2, "us-east-1");
    ASSERT_TRUE(describe_regions(ec2).has_value());

    cancel = true;
    const auto canceled = describe_regions(ec2);
    ASSERT_FALSE(canceled.has_value());
    EXPECT_NE(canceled.error().detail().find("canceled"), std::string::npos) << canceled.error().detail();
}

}  // namespace
}  // namespace ovt::aws::test
