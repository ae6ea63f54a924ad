// Reports and the triage routes through the running program's local API:
// the files as other programs read them and every route served.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fakes/ports.hpp"
#include "fakes/raw_http.hpp"
#include "program_fixture.hpp"

namespace ovt::testing::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kToken = "ovt_reports_test_token_0123456789";

int run(const std::string& command) { return std::system(command.c_str()); }

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

class ProgramReports : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(program())) GTEST_SKIP() << "program not built: " << program();
        port_ = static_cast<std::uint16_t>(fakes::closed_port());
        inst_.emplace(std::to_string(port_));
        if (!inst_->seeded) GTEST_SKIP() << "python3 with sqlite3 is needed to prepare the store";
        ASSERT_EQ(sql(fmt::format("INSERT OR REPLACE INTO settings VALUES (\"api_access_token\", \"{}\")", kToken)), 0);
        child_ = spawn({"--headless"}, inst_->env());
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < until) {
            auto r = call("GET", "/v1/findings/handled");
            if (r && r->status == 200) return;
            std::this_thread::sleep_for(50ms);
        }
        FAIL() << "the local API did not come up\n" << read_file(inst_->log);
    }

    void TearDown() override {
        if (child_.pid <= 0) return;
        ::kill(child_.pid, SIGTERM);
        EXPECT_TRUE(wait_exit(child_.pid, 20s)) << "did not exit after SIGTERM";
        ::close(child_.out_fd);
    }

    // One statement on the program's store through Python's sqlite3.
    int sql(const std::string& statement) const {
        const fs::path script = inst_->dir / "sql.py";
        std::ofstream(script) << "import sqlite3, sys\nc = sqlite3.connect(sys.argv[1])\nc.execute(sys.argv[2])\n"
                                 "c.commit()\n";
        return run(fmt::format("python3 {} {} {}", quoted(script), quoted(inst_->db_file()),
                               "'" + statement + "'"));
    }

    std::optional<fakes::RawAnswer> call(const std::string& method, const std::string& target,
                                         const std::string& body = "") const {
        fakes::RawConnection c(port_);
        if (!c.connected()) return std::nullopt;
        std::string request = fmt::format("{} {} HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer {}\r\n", method, target,
                                          kToken);
        if (method == "POST" || method == "PATCH")
            request += fmt::format("Content-Type: application/json\r\nContent-Length: {}\r\n", body.size());
        request += "\r\n" + body;
        if (!c.send(request)) return std::nullopt;
        return c.read_answer(10s);
    }

    json call_json(const std::string& method, const std::string& target, const std::string& body = "") const {
        auto r = call(method, target, body);
        EXPECT_TRUE(r) << target;
        if (!r) return nullptr;
        EXPECT_EQ(r->status, 200) << target << " " << r->body;
        return json::parse(r->body, nullptr, false);
    }

    fs::path download(const json& artifact) const {
        auto r = call("GET", "/v1/reports/" + artifact.at("report_id").get<std::string>() + "/download");
        EXPECT_TRUE(r && r->status == 200);
        const fs::path out = inst_->dir / artifact.at("filename").get<std::string>();
        std::ofstream(out, std::ios::binary) << (r ? r->body : std::string());
        return out;
    }

    void seed_history() const {
        const json findings = json::array({
            {{"id", "pv-1"}, {"provider", "aws"}, {"region", "eu-west-1"}, {"resource_type", "EKS Orphan PV"},
             {"details", "d"}, {"estimated_monthly_cost", 25.5}, {"action_type", "DELETE"}},
            {{"id", "vm \"2\""}, {"provider", "acme, inc"}, {"region", "r"}, {"resource_type", "VM (idle)"},
             {"details", "d"}, {"estimated_monthly_cost", 4.5}, {"action_type", "RIGHTSIZE"}},
        });
        ASSERT_EQ(sql("INSERT INTO scan_history (id, scanned_at, total_waste, resource_count, status, results_json) "
                      "VALUES (5, 1700000000, 30.0, 2, \"completed\", \"" +
                      [&] {
                          std::string text = findings.dump();
                          std::string out;
                          for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
                          return out;
                      }() + "\")"),
                  0);
    }

    std::uint16_t port_ = 0;
    std::optional<Installation> inst_;
    Child child_;
};

