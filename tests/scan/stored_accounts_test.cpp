// The stored-account loop: credential validation with its time limit, the
// proxy route, the provider seam and the check step's accounting.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <stdexcept>

#include <SQLiteCpp/Database.h>
#include <fmt/format.h>

#include "fakes/aws_fake.hpp"
#include "model/provider_labels.hpp"
#include "platform/env.hpp"
#include "scan/attribution.hpp"
#include "scan_fixture.hpp"
#include "store/accounts.hpp"
#include "store/rules.hpp"

namespace ovt::scan::test {
namespace {

using Names = std::vector<std::string>;
using models::WastedResource;

// Builds a Civo finding in lon1 with the given id and fixed other fields; tests compare whole
// vectors of these, so every field must match.
WastedResource civo_finding(std::string id) {
    return {std::move(id), "Civo", "lon1", "Instance", "Stopped", 5.0, "DELETE"};
}

class StoredAccounts : public ScanFixture {
protected:
    // The civo scanner is unregistered before the base TearDown so the next test starts without
    // this test's scanner.
    void TearDown() override {
        register_provider_scan("civo", nullptr);
        ScanFixture::TearDown();
    }

    // Returns the new account id, or an empty string after recording a non-fatal failure when
    // saving fails; timeout, policy and proxy are passed on only when given.
    std::string add_account(std::string provider, std::string name, std::string credentials = "{\"token\":\"t-123456\"}",
                            std::optional<std::int64_t> timeout = std::nullopt,
                            std::optional<std::string> policy = std::nullopt,
                            std::optional<std::string> proxy = std::nullopt) {
        auto id = db::save_cloud_profile(*pool, provider, name, credentials, timeout, policy, proxy);
        EXPECT_TRUE(id.has_value());
        return id.value_or("");
    }

    // Every test answers with the given outcome and remembers what it was asked.
    void tester_answers(Result<std::string> outcome) {
        // The outcome is captured by copy, so every validation gets the same answer; the lock
        // guards tested against calls from other threads.
        set_connection_tester([this, outcome](const ConnectionTestArgs& args, std::stop_token) {
            std::lock_guard lock(mutex);
            tested.push_back(args);
            return outcome;
        });
    }

