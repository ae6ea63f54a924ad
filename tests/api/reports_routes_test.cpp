#include <gtest/gtest.h>

#include <filesystem>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "api_fixture.hpp"
#include "model/finding.hpp"
#include "store/findings.hpp"

namespace ovt::testing {
namespace {

using nlohmann::json;

class ReportRoutesTest : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        std::filesystem::create_directories(dir_ / "api-reports");
        state_.reports_dir = dir_ / "api-reports";
        router_.emplace(api::build_router(state_));
    }

    void add_history(std::int64_t id, std::int64_t scanned_at, double total, const std::string& results) {
        SQLite::Database db(db_path().string(), SQLite::OPEN_READWRITE);
        SQLite::Statement st(db, "INSERT INTO scan_history (id, scanned_at, total_waste, resource_count, status, "
                                 "results_json) VALUES (?, ?, ?, 0, 'completed', ?)");
        st.bind(1, id);
        st.bind(2, scanned_at);
        st.bind(3, total);
        st.bind(4, results);
        st.exec();
    }

    void exec(const std::string& sql) {
        SQLite::Database db(db_path().string(), SQLite::OPEN_READWRITE);
        db.exec(sql);
    }

    json generate(const std::string& body) {
        auto r = call("POST", "/v1/reports/generate", body);
        EXPECT_EQ(r.status, 200) << r.body;
        return body_json(r);
    }

