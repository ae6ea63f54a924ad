/*
 * EdgeFakeTest gives each test a FakeHttpServer. Before each test it swaps the process-wide retry
 * policy for a fast one and points the named endpoint at the fake, and it restores both
 * afterwards. RecordingAccount stands in for a stored account during a provider's scan sequence:
 * its profile, policies and proxy settings are fixed, and every enabled check's work runs at once,
 * with its rule id, progress text and outcome appended to ran.
 */
#pragma once

// A loopback fake behind one provider's endpoint, a short retry policy, and a
// stored account that records what a provider's check sequence did.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fakes/http_server.hpp"
#include "net/endpoints.hpp"
#include "net/retry.hpp"
#include "providers/registry.hpp"

namespace ovt::providers::testing {

class EdgeFakeTest : public ::testing::Test {
protected:
    // endpoint is the registry name whose URL is redirected to the fake.
    explicit EdgeFakeTest(std::string endpoint) : endpoint_(std::move(endpoint)) {}
    void SetUp() override {
        // The current policy is saved first so that TearDown puts back exactly what other tests
        // expect.
        saved_ = net::default_retry_policy();
        // A short policy keeps tests quick when they retry against error statuses or a stopped
        // server.
        net::set_default_retry_policy({3, std::chrono::milliseconds(1), std::chrono::milliseconds(5)});
        // The fake member is already listening by now, so its base URL can be installed.
        net::endpoints::set_override(endpoint_, fake.base_url());
    }
    void TearDown() override {
        // This clears every endpoint override, not only the one this fixture set.
        net::endpoints::clear_overrides();
        net::set_default_retry_policy(saved_);
    }

    fakes::FakeHttpServer fake;

private:
    std::string endpoint_;
    net::RetryPolicy saved_;
};

// Runs each check whose rule is on and keeps its outcome by rule id.
class RecordingAccount : public scan::StoredAccountScan {
public:
    // Leaving out rules (std::nullopt) enables every rule. The credentials become the profile's
    // credentials.
    explicit RecordingAccount(std::string credentials, RuleSet rules = std::nullopt) : rules_(std::move(rules)) {
        profile_.provider = "test";
        profile_.name = "acct";
        profile_.credentials = std::move(credentials);
    }

    struct Ran {
        std::string rule;
        std::string progress;
        CheckOutcome outcome;
    };
    // Checks are appended in call order, so indexes match the order in which the provider scan ran
    // them.
    std::vector<Ran> ran;

    const db::CloudProfile& account() const override { return profile_; }
    const models::ScanPolicy& thresholds() const override { return policy_; }
    const RuleSet& rules() const override { return rules_; }
    const std::string& proxy_mode() const override { return mode_; }
    const std::string& proxy_url() const override { return url_; }
    const std::vector<models::Policy>& active_policies() const override { return policies_; }
    // No rule set means every rule is enabled. Otherwise only the listed ids are enabled.
    bool enabled(std::string_view rule_id) const override { return !rules_ || rules_->contains(rule_id); }
    void check(std::string_view rule_id, std::string_view progress_text,
               const std::function<CheckOutcome()>& work) override {
        // work runs synchronously and only for enabled rules, so a disabled rule leaves no entry
        // and no request.
        if (enabled(rule_id)) ran.push_back({std::string(rule_id), std::string(progress_text), work()});
    }
    void labelled_check(std::string_view rule_id, std::string_view progress_text, std::string_view,
                        std::string_view, const std::function<CheckOutcome()>& work) override {
        // The two label arguments are dropped, and labelled checks are recorded like plain ones.
        check(rule_id, progress_text, work);
    }
    void announce(std::string_view) override {}
    CheckCounters& counters() override { return counters_; }
    std::vector<models::WastedResource>& findings() override { return findings_; }
    // Failures are not stored here and show only through each entry's outcome.
    void record_failure(std::string_view, std::string_view, std::string_view) override {}

private:
    db::CloudProfile profile_;
    models::ScanPolicy policy_;
    RuleSet rules_;
    std::string mode_ = "none", url_;
    std::vector<models::Policy> policies_;
    CheckCounters counters_;
    std::vector<models::WastedResource> findings_;
};

}  // namespace ovt::providers::testing