    std::mutex mutex;
    std::vector<ConnectionTestArgs> tested;
};

TEST_F(StoredAccounts, ChecksRunThroughTheProviderSeamWithTheirAccounting) {
    // The account's own policy; the scanner below reads it back as thresholds {10.0, 5.0, 3}.
    const std::string own_policy = R"({"cpu_percent":10.0,"network_mb":5.0,"lookback_days":3})";
    const std::string id = add_account("civo", "lab", "{\"token\":\"t-123456\"}", std::nullopt, own_policy, "__direct__");
    // Switches civo_ip_unused off for this account only, so its check body must not run and it
    // counts neither as a step nor as an attempt.
    ASSERT_TRUE(db::update_account_rule_config(*pool, id, "civo_ip_unused", false, std::nullopt));
    // h-1 is marked handled so that it is dropped from the returned findings while its attribution
    // is still written.
    ASSERT_TRUE(db::mark_resource_handled(*pool, "h-1", "Civo", std::nullopt));
    tester_answers(std::string("Civo Connection Successful!"));
    auto reported = std::make_shared<std::vector<std::pair<std::string, nlohmann::json>>>();
    auto reported_mutex = std::make_shared<std::mutex>();
    // With a reporter installed, telemetry events go to it and no TELEMETRY audit rows are
    // written, as the last check of this test shows. The shared pointers keep the list and its
    // lock alive inside the hook even if it runs late.
    set_telemetry_reporter([reported, reported_mutex](const db::Pool&, std::string_view event, nlohmann::json meta) {
        std::lock_guard lock(*reported_mutex);
        reported->emplace_back(event, std::move(meta));
    });

    std::optional<models::ScanPolicy> thresholds;
    std::optional<std::string> no_proxy_during_checks;
    // The scanner captures locals by reference, which holds because it runs inside scan() below.
    register_provider_scan("civo", [&](StoredAccountScan& account) {
        thresholds = account.thresholds();
        no_proxy_during_checks = platform::env::get("NO_PROXY");
        account.check("civo_instance_idle", "Civo {}: Scanning Instances...",
                      [] { return CheckOutcome(std::vector{civo_finding("i-1"), civo_finding("h-1")}); });
        // A check that throws counts as failed.
        account.check("civo_volume_orphan", "Civo {}: Scanning Volumes...",
                      []() -> CheckOutcome { throw std::runtime_error("volume listing\n    broke"); });
        account.check("civo_ip_unused", "Civo {}: Scanning IPs...", [] {
            ADD_FAILURE() << "a rule that is off must not run";
            return CheckOutcome(std::vector<WastedResource>{});
        });
        // A labelled check carries a res_type and an API name, which end up in the classified log
        // line and in the telemetry event.
        account.labelled_check("civo_snapshot_old", "Civo {}: Scanning Snapshots...", "snapshot_old",
                               "civo:ListSnapshots", [] { return CheckOutcome(fail("connection refused")); });
    });

    auto found = scan({});
    ASSERT_TRUE(found.has_value()) << found.error();
    // Only i-1 survives: h-1 was handled, the volume and snapshot checks failed, and the IP check
    // was off.
    EXPECT_EQ(*found, std::vector{civo_finding("i-1")});
    EXPECT_EQ(thresholds, (models::ScanPolicy{10.0, 5.0, 3}));
    EXPECT_EQ(no_proxy_during_checks, "*");         // "__direct__" routes the checks without a proxy
    EXPECT_EQ(platform::env::get("NO_PROXY"), std::nullopt);  // and the route is released afterwards

    ASSERT_EQ(tested.size(), 1u);
    EXPECT_EQ(tested[0].provider, "civo");
    EXPECT_EQ(tested[0].credentials, "{\"token\":\"t-123456\"}");
    EXPECT_EQ(tested[0].region, std::nullopt);
    EXPECT_EQ(tested[0].proxy_choice, "__direct__");

    // The civo catalogue has 4 rules, one of them off: 3 + 2 steps.
    EXPECT_EQ(events.progress(), (std::vector<Progress>{{1, 5, "Scanning civo account 'lab'..."},
                                                        {2, 5, "Civo lab: Validating credentials..."},
                                                        {3, 5, "Civo lab: Scanning Instances..."},
                                                        {4, 5, "Civo lab: Scanning Volumes..."},
                                                        {5, 6, "Civo lab: Scanning Snapshots..."},
                                                        {5, 5, "Scan complete. Preparing results..."}}));

    const auto row = db::get_scan_history(*pool)->front();
    const auto meta = nlohmann::json::parse(*row.scan_meta);
    // Worked count: attempted 4 = validation + instances + volumes + snapshots. Succeeded 2 =
    // validation + instances. Failed 2 = the throwing volume check and the snapshot failure, both
    // in the "unknown" bucket.
    EXPECT_EQ(meta["scan_checks_attempted"], 4);
    EXPECT_EQ(meta["scan_checks_succeeded"], 2);
    EXPECT_EQ(meta["scan_checks_failed"], 2);
    EXPECT_EQ(meta["scan_error_buckets"], nlohmann::json::parse(R"({"unknown":2})"));
    EXPECT_EQ(meta["scanned_accounts"], nlohmann::json::array({id}));  // account keys, not labels
    // The handled finding is dropped from the result but keeps its attribution.
    const auto attribution = extract_scan_meta_attribution(row.scan_meta);
    EXPECT_EQ(attribution.at("Civo|lon1|Instance|h-1|DELETE"), (ScanFindingAttribution{id, "Civo (lab)"}));
    // Two entries: i-1 and the handled h-1.
    EXPECT_EQ(attribution.size(), 2u);

    // The plain failure leaves a log line, the labelled one a classified line and a telemetry row.
    EXPECT_EQ(log_lines("scan check failed: "), Names{"scan check failed: volume listing broke"});
    const auto failed = log_lines("scan rule failed: ");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_TRUE(failed[0].starts_with(
        "scan rule failed: provider=civo account=lab res_type=snapshot_old api=civo:ListSnapshots stage="))
        << failed[0];
    EXPECT_NE(failed[0].find(" proxy_mode=none proxy=- detail=\""), std::string::npos);
    EXPECT_TRUE(failed[0].ends_with("\" raw=\"connection refused\"")) << failed[0];
    // The error telemetry is sent from a background task, so the test waits for it before reading
    // the reported list.
    ASSERT_TRUE(wait_background_idle(std::chrono::seconds(10)));
    std::lock_guard lock(*reported_mutex);
    // The failure's task may write after the completion events.
    Names reported_events;
    nlohmann::json meta_sent;
    for (const auto& [event, sent] : *reported) {
        reported_events.push_back(event);
        if (event == "app_scan_error") meta_sent = sent;
    }
    // Sorted because the order of the three events is not fixed.
    std::sort(reported_events.begin(), reported_events.end());
    EXPECT_EQ(reported_events, (Names{"app_scan_complete", "app_scan_error", "app_scan_performance"}));
    EXPECT_EQ(meta_sent.size(), 11u);
    EXPECT_EQ(meta_sent["provider"], "civo");
    EXPECT_EQ(meta_sent["account"], "lab");
    EXPECT_EQ(meta_sent["res_type"], "snapshot_old");
    EXPECT_EQ(meta_sent["api"], "civo:ListSnapshots");
    EXPECT_EQ(meta_sent["proxy_mode"], "none");
    EXPECT_EQ(meta_sent["proxy_endpoint"], "-");
    EXPECT_EQ(meta_sent["raw_error"], "connection refused");
    EXPECT_TRUE(meta_sent["error"].get<std::string>().starts_with("Civo connection failed. Stage: "));
    // The stage and reason code in the log line are the same ones sent in the telemetry meta.
    EXPECT_NE(failed[0].find(" stage=" + meta_sent["stage"].get<std::string>() + " reason=" +
                             meta_sent["reason_code"].get<std::string>() + " "),
              std::string::npos);
    EXPECT_TRUE(audit("TELEMETRY").empty());  // the hook took every event
}

TEST_F(StoredAccounts, SevenFailedValidationsKeepSixEntries) {
    // Seven accounts that will all fail validation, so the provider scanner must never run.
    for (int i = 1; i <= 7; ++i) add_account("civo", fmt::format("acct{}", i));
    register_provider_scan("civo", [](StoredAccountScan&) { ADD_FAILURE() << "a failed validation scans nothing"; });
    // The newline and spaces in "bad\n   key" collapse, so each failure reads "bad key".
    tester_answers(fail("bad\n   key"));
    // The label is looked up so the expected text follows whatever provider_label returns for
    // civo.
    const std::string label = provider_label("civo");

    auto found = scan({});
    ASSERT_FALSE(found.has_value());
    // Seven failed validations count as 7 attempted and 7 failed checks. The message, though,
    // keeps six entries, three named ones and "+3 more", and leaves the seventh out of the text.
    EXPECT_EQ(found.error(),
              fmt::format("No cloud data was collected due to connectivity or account configuration issues. Please "
                          "verify credentials/network and try again. Attempted checks: 7, failed checks: 7. Credential "
                          "validation failures: {0} (acct1): bad key | {0} (acct2): bad key | {0} (acct3): bad key | +3 "
                          "more.",
                          label));
    EXPECT_EQ(tested.size(), 7u);
    // No reporter hook is set here, so telemetry is read from TELEMETRY audit rows. Every one of
    // the seven failures still gets a row, the last for acct7.
    const auto auth = telemetry("app_scan_auth_error");
    ASSERT_EQ(auth.size(), 7u);
    EXPECT_EQ(auth[6]["provider"], "civo");
    EXPECT_EQ(auth[6]["account"], "acct7");
    EXPECT_EQ(auth[6]["error"], "bad key");
    int skipped = 0;
    // A bool adds 1 for each message ending with the skip text.
    for (const auto& m : events.messages()) skipped += m.ends_with(": Credential validation failed. Skipping account.");
    EXPECT_EQ(skipped, 7);
}

// One account whose stored credentials cannot be opened among good ones: a
// failed check with a clear text, and the scan goes on with the others.
TEST_F(StoredAccounts, AnAccountWhoseSecretCannotBeOpenedIsAFailedCheckAndTheScanGoesOn) {
    const std::string good = add_account("civo", "good");
    const std::string bad = add_account("civo", "damaged");
    {
        // A separate connection overwrites the damaged account's stored credentials directly; the
        // block closes it before the scan opens the database.
        SQLite::Database raw(db_path.string(), SQLite::OPEN_READWRITE);
        raw.exec("UPDATE cloud_profiles SET credentials = 'enc:v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==' WHERE id = '" +
                 bad + "'");
    }
    tester_answers(std::string("Civo Connection Successful!"));
    register_provider_scan("civo", [](StoredAccountScan& account) {
        account.check("civo_instance_idle", "", [] { return CheckOutcome(std::vector{civo_finding("i-1")}); });
    });

    auto found = scan({});
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_EQ(found->size(), 1u);
    ASSERT_EQ(tested.size(), 1u) << "the damaged account is not tested with empty credentials";
    const auto meta = nlohmann::json::parse(*db::get_scan_history(*pool)->front().scan_meta);
    EXPECT_EQ(meta["scan_checks_failed"], 1);
    // Worked count: 3 attempts = good's validation + good's instance check + the damaged account's
    // failed check, and only the last failed.
    EXPECT_EQ(meta["scan_checks_attempted"], 3);
    const auto& messages = events.messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        provider_label("civo") + " damaged: Stored credentials cannot be opened. Skipping account."),
              messages.end());