    std::optional<std::string> reports_file(const json& artifact) const {
        std::ifstream in(state_.reports_dir / artifact.at("filename").get<std::string>(), std::ios::binary);
        if (!in) return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static std::string error_of(const std::string& message) { return json({{"error", message}}).dump(); }
};

TEST_F(ReportRoutesTest, GenerateValidatesAndPicksTheSource) {
    for (const char* format : {R"({"format":""})", R"({"format":"xml"})", R"({"format":"pdf2"})"}) {
        auto r = call("POST", "/v1/reports/generate", format);
        EXPECT_EQ(r.status, 400) << format;
        EXPECT_EQ(r.body, error_of("format must be one of: json, csv, pdf.")) << format;
    }
    EXPECT_EQ(call("POST", "/v1/reports/generate", R"({"scan_history_id":9})").body,
              error_of("scan history id not found"));
    EXPECT_EQ(call("POST", "/v1/reports/generate", R"({"format":1})").status / 100, 4);

    // Empty history: the current findings, "current" and no history id.
    models::WastedResource f{"vol-1", "aws", "us-east-1", "EBS volume", "idle", 12.5, "DELETE"};
    ASSERT_TRUE(db::save_scan_results(pool(), {f}));
    json artifact = generate("{}");
    EXPECT_EQ(artifact.at("format"), "json");
    EXPECT_TRUE(artifact.at("scan_history_id").is_null());
    auto doc = json::parse(*reports_file(artifact));
    EXPECT_EQ(doc.at("scan_status"), "current");
    EXPECT_EQ(doc.at("total_waste"), 12.5);
    EXPECT_EQ(doc.at("findings").at(0).at("id"), "vol-1");

    // The newest row; an object as results gives no findings.
    add_history(1, 500, 10.0, "[]");
    add_history(2, 950, 20.0, R"({"not":"an array"})");
    add_history(3, 900, 30.0, "[]");
    artifact = generate(R"({"format":" Json ","include_esg":false})");
    EXPECT_EQ(artifact.at("scan_history_id"), 2);
    EXPECT_EQ(artifact.at("include_esg"), false);
    doc = json::parse(*reports_file(artifact));
    EXPECT_EQ(doc.at("findings"), json::array());
    EXPECT_EQ(doc.at("total_waste"), 20.0);
    EXPECT_TRUE(doc.at("estimated_co2e_kg_monthly").is_null());

    artifact = generate(R"({"format":" PDF ","scan_history_id":1})");
    EXPECT_EQ(artifact.at("filename").get<std::string>().substr(0, 15), "ovt-report-500-");
    EXPECT_EQ(artifact.at("content_type"), "application/pdf");
    EXPECT_EQ(artifact.at("size_bytes"), std::filesystem::file_size(state_.reports_dir / artifact.at("filename")));
    // The artifact answers its members in declaration order.
    EXPECT_EQ(call("POST", "/v1/reports/generate", "{}").body.rfind(R"({"report_id":)", 0), 0u);
}

TEST_F(ReportRoutesTest, MissingFolderAnswersTheSystemErrorWithoutAPath) {
    std::filesystem::remove_all(state_.reports_dir);
    auto r = call("POST", "/v1/reports/generate", "{}");
    EXPECT_EQ(r.status, 500);
    const std::string message = body_json(r).at("error");
    EXPECT_NE(message.find("(os error 2)"), std::string::npos) << message;
    EXPECT_EQ(message.find(dir_.path().string()), std::string::npos) << message;
    EXPECT_EQ(body_json(call("GET", "/v1/reports")), json::array());
}

TEST_F(ReportRoutesTest, ListPagesFiltersAndLooksUp) {
    EXPECT_EQ(call("GET", "/v1/reports").body, "[]");
    EXPECT_EQ(call("GET", "/v1/reports?envelope=true").body,
              R"({"items":[],"page":{"has_more":false,"limit":50,"next_cursor":null}})");
    std::vector<std::string> ids;
    for (const char* format : {"json", "csv", "pdf"}) {
        ids.push_back(generate(json({{"format", format}}).dump()).at("report_id"));
    }
    // All three share a second: set distinct creation times to fix the order.
    state_.report_artifacts.write([&](auto& map) {
        for (std::size_t i = 0; i < ids.size(); ++i) map.at(ids[i]).artifact.created_at = 100 + static_cast<int>(i);
    });
    auto page = body_json(call("GET", "/v1/reports?cursor=0&limit=2"));
    EXPECT_EQ(page.at("items").size(), 2u);
    EXPECT_EQ(page.at("items").at(0).at("report_id"), ids[2]);
    EXPECT_EQ(page.at("page"), json::parse(R"({"has_more":true,"limit":2,"next_cursor":"2"})"));
    page = body_json(call("GET", "/v1/reports?cursor=2&limit=2"));
    EXPECT_EQ(page.at("items").at(0).at("report_id"), ids[0]);
    EXPECT_EQ(page.at("page").at("next_cursor"), nullptr);
    for (const char* cursor : {"abc", "-1", "%2B", ""}) {
        page = body_json(call("GET", std::string("/v1/reports?limit=0&cursor=") + cursor));
        EXPECT_EQ(page.at("items").size(), 1u) << cursor;
        EXPECT_EQ(page.at("items").at(0).at("report_id"), ids[2]) << cursor;
    }
    EXPECT_EQ(body_json(call("GET", "/v1/reports?cursor=7")).at("items"), json::array());
    EXPECT_EQ(body_json(call("GET", "/v1/reports?limit=1000&envelope=true")).at("page").at("limit"), 200);
    auto bare = body_json(call("GET", "/v1/reports?limit=2&envelope=false"));
    ASSERT_TRUE(bare.is_array());
    EXPECT_EQ(bare.size(), 2u);
    bare = body_json(call("GET", "/v1/reports?format=%20PDF%20"));
    ASSERT_EQ(bare.size(), 1u);
    EXPECT_EQ(bare.at(0).at("format"), "pdf");
    EXPECT_EQ(body_json(call("GET", "/v1/reports?format=xml")), json::array());
    EXPECT_EQ(call("GET", "/v1/reports?limit=-1").status, 400);
    EXPECT_EQ(call("GET", "/v1/reports?envelope=yes").status, 400);

    auto tool = body_json(call("GET", "/v1/mcp/tools/reports?envelope=true"));
    EXPECT_EQ(tool.at("tool"), "list_reports");
    EXPECT_EQ(tool.at("result").at("items").size(), 3u);

    auto one = call("GET", "/v1/reports/" + ids[0]);
    EXPECT_EQ(one.status, 200);
    EXPECT_EQ(one.body.rfind(R"({"report_id":")" + ids[0], 0), 0u);
    EXPECT_EQ(body_json(call("GET", "/v1/mcp/tools/reports/" + ids[0])).at("tool"), "get_report");
    std::string upper = ids[0];
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& bad : {upper, "%20" + ids[0]}) {
        EXPECT_EQ(call("GET", "/v1/reports/" + bad).body, error_of("report id not found"));
        EXPECT_EQ(call("GET", "/v1/mcp/tools/reports/" + bad).body, error_of("report id not found"));
        EXPECT_EQ(call("GET", "/v1/reports/" + bad + "/download").status, 404);
    }
}

TEST_F(ReportRoutesTest, DownloadSendsTheFileAndReportsAMissingOne) {
    const json artifact = generate(R"({"format":"csv"})");
    const std::string id = artifact.at("report_id");
    auto r = call("GET", "/v1/reports/" + id + "/download");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, *reports_file(artifact));
    EXPECT_EQ(r.header("Content-Type"), "text/csv");
    EXPECT_EQ(r.header("Content-Disposition"), "attachment; filename=\"" + artifact.at("filename").get<std::string>() + "\"");

