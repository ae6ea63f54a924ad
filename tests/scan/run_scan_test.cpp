// The run around the stages: settings, rule sets, the outcome rules, demo
// mode, and the cluster and local GPU stages.
#include <gtest/gtest.h>

#include "fakes/tools/fake_tools.hpp"
#include "scan/thresholds.hpp"
#include "scan_fixture.hpp"
#include "store/rules.hpp"

namespace ovt::scan::test {
namespace {

using Names = std::vector<std::string>;

// Unreadable values fall back per field to {2.0, 5.0, 7} and a 10 second timeout. "0", "-3" and
// "+20" are read, while " 3.0" with a leading space, the non-integer "3.5" and a timeout of "-1"
// are not. Provider policies are kept only when the text is a JSON object; its entries are stored
// even when their values are not strings.
TEST_F(ScanFixture, SettingsFallBackOnlyWhenUnreadable) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> stored;
        models::ScanPolicy policy;
        std::uint64_t api_timeout;
        std::size_t provider_policies;
    };
    const std::vector<Case> cases{
        {{}, {2.0, 5.0, 7}, 10, 0},
        {{{"policy_cpu_percent", "abc"}, {"policy_net_mb", "0"}, {"policy_days", "-3"}, {"api_timeout", "+20"}},
         {2.0, 0.0, -3},
         20,
         0},
        {{{"policy_cpu_percent", " 3.0"}, {"policy_days", "3.5"}, {"api_timeout", "-1"}, {"provider_policies", "[1]"}},
         {2.0, 5.0, 7},
         10,
         0},
        {{{"policy_cpu_percent", "4.0"}, {"provider_policies", R"({"aws":{"cpu":3.5},"azure":{}})"}},
         {4.0, 5.0, 7},
         10,
         2},
        {{{"provider_policies", "{bad"}}, {2.0, 5.0, 7}, 10, 0},
    };
    for (const auto& c : cases) {
        // Every key is reset to an empty string first, so one case's values don't carry into the
        // next; an empty value reads as unreadable and falls back.
        for (const char* key : {"policy_cpu_percent", "policy_net_mb", "policy_days", "api_timeout", "provider_policies"})
            setting(key, "");
        for (const auto& [key, value] : c.stored) setting(key, value);
        const ScanSettings s = read_scan_settings(*pool);
        EXPECT_EQ(s.global_policy, c.policy);
        EXPECT_EQ(s.api_timeout_secs, c.api_timeout);
        EXPECT_EQ(s.provider_policies.size(), c.provider_policies);
    }
    // The "aws" override above: a number is not read, so the literal default applies, not the global 4.0.
    const ScanSettings s = read_scan_settings(*pool);
    EXPECT_EQ(resolve_provider_scan_policy(s.global_policy, s.provider_policies, "aws", std::nullopt).cpu_percent, 2.0);
}

// The fixture's account starts with 18 enabled rules and an estimate of 19. Disabling aws_rds_idle
// removes one rule but two steps, matching the step count used in the thresholds tests.
TEST_F(ScanFixture, AccountRuleSets) {
    const RuleSet all = load_account_enabled_rules(*pool, "aws_local:dev");
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(all->size(), 18u);
    EXPECT_TRUE(all->contains("aws_ebs_unattached"));
    EXPECT_EQ(estimate_rule_step_count("aws", all), 19u);

    ASSERT_TRUE(db::update_account_rule_config(*pool, "aws_local:dev", "aws_rds_idle", false, std::nullopt));
    const RuleSet without_rds = load_account_enabled_rules(*pool, "aws_local:dev");
    EXPECT_EQ(without_rds->size(), 17u);
    EXPECT_FALSE(without_rds->contains("aws_rds_idle"));
    EXPECT_EQ(estimate_rule_step_count("aws", without_rds), 17u);

    // An id that names no stored account: every rule is on.
    EXPECT_EQ(load_account_enabled_rules(*pool, "no-such-account"), std::nullopt);
}