    // Alone, it fails the scan with the reason rather than a clean result.
    ASSERT_TRUE(db::delete_cloud_profile(*pool, good));
    auto failed = scan({});
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().find("(damaged): Stored credentials cannot be opened: The stored secret cannot be opened: it "
                                  "was changed, or it was sealed with another key."),
              std::string::npos)
        << failed.error();
}

TEST_F(StoredAccounts, ValidationThatOutlivesItsLimitIsAbandoned) {
    // The stored time limit is 0, yet the error text and timing below show a 5 s limit applied.
    add_account("civo", "slow", "{\"token\":\"t-123456\"}", 0);
    register_provider_scan("civo", [](StoredAccountScan&) {});
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    // The tester blocks on a condition that is never true, so it returns only when a stop is
    // requested or after 60 s, and records which of the two happened.
    set_connection_tester([stopped](const ConnectionTestArgs&, std::stop_token stop) -> Result<std::string> {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        cv.wait_for(lock, stop, std::chrono::seconds(60), [] { return false; });
        *stopped = stop.stop_requested();
        return std::string("too late");
    });

    const auto began = std::chrono::steady_clock::now();
    auto found = scan({});
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_FALSE(found.has_value());
    EXPECT_NE(found.error().find("(slow): Credential validation timed out after 5s."), std::string::npos)
        << found.error();
    // At least the 5 s limit but well under the tester's 60 s, so the scan stopped waiting instead
    // of letting the tester finish.
    EXPECT_GE(took, std::chrono::seconds(5));
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_EQ(events.messages().back(), "Civo slow: Credential validation timed out. Skipping account.");
    EXPECT_EQ(telemetry("app_scan_auth_error").at(0)["error"], "Credential validation timed out after 5s");
    // The abandoned tester runs on after the scan returns; waiting for background work lets it see
    // the stop and set the flag.
    ASSERT_TRUE(wait_background_idle(std::chrono::seconds(10)));
    EXPECT_TRUE(stopped->load());
}

