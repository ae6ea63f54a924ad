/*
 * Test base that points every AWS client at an in-process fake endpoint and builds scanners
 * against it. SetUp registers the one key the fake accepts and shortens retries. TearDown restores
 * both and fails the test if the fake turned any request away, so every test also checks signing.
 */
#pragma once

#include <gtest/gtest.h>

#include "aws/scanner.hpp"
#include "fakes/aws_fake.hpp"
#include "net/retry.hpp"
#include "platform/env.hpp"

namespace ovt::aws::test {

// A scanner whose five clients talk to a loopback fake AWS endpoint.
class FakeAccount : public ::testing::Test {
protected:
    void SetUp() override {
        platform::env::set("AWS_ENDPOINT_URL", fake.base_url());
        fake.add_key("AKIDTEST", "secret-test");
        // Short retry delays keep throttling tests fast. TearDown puts back the default policy so
        // other suites never see this one.
        net::set_default_retry_policy({3, std::chrono::milliseconds(1), std::chrono::milliseconds(5)});
    }
    void TearDown() override {
        net::set_default_retry_policy({});
        platform::env::unset("AWS_ENDPOINT_URL");
        // Every request the fake saw was signed with a key it knows, and signed right.
        EXPECT_EQ(fake.rejected(), std::vector<std::string>{});
    }

    static SdkConfig config(std::string region = "us-east-1") {
        SdkConfig c;
        c.region = std::move(region);
        c.credentials = Credentials{"AKIDTEST", "secret-test", "", std::nullopt};
        c.http = std::make_shared<net::HttpClient>();
        return c;
    }

    // The defaults 2.0, 5.0 and 7 are the cpu, net and day thresholds a test gets unless it passes
    // its own. The scanner is always built for us-east-1.
    Scanner scanner(double cpu = 2.0, double net = 5.0, std::int64_t days = 7,
                    std::vector<models::Policy> policies = {}) const {
        return make_scanner(config(), "us-east-1", std::move(policies), cpu, net, days);
    }

    void instances(const std::vector<fakes::FakeInstance>& list) {
        fake.set_reply("ec2", "DescribeInstances", fakes::FakeAws::reservation_set({list}));
    }

    static std::vector<std::string> ids(const Findings& f) {
        std::vector<std::string> out;
        for (const auto& r : f) out.push_back(r.id);
        return out;
    }

    fakes::FakeAws fake;
};

}  // namespace ovt::aws::test