    std::filesystem::remove(state_.reports_dir / artifact.at("filename").get<std::string>());
    r = call("GET", "/v1/reports/" + id + "/download");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(body_json(r).at("error"), "No such file or directory (os error 2)");
    EXPECT_EQ(call("GET", "/v1/reports/" + id).status, 200);
}

TEST_F(ReportRoutesTest, FindingsListPages) {
    std::vector<models::WastedResource> findings;
    for (int i = 0; i < 120; ++i)
        findings.push_back({"r" + std::to_string(i), "aws", "us-east-1", "EC2", "", 1.0, "DELETE"});
    ASSERT_TRUE(db::save_scan_results(pool(), findings));
    struct Case {
        std::string query;
        std::size_t items;
        std::string first;
        json page;  // null for a bare array
    };
    const std::vector<Case> cases = {
        {"", 50, "r0", nullptr},
        {"?limit=500", 120, "r0", nullptr},
        {"?limit=0&page=3&format=csv&status=open", 1, "r0", nullptr},
        {"?limit=500&envelope=true", 120, "r0", json::parse(R"({"has_more":false,"limit":250,"next_cursor":null})")},
        {"?envelope=true&limit=50", 50, "r0", json::parse(R"({"has_more":true,"limit":50,"next_cursor":"50"})")},
        {"?cursor=100", 20, "r100", json::parse(R"({"has_more":false,"limit":50,"next_cursor":null})")},
        {"?cursor=110&limit=10", 10, "r110", json::parse(R"({"has_more":false,"limit":10,"next_cursor":null})")},
        {"?cursor=%207%20&limit=1", 1, "r7", json::parse(R"({"has_more":true,"limit":1,"next_cursor":"8"})")},
        {"?cursor=-7&limit=1", 1, "r0", json::parse(R"({"has_more":true,"limit":1,"next_cursor":"1"})")},
        {"?cursor=500", 0, "", json::parse(R"({"has_more":false,"limit":50,"next_cursor":null})")},
    };
    for (const auto& c : cases) {
        auto body = body_json(call("GET", "/v1/findings" + c.query));
        const json& items = c.page.is_null() ? body : body.at("items");
        ASSERT_TRUE(items.is_array()) << c.query;
        EXPECT_EQ(items.size(), c.items) << c.query;
        if (c.items) {
            EXPECT_EQ(items.at(0).at("id"), c.first) << c.query;
        }
        if (!c.page.is_null()) {
            EXPECT_EQ(body.at("page"), c.page) << c.query;
        }
    }
    EXPECT_EQ(call("GET", "/v1/findings?limit=1").body,
              R"([{"action_type":"DELETE","details":"","estimated_monthly_cost":1.0,"id":"r0","provider":"aws",)"
              R"("region":"us-east-1","resource_type":"EC2"}])");
    EXPECT_EQ(call("GET", "/v1/findings?envelope=yes").status, 400);
}

TEST_F(ReportRoutesTest, TriageReads) {
    EXPECT_EQ(call("GET", "/v1/findings/lifecycle?envelope=true").body, "[]");
    EXPECT_EQ(call("GET", "/v1/findings/lifecycle/summary").body,
              R"({"detected":0,"triaged":0,"assigned":0,"in_progress":0,"verified":0,"closed":0,"total":0})");
    EXPECT_EQ(call("GET", "/v1/findings/handled").body, "[]");
    EXPECT_EQ(call("GET", "/v1/finding-owners?envelope=true&limit=1").body, "[]");
    exec("INSERT INTO finding_lifecycle (resource_id, provider, status, created_at, updated_at) VALUES "
         "('b', 'aws', 'closed', 1, 5), ('a', 'aws', 'Closed', 1, 5), ('c', 'aws', 'triaged', 1, 9)");
    exec("INSERT INTO handled_resources (resource_id, provider, handled_at) VALUES ('h1', 'aws', 1)");
    auto rows = body_json(call("GET", "/v1/findings/lifecycle"));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows.at(0).at("resource_id"), "c");
    EXPECT_EQ(rows.at(1).at("resource_id"), "a");
    EXPECT_EQ(call("GET", "/v1/findings/lifecycle").body.rfind(R"([{"resource_id":"c","provider":"aws","status":"triaged","owner_id":null,)", 0),
              0u);
    EXPECT_TRUE(rows.at(0).at("owner_id").is_null());
    EXPECT_EQ(call("GET", "/v1/findings/lifecycle/summary").body,
              R"({"detected":0,"triaged":1,"assigned":0,"in_progress":0,"verified":0,"closed":1,"total":3})");
    EXPECT_EQ(call("GET", "/v1/findings/handled").body, R"(["h1"])");

    EXPECT_EQ(call("GET", "/v1/handoff/packages/none").body, error_of("handoff package id not found"));
    exec("INSERT INTO handoff_packages VALUES ('pk', 'all', 'finance', 0, 2, 10.5, 4.41, 's.txt', 'f.csv', "
         "'m.json', 'sum', 'csv', 'not json', 7)");
    auto pkg = body_json(call("GET", "/v1/handoff/packages/pk"));
    EXPECT_EQ(pkg.at("manifest_json"), json::object());
    EXPECT_EQ(pkg.at("summary_text"), "sum");
    EXPECT_EQ(call("GET", "/v1/handoff/packages/%20pk").status, 404);
}

