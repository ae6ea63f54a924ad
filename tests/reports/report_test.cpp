#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "reports/report.hpp"
#include "support/source_dir.hpp"
#include "support/temp_dir.hpp"

namespace ovt::testing {
namespace {

using nlohmann::json;
using reports::ReportSource;

ReportSource source_of(std::vector<json> findings, double total = 100.0) {
    ReportSource s;
    s.scan_history_id = 7;
    s.scanned_at = 1700000000;
    s.total_waste = total;
    s.status = "completed";
    s.findings = std::move(findings);
    return s;
}

json k8s(std::string type, std::string action, json cost) {
    return {{"provider", "aws"}, {"resource_type", type}, {"action_type", action}, {"estimated_monthly_cost", cost}};
}

TEST(ReportFindings, TextAndCostReading) {
    const json f = {{"provider", "aws"}, {"id", 3}, {"estimated_monthly_cost", "12.5"}};
    EXPECT_EQ(reports::finding_text(f, "provider"), "aws");
    EXPECT_EQ(reports::finding_text(f, "id"), "");
    EXPECT_EQ(reports::finding_text(json::array(), "provider"), "");
    struct Cost {
        json value;
        double expected;
    };
    for (const auto& c : std::vector<Cost>{{10, 10.0}, {2.5, 2.5}, {"5.", 5.0}, {".5", 0.5}, {"-3e1", -30.0},
                                           {" 5", 0.0}, {"n/a", 0.0}, {true, 0.0}, {nullptr, 0.0}}) {
        EXPECT_EQ(reports::finding_cost(json{{"estimated_monthly_cost", c.value}}), c.expected) << c.value.dump();
    }
    EXPECT_TRUE(std::isinf(reports::finding_cost(json{{"estimated_monthly_cost", "INFinity"}})));
}

TEST(ReportActionPlan, GroupsAndOrders) {
    // One group whose costs mix numbers, numeric text, a negative and junk.
    auto plan = reports::build_k8s_action_plan({k8s("EKS Orphan PV", "DELETE", 10), k8s("eks orphan pv", "delete", "5.5"),
                                                k8s("EKS orphan PV", "DELETE", -3), k8s("EKS orphan PV", "DELETE", "n/a"),
                                                k8s("EC2 instance", "DELETE", 99)});
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(plan[0].action_key, "cleanup_orphan_pv");
    EXPECT_EQ(plan[0].findings, 4);
    EXPECT_EQ(plan[0].estimated_monthly_waste, 15.5);

    plan = reports::build_k8s_action_plan({k8s("GKE cluster", "DELETE", 1), k8s("AKS ownership gap", "", 1),
                                           k8s("k8s thing", "RIGHTSIZE", 5), k8s("k8s other", "DELETE", 9),
                                           k8s("kubernetes x", "NONE", 0)});
    std::vector<std::string> keys;
    for (const auto& row : plan) keys.push_back(row.action_key);
    EXPECT_EQ(keys, (std::vector<std::string>{"enforce_owner_tags", "rightsizing_review", "cleanup_review",
                                              "governance_review"}));
    EXPECT_EQ(plan[2].findings, 2);
    EXPECT_TRUE(reports::build_k8s_action_plan({k8s("EC2", "DELETE", 1), json(5)}).empty());
}

TEST(ReportJson, FloatLayout) {
    struct Case {
        double v;
        std::string text;
    };
    for (const auto& c : std::vector<Case>{{42.0, "42.0"}, {4.242, "4.242"}, {1e16, "1e16"}, {1.5e-7, "1.5e-7"},
                                           {1e15, "1000000000000000.0"}, {0.00001, "0.00001"}, {-2.5, "-2.5"},
                                           {123456.789, "123456.789"}, {0.0, "0.0"}, {1.25e20, "1.25e20"}}) {
        std::string out;
        reports::append_report_float(out, c.v);
        EXPECT_EQ(out, c.text) << c.v;
    }
    std::string out;
    reports::append_report_float(out, std::nan(""));
    EXPECT_EQ(out, "null");
}

TEST(ReportJson, MatchesGoldenFile) {
    const json stored = json::parse(R"([
        {"resource_type": "EKS NodeGroup", "id": "ng-1", "provider": "aws", "action_type": "RIGHTSIZE",
         "estimated_monthly_cost": 60, "region": "eu-west-1", "details": "tab\tquote\" back\\ \u0001"},
        {"provider": "gcp", "id": "disk-9", "estimated_monthly_cost": "40.0", "resource_type": "GKE Orphan PV",
         "action_type": "DELETE", "tags": {"b": [], "a": {}}},
        "not an object"
    ])");
    auto source = source_of(std::vector<json>(stored.begin(), stored.end()));
    const auto plan = reports::build_k8s_action_plan(source.findings);
    const std::string doc =
        reports::build_report_json(source, plan, "0b1c2d3e-0000-4000-8000-000000000000", true, 1700000100);
    EXPECT_EQ(doc, read_file(source_dir() / "tests" / "reports" / "golden" / "report.json"));