TEST_F(ProgramReports, PdfIsOnePageAndCsvReadsBack) {
    seed_history();
    const json pdf = call_json("POST", "/v1/reports/generate", R"({"format":"pdf"})");
    EXPECT_EQ(pdf.at("scan_history_id"), 5);
    const fs::path pdf_file = download(pdf);
    const fs::path info = inst_->dir / "pdfinfo.txt";
    ASSERT_EQ(run(fmt::format("pdfinfo {} > {} 2>&1", quoted(pdf_file), quoted(info))), 0) << read_file(info);
    const std::string pages = read_file(info).substr(read_file(info).find("Pages:") + 6);
    EXPECT_EQ(pages.substr(pages.find_first_not_of(' '), 2), "1\n") << read_file(info);
    ASSERT_EQ(run(fmt::format("pdftoppm -png -r 40 {} {}", quoted(pdf_file), quoted(inst_->dir / "page"))), 0);
    EXPECT_TRUE(fs::exists(inst_->dir / "page-1.png"));
    EXPECT_FALSE(fs::exists(inst_->dir / "page-2.png"));
    const fs::path text = inst_->dir / "page.txt";
    ASSERT_EQ(run(fmt::format("pdftotext {} {}", quoted(pdf_file), quoted(text))), 0);
    EXPECT_NE(read_file(text).find("- acme, inc | VM (idle) | $4.50"), std::string::npos) << read_file(text);
    EXPECT_NE(read_file(text).find("2. cleanup_orphan_pv | findings 1 | $25.50"), std::string::npos);

    const json csv = call_json("POST", "/v1/reports/generate", R"({"format":"csv"})");
    const fs::path csv_file = download(csv);
    const fs::path script = inst_->dir / "csv_check.py";
    std::ofstream(script) << "import csv, json, sys\n"
                             "rows = list(csv.reader(open(sys.argv[1], newline='')))\n"
                             "print(json.dumps(rows))\n";
    const fs::path rows_file = inst_->dir / "rows.json";
    ASSERT_EQ(run(fmt::format("python3 {} {} > {}", quoted(script), quoted(csv_file), quoted(rows_file))), 0);
    const json rows = json::parse(read_file(rows_file));
    EXPECT_EQ(rows, json::parse(R"J([
        ["provider","resource_id","name","resource_type","region","estimated_monthly_cost","currency"],
        ["aws","pv-1","","EKS Orphan PV","eu-west-1","25.50","USD"],
        ["acme, inc","vm \"2\"","","VM (idle)","r","4.50","USD"],
        [],
        ["summary_metric","value"],
        ["estimated_co2e_kg_monthly","12.60"]])J"));

    const json listed = call_json("GET", "/v1/reports?envelope=true&limit=1");
    EXPECT_EQ(listed.at("items").size(), 1u);
    EXPECT_EQ(listed.at("page").at("next_cursor"), "1");
    EXPECT_EQ(call_json("GET", "/v1/reports?format=pdf").at(0).at("report_id"), pdf.at("report_id"));
    const json doc = json::parse(read_file(download(call_json("POST", "/v1/reports/generate", "{}"))));
    EXPECT_EQ(doc.at("k8s_action_plan").at(0).at("action_key"), "cleanup_orphan_pv");
    EXPECT_EQ(doc.at("estimated_co2e_kg_monthly"), 12.6);
    auto refused = call("POST", "/v1/reports/generate", R"({"format":"xml"})");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->body, R"({"error":"format must be one of: json, csv, pdf."})");
}

// Every route of the reporting and triage groups that the program documents
// is served: no bare 404.
TEST_F(ProgramReports, DocumentedRoutesAreServed) {
    const std::set<std::string> ours = {
        "GET /v1/findings", "GET /v1/findings/lifecycle", "GET /v1/findings/lifecycle/summary",
        "GET /v1/findings/handled", "GET /v1/finding-owners", "GET /v1/org-units", "POST /v1/org-units",
        "GET /v1/reports/org-lifecycle-summary", "GET /v1/handoff/packages/:package_id", "POST /v1/reports/generate",
        "GET /v1/reports", "GET /v1/reports/:report_id", "GET /v1/reports/:report_id/download",
        "GET /v1/mcp/tools/reports", "GET /v1/mcp/tools/reports/:report_id", "GET /v1/reports/trend",
        "GET /v1/reports/overview", "GET /v1/reports/error-taxonomy", "GET /v1/reports/k8s-governance",
        "GET /v1/reports/k8s-action-plan", "GET /v1/mcp/tools/k8s-governance", "GET /v1/mcp/tools/k8s-action-plan",
        "POST /v1/finding-owners", "POST /v1/finding-owners/:owner_id/deactivate"};
    std::set<std::string> seen;
    const auto check = [&](const std::string& method, std::string path) {
        std::string route = method + " " + path;
        if (!ours.count(route)) return;
        seen.insert(route);
        std::string target;
        for (const auto& part : [&] {
                 std::vector<std::string> parts;
                 std::size_t start = 1;
                 while (start <= path.size()) {
                     const std::size_t end = path.find('/', start);
                     parts.push_back(path.substr(start, end == std::string::npos ? std::string::npos : end - start));
                     if (end == std::string::npos) break;
                     start = end + 1;
                 }
                 return parts;
             }())
            target += "/" + (part.starts_with(":") ? std::string("no-such-id") : part);
        auto r = call(method, target, method == "POST" ? R"({"id":"u","name":"n"})" : "");
        ASSERT_TRUE(r) << route;
        EXPECT_FALSE(r->status == 404 && r->body.empty()) << route;
    };
    const json openapi = call_json("GET", "/v1/openapi.json");
    for (const auto& [path, operations] : openapi.at("paths").items()) {
        std::string colon_path;
        for (char c : path) colon_path += c == '{' ? std::string(":") : (c == '}' ? std::string() : std::string(1, c));
        for (const auto& [method, op] : operations.items()) {
            std::string upper = method;
            for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            check(upper, colon_path);
        }
    }
    const json capabilities = call_json("GET", "/v1/meta/capabilities");
    for (const auto& group : capabilities.at("groups"))
        for (const auto& route : group.at("routes")) {
            const std::string text = route.get<std::string>();
            check(text.substr(0, text.find(' ')), text.substr(text.find(' ') + 1));
        }
    // The documents list most of them; the rest are served as well.
    EXPECT_GE(seen.size(), 12u);
    for (const std::string& route : std::set<std::string>(ours)) {
        if (seen.count(route)) continue;
        check(route.substr(0, route.find(' ')), route.substr(route.find(' ') + 1));
    }
    EXPECT_EQ(seen, ours);
}

}  // namespace
}  // namespace ovt::testing::app
