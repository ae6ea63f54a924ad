/*
 * Tests analyze_ai_devices and build_ai_recommendations. The first applies idle, stranded-memory
 * and power rules to each device snapshot and emits WastedResource findings whose text is fixed
 * and whose cost comes from a base price picked by markers in the device name. The second turns
 * those findings into recommendations whose savings are shares of the summed finding costs. Two
 * helpers build a device with id "0" and reduce findings to their ids, so rule outcomes compare as
 * lists. The first test traces one device through both steps.
 */
#include "gpu/findings.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace ovt::ai_runtime;
using ovt::models::WastedResource;

namespace {

// Device id is always "0" and temperature 50.0, so ids read "ai/0/..."; a test that needs several
// devices overwrites device_id afterwards.
AiDeviceSnapshot device(std::string name, double util, std::int64_t used, std::int64_t total, double power) {
    return {"0", std::move(name), util, used, total, power, 50.0};
}

// Keeps only the ids, in order, so a case checks which rules fired without comparing texts or
// costs.
std::vector<std::string> ids(const std::vector<WastedResource>& findings) {
    std::vector<std::string> out;
    for (const auto& f : findings) out.push_back(f.id);
    return out;
}

}  // namespace

TEST(AiFindings, AllThreeRulesWithExactTexts) {
    // The A100 base price is 1800, so idle costs 1800*0.35=630, stranded memory 1800*0.25=450 and
    // power 1800*0.18=324. 15000/16000 is 0.9375, printed as 94%.
    const std::vector<AiDeviceSnapshot> devices{device("NVIDIA A100-SXM4-80GB", 10, 15000, 16000, 250)};
    const auto findings = analyze_ai_devices(devices);
    const std::vector<WastedResource> expected{
        {"ai/0/idle", "ai-runtime", "local", "AI Idle GPU",
         "GPU '0' (NVIDIA A100-SXM4-80GB) utilization is 10.0%, below 20% threshold.", 630.0, "RIGHTSIZE"},
        {"ai/0/memory-stranded", "ai-runtime", "local", "AI Stranded GPU Memory",
         "GPU '0' (NVIDIA A100-SXM4-80GB) memory usage is 94% while compute utilization is only 10.0%.", 450.0,
         "RIGHTSIZE"},
        {"ai/0/power-inefficient", "ai-runtime", "local", "AI Power Inefficiency",
         "GPU '0' (NVIDIA A100-SXM4-80GB) draws 250.0W at only 10.0% utilization.", 324.0, "RIGHTSIZE"},
    };
    ASSERT_EQ(findings.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(findings[i].id, expected[i].id);
        EXPECT_EQ(findings[i].provider, expected[i].provider);
        EXPECT_EQ(findings[i].region, expected[i].region);
        EXPECT_EQ(findings[i].resource_type, expected[i].resource_type);
        EXPECT_EQ(findings[i].details, expected[i].details);
        EXPECT_NEAR(findings[i].estimated_monthly_cost, expected[i].estimated_monthly_cost, 1e-9);
        EXPECT_EQ(findings[i].action_type, expected[i].action_type);
    }

    // The findings sum to 1404. The idle recommendation takes 45% (631.8), rightsizing 35% (491.4)
    // and the guardrail 20% (280.8).
    const auto recs = build_ai_recommendations(devices, findings);
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0].id, "ai/reclaim-idle-gpu");
    EXPECT_NEAR(recs[0].expected_monthly_savings, 631.8, 1e-9);
    EXPECT_DOUBLE_EQ(recs[0].confidence, 0.82);
    EXPECT_EQ(recs[1].id, "ai/rightsize-inference");
    EXPECT_NEAR(recs[1].expected_monthly_savings, 491.4, 1e-9);
    EXPECT_EQ(recs[2].id, "ai/power-thermal-guardrail");
    EXPECT_NEAR(recs[2].expected_monthly_savings, 280.8, 1e-9);
    EXPECT_EQ(recs[2].title, "Add power/thermal guardrail for low-throughput jobs");
}