    source.total_waste = 100.0;
    const json parsed = json::parse(reports::build_report_json(source, {}, "id", false, 0));
    EXPECT_TRUE(parsed.at("estimated_co2e_kg_monthly").is_null());
    EXPECT_EQ(parsed.at("k8s_action_plan"), json::array());
    EXPECT_EQ(json::parse(reports::build_report_json(source, {}, "id", true, 0)).at("estimated_co2e_kg_monthly"), 42.0);
}

TEST(ReportCsv, RowsEscapingAndTail) {
    EXPECT_EQ(reports::csv_escape("a,b"), "\"a,b\"");
    EXPECT_EQ(reports::csv_escape("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(reports::csv_escape("line\nbreak"), "\"line\nbreak\"");
    EXPECT_EQ(reports::csv_escape("cr\ronly"), "cr\ronly");
    EXPECT_EQ(reports::csv_escape(""), "");

    const std::string header = "provider,resource_id,name,resource_type,region,estimated_monthly_cost,currency\n";
    EXPECT_EQ(header.size(), 79u);
    EXPECT_EQ(reports::build_report_csv(source_of({}), false), header);
    const auto csv = reports::build_report_csv(
        source_of({json{{"provider", "a,b"}, {"id", "i"}, {"name", "n"}, {"estimated_monthly_cost", "12.5"}},
                   json(3), json{{"estimated_monthly_cost", -1.005}}}),
        true);
    EXPECT_EQ(csv, header + "\"a,b\",i,n,,,12.50,USD\n,,,,,0.00,USD\n,,,,,-1.00,USD\n" +
                       "\nsummary_metric,value\nestimated_co2e_kg_monthly,42.00\n");
}

std::vector<std::string> drawn_lines(const std::string& pdf) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while ((pos = pdf.find("\n(", pos)) != std::string::npos) {
        const std::size_t end = pdf.find(") Tj\n", pos);
        lines.push_back(pdf.substr(pos + 2, end - pos - 2));
        pos = end;
    }
    return lines;
}

TEST(ReportPdf, FixedObjectsAndCrossReference) {
    const std::string pdf = reports::build_report_pdf(source_of({}), {}, true, 1700000100);
    EXPECT_EQ(pdf.rfind("%PDF-1.4\n", 0), 0u);
    for (const char* entry : {"0000000009 00000 n \n", "0000000058 00000 n \n", "0000000115 00000 n \n",
                              "0000000241 00000 n \n", "0000000311 00000 n \n"})
        EXPECT_NE(pdf.find(entry), std::string::npos) << entry;
    const std::size_t xref = pdf.find("xref\n0 6\n");
    EXPECT_NE(pdf.find("startxref\n" + std::to_string(xref) + "\n%%EOF\n"), std::string::npos);
    const std::size_t stream = pdf.find("stream\n") + 7;
    const std::size_t end = pdf.find("endstream");
    EXPECT_NE(pdf.find("<< /Length " + std::to_string(end - stream) + " >>"), std::string::npos);
    EXPECT_EQ(drawn_lines(pdf), (std::vector<std::string>{"Orvanta Hub Report", "Generated at \\(unix\\): 1700000100",
                                                          "Scan history ID: 7", "Status: completed",
                                                          "Potential Monthly Savings: $100.00",
                                                          "Estimated CO2e Reduction: 42.00 kg/month", "",
                                                          "Top Findings:"}));
}

TEST(ReportPdf, LinesEscapedAndCut) {
    auto source = source_of({json{{"provider", "Zürich (eu)"}, {"resource_type", "a\\b"}, {"estimated_monthly_cost", 1}}});
    source.scan_history_id.reset();
    auto lines = drawn_lines(reports::build_report_pdf(source, {}, false, 0));
    EXPECT_EQ(lines.at(1), "Generated at \\(unix\\): 0");
    EXPECT_EQ(lines.at(2), "Scan history ID: none");
    EXPECT_EQ(lines.back(), "- Z?rich \\(eu\\) | a\\\\b | $1.00");

    // 31 findings and all seven actions: 30 finding lines, then the plan up to 45 lines.
    std::vector<json> many(31, k8s("EC2", "DELETE", 1));
    const auto plan = reports::build_k8s_action_plan(
        {k8s("k8s ownership gap", "", 1), k8s("k8s orphan pv", "DELETE", 1), k8s("k8s public ip", "DELETE", 1),
         k8s("k8s nodegroup", "RIGHTSIZE", 1), k8s("k8s x", "RIGHTSIZE", 1), k8s("k8s x", "DELETE", 1),
         k8s("k8s x", "KEEP", 1)});
    ASSERT_EQ(plan.size(), 7u);
    for (bool esg : {true, false}) {
        lines = drawn_lines(reports::build_report_pdf(source_of(many), plan, esg, 0));
        EXPECT_EQ(lines.size(), 45u);
        EXPECT_EQ(lines.back().substr(0, 3), esg ? "5. " : "6. ");
    }
}

}  // namespace
}  // namespace ovt::testing