TEST_F(ReportRoutesTest, OrgUnitsAndTheirLifecycleSummary) {
    EXPECT_EQ(call("GET", "/v1/org-units?envelope=true").body, "[]");
    EXPECT_EQ(call("POST", "/v1/org-units", "{}").body, error_of("id and name are required."));
    EXPECT_EQ(call("POST", "/v1/org-units", R"({"id":"u","name":"N","is_active":"yes"})").status / 100, 4);
    auto unit = body_json(call("POST", "/v1/org-units", R"({"id":" u1 ","name":" Finance ","parent_id":"  ","x":1})"));
    EXPECT_EQ(unit.at("id"), "u1");
    EXPECT_EQ(unit.at("name"), "Finance");
    EXPECT_TRUE(unit.at("parent_id").is_null());
    EXPECT_EQ(unit.at("is_active"), true);
    unit = body_json(call("POST", "/v1/org-units", R"({"id":"u1","name":"Fin","is_active":false})"));
    unit = body_json(call("POST", "/v1/org-units", R"({"id":"u1","name":"Fin"})"));
    EXPECT_EQ(unit.at("is_active"), false);
    EXPECT_EQ(body_json(call("GET", "/v1/org-units")).size(), 1u);

    exec("INSERT INTO finding_owners (id, display_name, org_unit_id, created_at, updated_at) VALUES "
         "('o1', 'Ann', 'u1', 1, 1)");
    exec("INSERT INTO finding_lifecycle (resource_id, provider, status, owner_id, created_at, updated_at) VALUES "
         "('r1', 'aws', 'assigned', 'o1', 1, 1), ('r2', 'aws', 'detected', NULL, 1, 1), "
         "('r3', 'aws', 'closed', 'o1', 1, 1)");
    auto summary = body_json(call("GET", "/v1/reports/org-lifecycle-summary"));
    ASSERT_EQ(summary.size(), 2u);
    EXPECT_EQ(summary.at(0).at("org_unit_id"), "u1");
    EXPECT_EQ(summary.at(0).at("total"), 2);
    EXPECT_EQ(summary.at(1).at("org_unit_id"), "unassigned-org");
    EXPECT_EQ(body_json(call("GET", "/v1/finding-owners")).at(0).at("id"), "o1");
}

TEST_F(ReportRoutesTest, GovernanceTrendWindows) {
    struct Case {
        std::string query;
        std::size_t points;
    };
    for (const auto& c : std::vector<Case>{{"", 30}, {"?window_days=1", 7}, {"?window_days=500", 90}}) {
        auto trend = body_json(call("GET", "/v1/reports/trend" + c.query));
        ASSERT_EQ(trend.at("daily").size(), c.points) << c.query;
        EXPECT_EQ(trend.at("window_end_ts"), trend.at("daily").back().at("day_ts"));
        EXPECT_EQ(trend.at("window_start_ts"), trend.at("daily").at(0).at("day_ts"));
        EXPECT_EQ(trend.at("daily").at(0).at("check_success_rate_pct"), 0.0);
    }
    EXPECT_EQ(call("GET", "/v1/reports/trend?window_days=abc").status, 400);
    auto overview = body_json(call("GET", "/v1/reports/overview?window_days=3"));
    auto taxonomy = body_json(call("GET", "/v1/reports/error-taxonomy?window_days=3"));
    EXPECT_EQ(overview.at("window_days"), 7);
    EXPECT_EQ(taxonomy.at("error_taxonomy"), overview.at("error_taxonomy"));
    EXPECT_EQ(taxonomy.at("error_taxonomy").at("total_failed_checks"), 0);
}

}  // namespace
}  // namespace ovt::testing