TEST(AiFindings, StrictThresholds) {
    struct Case {
        const char* label;
        AiDeviceSnapshot d;
        std::vector<std::string> ids;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The limits are strict: idle below 20%, stranded memory below 30% utilisation with a
    // used/total ratio above 0.75, and power above 220 W at low utilisation. A total of zero or
    // less skips the memory rule, and a NaN utilisation makes every comparison false.
    const Case cases[] = {
        {"utilisation 20 is not idle", device("gpu", 20, 0, 100, 0), {}},
        {"just below 20", device("gpu", 19.99, 0, 100, 0), {"ai/0/idle"}},
        {"30 with memory 0.9", device("gpu", 30, 90, 100, 0), {}},
        {"29 with memory 0.9", device("gpu", 29, 90, 100, 0), {"ai/0/memory-stranded"}},
        {"memory ratio 0.75 exactly", device("gpu", 25, 75, 100, 0), {}},
        {"power 220 exactly", device("gpu", 30, 0, 100, 220), {}},
        {"power 220.1", device("gpu", 34.9, 0, 100, 220.1), {"ai/0/power-inefficient"}},
        {"no total memory", device("gpu", 25, 500, 0, 0), {}},
        {"negative total memory", device("gpu", 25, 500, -1, 0), {}},
        {"used above total", device("gpu", 25, 500, 100, 0), {"ai/0/memory-stranded"}},
        {"unreadable utilisation reads 0", device("gpu", 0, 0, 0, 0), {"ai/0/idle"}},
        {"not-a-number fires nothing", device("gpu", nan, 99, 100, 300), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ids(analyze_ai_devices({c.d})), c.ids) << c.label;
    // Used memory above the total still counts, but the printed percentage tops out at 100 instead
    // of 500.
    EXPECT_NE(analyze_ai_devices({device("gpu", 25, 500, 100, 0)})[0].details.find("memory usage is 100%"),
              std::string::npos);
}

TEST(AiFindings, BaseCostByNameMarker) {
    struct Case {
        const char* name;
        double base;
    };
    // Markers are substrings, so "RTX A1000" prices as an A100 and "L40S" as an L4. An unknown or
    // empty name gets 600.
    const Case cases[] = {
        {"NVIDIA H100 80GB HBM3", 2500}, {"NVIDIA A100-SXM4-80GB", 1800}, {"NVIDIA RTX A1000", 1800},
        {"NVIDIA A10G", 900},            {"NVIDIA A30", 900},             {"Tesla T4", 320},
        {"NVIDIA L40S", 320},            {"NVIDIA L4", 320},              {"AMD GPU", 600},
        {"", 600},
    };
    for (const auto& c : cases) {
        // With utilisation 0, total 0 and power 0, only the idle rule can fire, so the cost is
        // exactly base*0.35.
        const auto findings = analyze_ai_devices({device(c.name, 0, 0, 0, 0)});
        ASSERT_EQ(findings.size(), 1u) << c.name;
        EXPECT_NEAR(findings[0].estimated_monthly_cost, c.base * 0.35, 1e-9) << c.name;
    }
}

TEST(AiFindings, DevicesInOrderEachWithItsRules) {
    AiDeviceSnapshot a = device("Tesla T4", 5, 0, 100, 0);
    a.device_id = "0";
    AiDeviceSnapshot b = device("Tesla T4", 25, 90, 100, 0);
    b.device_id = "1";
    // Findings follow device order, and each device gets only the rules its own readings trigger.
    EXPECT_EQ(ids(analyze_ai_devices({a, b})), (std::vector<std::string>{"ai/0/idle", "ai/1/memory-stranded"}));
    EXPECT_TRUE(analyze_ai_devices({}).empty());
}

TEST(AiRecommendations, WithoutDevicesOrFindings) {
    const WastedResource stray{"x", "ai-runtime", "local", "AI Idle GPU", "d", 100.0, "RIGHTSIZE"};
    // With no devices, the result is the single no-devices recommendation, whatever findings are
    // passed.
    const auto none = build_ai_recommendations({}, {stray});
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0], (AiRecommendation{"ai/no-devices", "No AI device detected",
                                         "No GPU telemetry was detected from local probe. Validate nvidia-smi "
                                         "availability.",
                                         0.0, 0.95}));

    // With devices but no findings, rightsizing and the guardrail still appear with 0 savings, and
    // there is no reclaim entry.
    const auto quiet = build_ai_recommendations({device("gpu", 90, 0, 100, 0)}, {});
    ASSERT_EQ(quiet.size(), 2u);
    EXPECT_EQ(quiet[0].id, "ai/rightsize-inference");
    EXPECT_EQ(quiet[0].expected_monthly_savings, 0.0);
    EXPECT_EQ(quiet[1].id, "ai/power-thermal-guardrail");
    EXPECT_EQ(quiet[1].expected_monthly_savings, 0.0);

    // Shares apply to all findings; the idle recommendation needs an idle finding.
    const WastedResource power{"p", "ai-runtime", "local", "AI Power Inefficiency", "d", 100.0, "RIGHTSIZE"};
    // Two findings of 100 each give a total of 200, so rightsizing saves 70 (35%) and the
    // guardrail 40 (20%).
    const auto shares = build_ai_recommendations({device("gpu", 30, 0, 100, 300)}, {power, power});
    ASSERT_EQ(shares.size(), 2u);
    EXPECT_DOUBLE_EQ(shares[0].expected_monthly_savings, 70.0);
    EXPECT_DOUBLE_EQ(shares[1].expected_monthly_savings, 40.0);
    // The JSON keeps the struct's field order, and whole-number savings are written as 40.0.
    EXPECT_EQ(to_json(shares[1]).dump(),
              R"({"id":"ai/power-thermal-guardrail","title":"Add power/thermal guardrail for low-throughput jobs",)"
              R"("rationale":"Power-inefficient runs should be scheduled or constrained to avoid waste in )"
              R"(low-throughput windows.","expected_monthly_savings":40.0,"confidence":0.71})");
}