// An empty request fails before any stage runs. It leaves one SCAN audit row with zero counts, an
// abort and a start log line, and no progress events. The start line still estimates two steps.
TEST_F(ScanFixture, NothingToScanIsRefusedWithItsAuditRow) {
    auto found = scan({});
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error(),
              "No active checks were executed for the selected accounts. Please enable rules and verify account "
              "configuration.");
    const auto scans = audit("SCAN");
    ASSERT_EQ(scans.size(), 1u);
    EXPECT_EQ(scans[0].details, "Scan failed before execution. attempted=0 succeeded=0 failed=0 accounts=[none]");
    EXPECT_EQ(log_lines("scan aborted: "), Names{"scan aborted: attempted=0 accounts=[none]"});
    EXPECT_EQ(log_lines("scan started: "),
              Names{"scan started: accounts_total=0 aws_local=0 cloud_profiles=0 estimated_steps=2 timeout_secs=10"});
    EXPECT_TRUE(events.progress().empty());
}

// Demo findings replace the stored current results, but the run writes no history row, no SCAN or
// TELEMETRY audit rows and no progress events.
TEST_F(ScanFixture, DemoModeReplacesTheCurrentFindingsOnly) {
    const models::WastedResource demo{"demo-1", "AWS", "us-east-1", "EBS Volume", "demo", 9.5, "DELETE"};
    ScanRequest request;
    request.demo_mode = true;
    auto generated = scan(request);  // the generated demo data unless another source is set
    ASSERT_TRUE(generated.has_value()) << generated.error();
    EXPECT_FALSE(generated->empty());
    // Overrides the generated demo data with a fixed source, so the result can be compared
    // exactly.
    set_demo_findings([&] { return std::vector{demo}; });
    auto found = scan(request);
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_EQ(*found, std::vector{demo});
    EXPECT_EQ(*db::get_scan_results(*pool), std::vector{demo});
    EXPECT_TRUE(db::get_scan_history(*pool)->empty());
    EXPECT_TRUE(audit("SCAN").empty());
    EXPECT_TRUE(audit("TELEMETRY").empty());
    EXPECT_TRUE(events.progress().empty());

    // A store path inside a directory that does not exist makes even a demo run fail.
    auto unreachable = run_scan({dir / "missing" / "ovt_pro.db", nullptr}, request);
    EXPECT_FALSE(unreachable.has_value());
}

// Puts fake nvidia-smi and rocm-smi tools on PATH. They answer from files in the directory named
// by OVT_FAKE_GPU_DIR: "<tool>.out" for output and "<tool>.exit" for an exit code, as these tests
// use them.
class LocalStages : public ScanFixture {
protected:
    void SetUp() override {
        ScanFixture::SetUp();
        // One CSV line, so the probe reports a single device.
        testing::write_file(replies / "nvidia-smi.out", "0, NVIDIA A100-SXM4-80GB, 1, 200, 81920, 60.00, 40\n");
    }
    testing::TempDir replies;
    testing::FakeToolPath tools{std::vector<std::string>{"nvidia-smi", "rocm-smi"}};
    // Declared after replies because it reads replies.path() when built; members are initialised
    // in declaration order.
    testing::ScopedEnv gpu_dir{"OVT_FAKE_GPU_DIR", replies.path().string()};
};