namespace ovt::testing {
namespace {

TEST_F(ReportRoutesTest, KubernetesReportsAndTools) {
    const std::string now = std::to_string(std::time(nullptr));
    exec("INSERT INTO scan_history (scanned_at, total_waste, resource_count, status, results_json) VALUES (" + now +
         ", 5, 1, 'completed', '[{\"id\":\"c/p\",\"provider\":\"aws\",\"region\":\"r\",\"resource_type\":\"EKS "
         "NodeGroup\",\"details\":\"\",\"estimated_monthly_cost\":5,\"action_type\":\"RIGHTSIZE\"}]')");
    auto report = call("GET", "/v1/reports/k8s-governance");
    EXPECT_EQ(report.body.find(R"({"generated_at":)"), 0u) << report.body;
    EXPECT_EQ(body_json(report).at("total_findings"), 1);
    auto plan = body_json(call("GET", "/v1/reports/k8s-action-plan?window_days=1000"));
    EXPECT_EQ(plan.at("window_days"), 365);
    EXPECT_EQ(plan.at("high_confidence_actions").at(0).at("action_key"), "rightsizing_node_floor");
    EXPECT_FALSE(plan.contains("categories"));
    auto tool = call("GET", "/v1/mcp/tools/k8s-governance?window_days=0");
    EXPECT_EQ(tool.body.find(R"({"result":{"actions":)"), 0u) << tool.body;
    EXPECT_EQ(body_json(tool).at("tool"), "get_k8s_governance");
    EXPECT_EQ(body_json(tool).at("result").at("window_days"), 1);
    EXPECT_EQ(body_json(call("GET", "/v1/mcp/tools/k8s-action-plan")).at("tool"), "get_k8s_action_plan");
    EXPECT_EQ(call("GET", "/v1/reports/k8s-governance?window_days=abc").status, 400);
}

}  // namespace
}  // namespace ovt::testing

namespace ovt::testing {
namespace {

TEST_F(ReportRoutesTest, OwnerUpsertAndDeactivation) {
    const std::string required = error_of("id and display_name are required.");
    EXPECT_EQ(call("POST", "/v1/finding-owners", R"({"id":"  ","display_name":"A"})").body, required);
    EXPECT_EQ(call("POST", "/v1/finding-owners", "{}").body, required);
    EXPECT_EQ(call("POST", "/v1/finding-owners", R"({"id":null,"display_name":"A"})").status / 100, 4);
    auto owner = call("POST", "/v1/finding-owners", R"({"id":" o1 ","display_name":"Ann","role":" Manager "})");
    EXPECT_EQ(owner.status, 200);
    EXPECT_EQ(owner.body.rfind(R"({"id":"o1","display_name":"Ann","email":null,"org_unit_id":null,"role":"manager",)", 0),
              0u)
        << owner.body;
    ASSERT_EQ(call("POST", "/v1/finding-owners", R"({"id":"o2","display_name":"Bo"})").status, 200);
    exec("INSERT INTO finding_lifecycle (resource_id, provider, status, owner_id, created_at, updated_at) VALUES "
         "('r1', 'aws', 'assigned', 'o1', 1, 1), ('r2', 'aws', 'triaged', 'o1', 1, 1), "
         "('r3', 'aws', 'closed', 'o1', 1, 1)");

    struct Case {
        std::string body;
        int status;
        std::string error;
    };
    for (const auto& c : std::vector<Case>{
             {"{}", 409, "owner has open findings; transfer_to_owner_id is required before deactivation"},
             {R"({"transfer_to_owner_id":" o1 "})", 400, "transfer_to_owner_id must be different from owner_id"},
             {R"({"transfer_to_owner_id":"nobody"})", 400, "transfer_to_owner_id not found or inactive"},
         }) {
        auto r = call("POST", "/v1/finding-owners/o1/deactivate", c.body);
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(r.body, error_of(c.error)) << c.body;
    }
    EXPECT_EQ(call("POST", "/v1/finding-owners/%20/deactivate", "{}").body, error_of("owner_id is required."));
    EXPECT_EQ(call("POST", "/v1/finding-owners/o1/deactivate", R"({"transfer_to_owner_id":"o2"})").body,
              R"({"id":"o1","is_active":false,"migrated_open_findings":2})");
    EXPECT_EQ(call("POST", "/v1/finding-owners/ghost/deactivate", R"({"transfer_to_owner_id":"ghost"})").body,
              R"({"id":"ghost","is_active":false,"migrated_open_findings":0})");
    auto rows = body_json(call("GET", "/v1/findings/lifecycle"));
    for (const auto& row : rows)
        EXPECT_EQ(row.at("owner_id"), row.at("resource_id") == "r3" ? "o1" : "o2") << row.dump();
}

}  // namespace
}  // namespace ovt::testing