TEST_F(StoredAccounts, PassingValidationCountsAsASucceededCheck) {
    const std::string id = add_account("civo", "quiet");
    register_provider_scan("civo", [](StoredAccountScan&) {});
    tester_answers(std::string("Civo Connection Successful!"));
    ScanRequest request;
    // The same id listed twice; it is validated and scanned once.
    request.selected_accounts = Names{id, id};
    auto found = scan(request);
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_TRUE(found->empty());
    EXPECT_EQ(tested.size(), 1u);  // listed twice, scanned once
    const auto meta = nlohmann::json::parse(*db::get_scan_history(*pool)->front().scan_meta);
    // Worked count: 1 attempt, the passed validation, since this scanner runs no checks.
    EXPECT_EQ(meta["scan_checks_attempted"], 1);
    EXPECT_EQ(meta["scanned_accounts"], nlohmann::json::array({id}));
}

// An account the program cannot scan yet (a known provider without a
// scanner, or an id it does not know) is a failed check, never a clean one.
TEST_F(StoredAccounts, AccountsWithoutAScannerFailAndKeepThePreviousFindings) {
    const std::vector<WastedResource> previous{civo_finding("i-old")};
    // Results are saved before the scan so the test can show that a failed scan leaves them as
    // they were.
    ASSERT_TRUE(db::save_scan_results(*pool, previous));
    // No scanner is registered for azure in this test.
    add_account("azure", "prod");
    add_account("Civo", "upper");  // keys match byte for byte: unknown
    register_provider_scan("civo", [](StoredAccountScan&) { ADD_FAILURE() << "keys match exactly"; });
    tester_answers(std::string("passed"));

    auto found = scan({});
    ASSERT_FALSE(found.has_value());
    EXPECT_NE(found.error().find("Attempted checks: 2, failed checks: 2. Credential validation failures: Azure (prod): "
                                 "Scanning Azure accounts is not available in this version. | Civo (upper): Scanning "
                                 "Civo accounts is not available in this version."),
              std::string::npos)
        << found.error();
    EXPECT_TRUE(tested.empty());  // nothing to validate for
    // The failed scan kept the old results and wrote no history row; only a SCAN audit row records
    // the failure.
    EXPECT_EQ(*db::get_scan_results(*pool), previous);
    EXPECT_TRUE(db::get_scan_history(*pool)->empty());
    const auto rows = audit("SCAN");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].details->starts_with("Scan failed")) << *rows[0].details;
    EXPECT_EQ(events.messages().at(1), "Azure prod: Scanning Azure accounts is not available in this version.");

    // A passing validation is not enough: an account whose every check failed failed as a whole.
    const std::string broken = add_account("civo", "broken");
    register_provider_scan("civo", [](StoredAccountScan& account) {
        account.check("civo_instance_idle", "", [] { return CheckOutcome(fail("HTTP status server error (500)")); });
    });
    ScanRequest only_broken;
    only_broken.selected_accounts = Names{broken};
    // Only the broken account is selected.
    found = scan(only_broken);
    ASSERT_FALSE(found.has_value());
    // Worked count: 2 attempts = the passed validation + the failing instance check. The single
    // failure still fails the scan because it is every check the account ran.
    EXPECT_NE(found.error().find("Attempted checks: 2, failed checks: 1."), std::string::npos) << found.error();
    EXPECT_EQ(*db::get_scan_results(*pool), previous);
}