// The cluster stage fails to read its kubeconfig, but the run still succeeds because the GPU stage
// produces findings, all of them attributed to the local AI runtime.
TEST_F(LocalStages, FailedClusterStageAndSucceededGpuStage) {
    ScanRequest request;
    request.include_kubernetes = true;
    request.kube_context = "";
    // The "~" is expanded against the fixture's home directory, as the stored meta shows below.
    request.kubeconfig_path = "~/clusters/kubeconfig";
    request.include_ai_runtime = true;
    auto found = scan(request);
    ASSERT_TRUE(found.has_value()) << found.error();
    ASSERT_FALSE(found->empty());
    for (const auto& f : *found) EXPECT_EQ(f.provider, "ai-runtime");

    EXPECT_EQ(events.messages(), (Names{"Kubernetes: Scanning cluster context ''...",
                                        "Kubernetes: Native scan failed. Continuing cloud scans...",
                                        "AI Runtime: Probing local GPU devices...",
                                        "Scan complete. Preparing results..."}));
    // The row keeps the first 240 characters of the meta object, members in key order.
    const auto stage = audit("TELEMETRY");
    ASSERT_FALSE(stage.empty());
    EXPECT_EQ(stage[0].target, "app_scan_error");
    // The account member holds the request's empty context as "".
    EXPECT_TRUE(stage[0].details->starts_with(R"({"account":"","api":"kubectl:get","error":"failed to read kubeconfig)"))
        << *stage[0].details;

    const auto row = db::get_scan_history(*pool)->front();
    const auto meta = nlohmann::json::parse(*row.scan_meta);
    EXPECT_EQ(meta["kubernetes"]["context"], "");
    EXPECT_EQ(meta["kubernetes"]["included"], true);
    EXPECT_EQ(meta["kubernetes"]["kubeconfig_path"], (home.path() / "clusters" / "kubeconfig").string());
    EXPECT_EQ(meta["ai_runtime"]["included"], true);
    // Stage accounts are listed cluster first, then GPU, each once.
    EXPECT_EQ(meta["scanned_accounts"], nlohmann::json::parse(R"j(["kubernetes:local","ai-runtime:local"])j"));
    // One check per stage: two attempted, with only the cluster stage failing.
    EXPECT_EQ(meta["scan_checks_attempted"], 2);
    EXPECT_EQ(meta["scan_checks_failed"], 1);
    // The one failure is the cluster's pre-check entry; nothing is left over for "unknown".
    std::uint64_t bucketed = 0;
    for (const auto& [key, n] : meta["scan_error_buckets"].items()) {
        EXPECT_NE(key, "unknown");
        bucketed += n.get<std::uint64_t>();
    }
    EXPECT_EQ(bucketed, 1u);
    // Only the GPU stage produced findings, so every attribution names its account.
    for (const auto& [key, value] : meta["resource_attribution"].items())
        EXPECT_EQ(value, nlohmann::json::parse(R"j({"account_id":"ai-runtime:local","account_name":"AI Runtime (local)"})j"));
    EXPECT_EQ(log_lines("ai runtime scan completed: probe=nvidia-smi devices=1 findings=").size(), 1u);
}

// With no stage producing data, the run returns an error. It states the attempted and failed
// counts and lists each stage's pre-check failure in stage order, joined by " | ".
TEST_F(LocalStages, BothStagesFailing) {
    // Removing the canned output and giving both tools exit code 9 makes the GPU probe fail with
    // either tool.
    std::filesystem::remove(replies / "nvidia-smi.out");
    testing::write_file(replies / "nvidia-smi.exit", "9");
    testing::write_file(replies / "rocm-smi.exit", "9");
    ScanRequest request;
    request.include_kubernetes = true;
    request.include_ai_runtime = true;
    auto found = scan(request);
    ASSERT_FALSE(found.has_value());
    const std::string prefix =
        "No cloud data was collected due to connectivity or account configuration issues. Please verify "
        "credentials/network and try again. Attempted checks: 2, failed checks: 2. Credential validation failures: "
        "Kubernetes (local kubeconfig): ";
    EXPECT_TRUE(found.error().starts_with(prefix)) << found.error();
    EXPECT_NE(found.error().find(" | AI Runtime (local GPU): "), std::string::npos) << found.error();
    // An unset context is shown without quotes, and no "Scan complete" message is sent when the
    // run fails.
    EXPECT_EQ(events.messages(), (Names{"Kubernetes: Scanning cluster context...",
                                        "Kubernetes: Native scan failed. Continuing cloud scans...",
                                        "AI Runtime: Probing local GPU devices..."}));
    const auto stage = audit("TELEMETRY");
    ASSERT_EQ(stage.size(), 2u);
    // With no context given, the cluster row's account is "auto"; the GPU row uses "local".
    EXPECT_TRUE(stage[0].details->starts_with(R"({"account":"auto","api":"kubectl:get","error":)"));
    EXPECT_TRUE(stage[1].details->starts_with(R"({"account":"local","api":"nvidia-smi","error":"GPU probe failed)"))
        << *stage[1].details;
    EXPECT_TRUE(audit("SCAN").at(0).details->ends_with(" accounts=[Kubernetes (active context), AI Runtime (local GPU)]"));
}

}  // namespace
}  // namespace ovt::scan::test