// A stored AWS account: validated by the program's own connection test in the
// region its credentials name, then scanned by the AWS checks.
TEST_F(StoredAccounts, StoredAwsAccountIsValidatedAndScanned) {
    fakes::FakeAws aws;
    aws.add_key("AKIDMAIN", "s3cr3t");
    // The endpoint variable sends the AWS calls to the fake for the scope of this test.
    testing::ScopedEnv endpoint("AWS_ENDPOINT_URL", aws.base_url());
    // One volume for DescribeVolumes, which becomes the vol-9 finding attributed below.
    aws.set_reply("ec2", "DescribeVolumes", fakes::FakeAws::volume_set({{"vol-9", 8, "gp3", {}}}));
    // ListBuckets answers 403 AccessDenied, so the S3 lifecycle check is the one failed check.
    aws.set_list_buckets_error(403, "AccessDenied");
    const std::string id =
        add_account("aws", "main", R"({"access_key_id":"AKIDMAIN","secret_access_key":"s3cr3t","region":"eu-west-2"})");

    auto found = scan({});
    ASSERT_TRUE(found.has_value()) << found.error();
    ASSERT_FALSE(found->empty());
    // Every finding carries the region named in the credentials.
    for (const auto& f : *found) EXPECT_EQ(f.region, "eu-west-2");
    const auto regions = aws.calls("ec2", "DescribeRegions");
    ASSERT_EQ(regions.size(), 1u);
    // DescribeRegions is called once, in eu-west-2.
    EXPECT_EQ(regions[0].region, "eu-west-2");

    const auto row = db::get_scan_history(*pool)->front();
    const auto meta = nlohmann::json::parse(*row.scan_meta);
    EXPECT_EQ(meta["scan_checks_attempted"], 20);  // the validation and the nineteen checks
    EXPECT_EQ(meta["scan_checks_failed"], 1);      // the S3 listing
    EXPECT_EQ(extract_scan_meta_attribution(row.scan_meta).at("AWS|eu-west-2|EBS Volume|vol-9|DELETE").account_name,
              "AWS (main)");
    EXPECT_EQ(log_lines("scan rule failed: provider=aws account=main res_type=s3_lifecycle "
                        "api=s3:ListBuckets+s3:GetBucketLifecycleConfiguration ")
                  .size(),
              1u);
    // Progress starts with the account line, then validation, then the first AWS check.
    EXPECT_EQ(events.messages().at(0), "Scanning aws account 'main'...");
    EXPECT_EQ(events.messages().at(1), "AWS main: Validating credentials...");
    EXPECT_EQ(events.messages().at(2), "AWS main: Analyzing Elastic IPs...");
}

}  // namespace
}  // namespace ovt::scan::test
