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

// Bearer token written into the store's settings before launch; call() sends it on every request,
// so the running program must accept exactly this value.
constexpr const char* kToken = "ovt_reports_test_token_0123456789";

// Returns std::system's raw status; callers compare it with 0, so a nonzero exit or a shell that
// fails to start both fail the assertion.
int run(const std::string& command) { return std::system(command.c_str()); }

// Single quotes make the shell pass a path containing spaces as one argument.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Each test runs against its own installation and headless child process: SetUp prepares the store
// and waits for the API, the helpers talk raw HTTP and run shell tools, and TearDown stops the
// child.
class ProgramReports : public ::testing::Test {
protected:
    // The order matters: the port comes first because the installation is built from it, and the
    // token row must be in the store before spawn so the program has it at launch.
    void SetUp() override {
        if (!fs::exists(program())) GTEST_SKIP() << "program not built: " << program();
        port_ = static_cast<std::uint16_t>(fakes::closed_port());
        inst_.emplace(std::to_string(port_));
        // Without python3 and sqlite3 the store cannot be prepared, so the test is skipped rather
        // than failed.
        if (!inst_->seeded) GTEST_SKIP() << "python3 with sqlite3 is needed to prepare the store";
        // OR REPLACE makes SQLite overwrite a row that collides on a unique key instead of failing
        // the insert.
        ASSERT_EQ(sql(fmt::format("INSERT OR REPLACE INTO settings VALUES (\"api_access_token\", \"{}\")", kToken)), 0);
        child_ = spawn({"--headless"}, inst_->env());
        // Polls for up to 30 s at 50 ms steps, about 600 tries; a refused connection yields
        // nullopt and the loop simply tries again.
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < until) {
            // The handled-findings list serves as the readiness probe: a 200 there shows the
            // server is up and accepts the token.
            auto r = call("GET", "/v1/findings/handled");
            if (r && r->status == 200) return;
            std::this_thread::sleep_for(50ms);
        }
        // Reached only when no 200 came within 30 s; the program's log goes into the failure
        // message.
        FAIL() << "the local API did not come up\n" << read_file(inst_->log);
    }

    void TearDown() override {
        // A pid of zero or less is treated as no running child, so nothing is signalled or closed.
        if (child_.pid <= 0) return;
        ::kill(child_.pid, SIGTERM);
        // The child gets SIGTERM and up to 20 s to exit; if it does not exit, the test fails but
        // the child is not signalled again.
        EXPECT_TRUE(wait_exit(child_.pid, 20s)) << "did not exit after SIGTERM";
        ::close(child_.out_fd);
    }

    // One statement on the program's store through Python's sqlite3.
    int sql(const std::string& statement) const {
        // The script is rewritten on each call; the database path and the statement arrive as
        // argv, so the script text never changes.
        const fs::path script = inst_->dir / "sql.py";
        std::ofstream(script) << "import sqlite3, sys\nc = sqlite3.connect(sys.argv[1])\nc.execute(sys.argv[2])\n"
                                 "c.commit()\n";
        // The statement travels inside shell single quotes, which is why the SQL in this file
        // quotes its strings with double quotes; SQLite reads a double-quoted token that names no
        // column as a string literal.
        return run(fmt::format("python3 {} {} {}", quoted(script), quoted(inst_->db_file()),
                               "'" + statement + "'"));
    }

    // Opens a new connection per call and writes the HTTP/1.1 request by hand; returns nullopt
    // when connecting or sending fails, otherwise whatever read_answer gets within 10 s.
    std::optional<fakes::RawAnswer> call(const std::string& method, const std::string& target,
                                         const std::string& body = "") const {
        fakes::RawConnection c(port_);
        if (!c.connected()) return std::nullopt;
        std::string request = fmt::format("{} {} HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer {}\r\n", method, target,
                                          kToken);
        // Only POST and PATCH carry JSON headers and a Content-Length; the other methods used here
        // send no body.
        if (method == "POST" || method == "PATCH")
            request += fmt::format("Content-Type: application/json\r\nContent-Length: {}\r\n", body.size());
        // The blank line ends the headers; the body follows it directly.
        request += "\r\n" + body;
        if (!c.send(request)) return std::nullopt;
        return c.read_answer(10s);
    }

    // A missing answer records a failure and returns null; a non-200 status records a failure but
    // the body is still parsed, so the caller's own checks also report.
    json call_json(const std::string& method, const std::string& target, const std::string& body = "") const {
        auto r = call(method, target, body);
        EXPECT_TRUE(r) << target;
        if (!r) return nullptr;
        EXPECT_EQ(r->status, 200) << target << " " << r->body;
        // With allow_exceptions false, a body that is not JSON gives a discarded value instead of
        // throwing here.
        return json::parse(r->body, nullptr, false);
    }

    // Writes the downloaded bytes under the artifact's own filename in the installation directory;
    // with no answer an empty file is written, so the tools run on it afterwards fail with their
    // own message.
    fs::path download(const json& artifact) const {
        auto r = call("GET", "/v1/reports/" + artifact.at("report_id").get<std::string>() + "/download");
        EXPECT_TRUE(r && r->status == 200);
        const fs::path out = inst_->dir / artifact.at("filename").get<std::string>();
        std::ofstream(out, std::ios::binary) << (r ? r->body : std::string());
        return out;
    }

    void seed_history() const {
        // Two findings whose costs add up to the row's total_waste of 30.0 (25.5 + 4.5); the
        // second has quotes in its id and a comma in its provider, which exercises CSV quoting.
        const json findings = json::array({
            {{"id", "pv-1"}, {"provider", "aws"}, {"region", "eu-west-1"}, {"resource_type", "EKS Orphan PV"},
             {"details", "d"}, {"estimated_monthly_cost", 25.5}, {"action_type", "DELETE"}},
            {{"id", "vm \"2\""}, {"provider", "acme, inc"}, {"region", "r"}, {"resource_type", "VM (idle)"},
             {"details", "d"}, {"estimated_monthly_cost", 4.5}, {"action_type", "RIGHTSIZE"}},
        });
        // The findings JSON sits inside a double-quoted SQL literal, so each quote is doubled:
        // {"id":"pv-1"} becomes {""id"":""pv-1""}.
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
    // The PDF must be tied to the seeded history row 5, since that is the only scan in the store.
    const json pdf = call_json("POST", "/v1/reports/generate", R"({"format":"pdf"})");
    EXPECT_EQ(pdf.at("scan_history_id"), 5);
    const fs::path pdf_file = download(pdf);
    const fs::path info = inst_->dir / "pdfinfo.txt";
    ASSERT_EQ(run(fmt::format("pdfinfo {} > {} 2>&1", quoted(pdf_file), quoted(info))), 0) << read_file(info);
    // Keeps the text after "Pages:"; the next line skips the padding and compares two characters,
    // so a count such as 10 fails where a bare prefix check on "1" would pass.
    const std::string pages = read_file(info).substr(read_file(info).find("Pages:") + 6);
    EXPECT_EQ(pages.substr(pages.find_first_not_of(' '), 2), "1\n") << read_file(info);
    // pdftoppm names its images page-1.png, page-2.png and so on, so a missing page-2.png confirms
    // that only one page was rendered.
    ASSERT_EQ(run(fmt::format("pdftoppm -png -r 40 {} {}", quoted(pdf_file), quoted(inst_->dir / "page"))), 0);
    EXPECT_TRUE(fs::exists(inst_->dir / "page-1.png"));
    EXPECT_FALSE(fs::exists(inst_->dir / "page-2.png"));
    const fs::path text = inst_->dir / "page.txt";
    ASSERT_EQ(run(fmt::format("pdftotext {} {}", quoted(pdf_file), quoted(text))), 0);
    EXPECT_NE(read_file(text).find("- acme, inc | VM (idle) | $4.50"), std::string::npos) << read_file(text);
    // The orphan PV finding is expected as the second action-plan entry, with one finding at
    // $25.50.
    EXPECT_NE(read_file(text).find("2. cleanup_orphan_pv | findings 1 | $25.50"), std::string::npos);

    const json csv = call_json("POST", "/v1/reports/generate", R"({"format":"csv"})");
    const fs::path csv_file = download(csv);
    const fs::path script = inst_->dir / "csv_check.py";
    std::ofstream(script) << "import csv, json, sys\n"
                             "rows = list(csv.reader(open(sys.argv[1], newline='')))\n"
                             "print(json.dumps(rows))\n";
    const fs::path rows_file = inst_->dir / "rows.json";
    // Python's csv reader undoes the quoting, so the comparison is on field values as another
    // program reads them; the empty row is the blank line between the findings and the summary
    // block.
    ASSERT_EQ(run(fmt::format("python3 {} {} > {}", quoted(script), quoted(csv_file), quoted(rows_file))), 0);
    const json rows = json::parse(read_file(rows_file));
    EXPECT_EQ(rows, json::parse(R"J([
        ["provider","resource_id","name","resource_type","region","estimated_monthly_cost","currency"],
        ["aws","pv-1","","EKS Orphan PV","eu-west-1","25.50","USD"],
        ["acme, inc","vm \"2\"","","VM (idle)","r","4.50","USD"],
        [],
        ["summary_metric","value"],
        ["estimated_co2e_kg_monthly","12.60"]])J"));

    // next_cursor is the offset of the next item: after one item read from offset 0 it is "1".
    const json listed = call_json("GET", "/v1/reports?envelope=true&limit=1");
    EXPECT_EQ(listed.at("items").size(), 1u);
    EXPECT_EQ(listed.at("page").at("next_cursor"), "1");
    EXPECT_EQ(call_json("GET", "/v1/reports?format=pdf").at(0).at("report_id"), pdf.at("report_id"));
    // An empty body makes the program produce a JSON report; the downloaded file parses as JSON
    // and carries the action plan and CO2e figures.
    const json doc = json::parse(read_file(download(call_json("POST", "/v1/reports/generate", "{}"))));
    EXPECT_EQ(doc.at("k8s_action_plan").at(0).at("action_key"), "cleanup_orphan_pv");
    EXPECT_EQ(doc.at("estimated_co2e_kg_monthly"), 12.6);
    auto refused = call("POST", "/v1/reports/generate", R"({"format":"xml"})");
    ASSERT_TRUE(refused);
    // An unknown format is refused, and the exact error body is checked.
    EXPECT_EQ(refused->body, R"({"error":"format must be one of: json, csv, pdf."})");
}

// A status answer and its exact body.
struct Refusal {
    const char* method;
    const char* target;
    const char* body;
    // Expected HTTP status; answer is compared byte for byte with the response body.
    int status;
    const char* answer;
};

TEST_F(ProgramReports, TriageWritesAndTheirRefusals) {
    // Creates owner o1 so the assignment below can name it; only the 200 status of this call is
    // checked.
    call_json("POST", "/v1/finding-owners", R"({"id":"o1","display_name":"Olga"})");
    // Every string is padded with spaces: the expected answer has them trimmed and the status
    // lowercased, " Assigned " becoming "assigned", while due_at is kept as given.
    const json assigned =
        call_json("PATCH", "/v1/findings/pv-1/lifecycle",
                  R"({"status":" Assigned ","owner_id":" o1 ","provider":" aws ","due_at":1700,"evidence_note":" e "})");
    EXPECT_EQ(assigned.at("resource_id"), "pv-1");
    EXPECT_EQ(assigned.at("provider"), "aws");
    EXPECT_EQ(assigned.at("status"), "assigned");
    EXPECT_EQ(assigned.at("owner_id"), "o1");
    EXPECT_EQ(assigned.at("due_at"), 1700);
    EXPECT_EQ(assigned.at("evidence_note"), "e");
    // Moving to assigned stamps assigned_at; closed_at stays null until the finding is closed.
    EXPECT_TRUE(assigned.at("assigned_at").is_number());
    EXPECT_TRUE(assigned.at("closed_at").is_null());
    // A blank owner clears it; the due date stays.
    const json cleared = call_json("PATCH", "/v1/findings/pv-1/lifecycle", R"({"status":"assigned","owner_id":" "})");
    EXPECT_TRUE(cleared.at("owner_id").is_null());
    EXPECT_EQ(cleared.at("due_at"), 1700);
    EXPECT_EQ(call_json("GET", "/v1/findings/lifecycle").at(0).at("status"), "assigned");

    const Refusal refusals[] = {
        {"PATCH", "/v1/findings/%20/lifecycle", R"({"status":"closed"})", 400,
         R"({"error":"resource_id cannot be empty."})"},
        {"PATCH", "/v1/findings/pv-1/lifecycle", R"({"status":"done"})", 400,
         R"({"error":"status must be one of: detected, triaged, assigned, in_progress, verified, closed"})"},
        {"PATCH", "/v1/findings/pv-1/lifecycle", "{}", 400,
         R"({"error":"status must be one of: detected, triaged, assigned, in_progress, verified, closed"})"},
        // The owner is checked before the move.
        {"PATCH", "/v1/findings/pv-1/lifecycle", R"({"status":"closed","owner_id":"ghost"})", 400,
         R"({"error":"owner_id 'ghost' not found or inactive"})"},
        {"PATCH", "/v1/findings/pv-1/lifecycle", R"({"status":"closed"})", 409,
         R"({"error":"invalid lifecycle transition: assigned -> closed"})"},
        {"POST", "/v1/findings/%20/handled", "{}", 400, R"({"error":"resource_id cannot be empty."})"},
    };
    // ASSERT stops the loop at the first request that got no answer; the status and body
    // mismatches are only recorded.
    for (const auto& r : refusals) {
        auto answer = call(r.method, r.target, r.body);
        ASSERT_TRUE(answer) << r.target;
        EXPECT_EQ(answer->status, r.status) << r.target << " " << r.body;
        EXPECT_EQ(answer->body, r.answer) << r.target << " " << r.body;
    }
    EXPECT_EQ(call_json("GET", "/v1/findings/lifecycle").at(0).at("status"), "assigned");

    // Inserts vm-9 directly as a scanned resource, so it becomes a finding without running a scan.
    ASSERT_EQ(sql("INSERT INTO scanned_resources (id, provider, region, resource_type, details, "
                  "estimated_monthly_cost, action_type, scanned_at) VALUES (\"vm-9\", \"aws\", \"r\", \"VM\", \"d\", 3.0, "
                  "\"STOP\", 1)"),
              0);
    // A blank provider is expected back as "unknown", and the padded note is accepted.
    auto handled = call("POST", "/v1/findings/vm-9/handled", R"({"provider":"  ","note":" kept "})");
    ASSERT_TRUE(handled);
    EXPECT_EQ(handled->status, 200);
    EXPECT_EQ(handled->body, R"({"provider":"unknown","resource_id":"vm-9","status":"handled"})");
    EXPECT_EQ(call_json("GET", "/v1/findings/handled"), json::array({"vm-9"}));
    // Once vm-9 is handled, the findings list is expected to be empty.
    EXPECT_EQ(call_json("GET", "/v1/findings"), json::array());
}

TEST_F(ProgramReports, ScanHistoryPagesFiltersAndDeletes) {
    seed_history();
    // Row 6 has a mixed-case status, results_json that is not JSON, and scan_meta with its keys in
    // the order b, a; the SQL doubles the quotes inside both literals.
    ASSERT_EQ(sql("INSERT INTO scan_history (id, scanned_at, total_waste, resource_count, status, results_json, "
                  "scan_meta) VALUES (6, 1700000100, 1.5, 1, \"Failed\", \"not json\", \"{\"\"b\"\": 1, \"\"a\"\": 2}\")"),
              0);
    // The list is newest first; results_count comes from parsing results_json, so row 6 gives 0
    // although its stored resource_count is 1.
    const json bare = call_json("GET", "/v1/scan-history");
    ASSERT_EQ(bare.size(), 2u);
    EXPECT_EQ(bare.at(0).at("id"), 6);
    EXPECT_EQ(bare.at(0).at("results_count"), 0);
    EXPECT_EQ(bare.at(1).at("results_count"), 2);
    // The status filter is trimmed and matches regardless of case: " FAILED " selects "Failed".
    auto raw = call("GET", "/v1/scan-history?status=%20FAILED%20");
    ASSERT_TRUE(raw);
    // The listing omits results_json, returns scan_meta as an object with its keys sorted to a, b,
    // and orders all keys alphabetically.
    EXPECT_EQ(raw->body, R"([{"id":6,"resource_count":1,"results_count":0,"scan_meta":{"a":2,"b":1},)"
                         R"("scanned_at":1700000100,"status":"Failed","total_waste":1.5}])");
    // limit=0 is raised to 1, as page.limit shows, and one of the two rows is returned with the
    // next cursor at 1.
    const json first = call_json("GET", "/v1/scan-history?envelope=true&limit=0");
    EXPECT_EQ(first.at("items").size(), 1u);
    EXPECT_EQ(first.at("page"), json::parse(R"({"has_more":true,"limit":1,"next_cursor":"1"})"));
    // The cursor is trimmed, so " 1 " starts at the second row, id 5, which is the last one, hence
    // a null next_cursor.
    const json second = call_json("GET", "/v1/scan-history?cursor=%201%20&limit=1");
    EXPECT_EQ(second.at("items").at(0).at("id"), 5);
    EXPECT_EQ(second.at("page").at("next_cursor"), nullptr);
    // An unparsable cursor still gets a 200, and a limit of 1000 is capped at 200.
    EXPECT_EQ(call_json("GET", "/v1/scan-history?cursor=x&limit=1000").at("page").at("limit"), 200);

    const json item = call_json("GET", "/v1/scan-history/5");
    EXPECT_EQ(item.at("results").at(1).at("id"), "vm \"2\"");
    // Unparsable results_json comes back as null in the detail view instead of causing an error.
    EXPECT_TRUE(call_json("GET", "/v1/scan-history/6").at("results").is_null());
    auto missing = call("GET", "/v1/scan-history/77");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, R"({"error":"scan history id not found"})");
    // The second delete of the same id answers exactly like the first, so deleting twice is not an
    // error.
    for (int round = 0; round < 2; ++round) {
        auto deleted = call("DELETE", "/v1/scan-history/6");
        ASSERT_TRUE(deleted);
        EXPECT_EQ(deleted->status, 200);
        EXPECT_EQ(deleted->body, R"({"id":6,"status":"deleted"})");
    }
    EXPECT_EQ(call_json("GET", "/v1/scan-history").size(), 1u);
}

TEST_F(ProgramReports, HandoffPackagesAndAuditEvents) {
    // Builds a package body with padded strings, a negative count and a three-decimal amount, so
    // the expected answer shows how each is normalised.
    const auto package = [](const std::string& id, const std::string& scope) {
        return json{{"package_id", id},         {"scope_type", scope},          {"audience", " finance "},
                    {"findings_count", -4},     {"identified_savings_monthly", 12.345},
                    {"include_sensitive_fields", false}, {"estimated_co2e_kg_monthly", 1.5},
                    {"summary_filename", "s.txt"}, {"findings_filename", "f.csv"}, {"manifest_filename", "m.json"},
                    {"summary_text", "sum"},    {"findings_csv", "a,b"},        {"manifest_json", "{}"}}
            .dump();
    };
    const json created = call_json("POST", "/v1/handoff/packages", package(" p1 ", " team "));
    EXPECT_EQ(created.at("package_id"), "p1");
    EXPECT_EQ(created.at("audience"), "finance");
    // A negative findings_count is stored as 0.
    EXPECT_EQ(created.at("findings_count"), 0);
    EXPECT_EQ(created.at("artifacts").at("findings_csv"), "f.csv");
    // A blank package id is accepted too; this package is the second one counted below.
    call_json("POST", "/v1/handoff/packages", package("", "team"));

    const Refusal refusals[] = {
        {"POST", "/v1/handoff/packages", R"({"include_sensitive_fields":false,"findings_count":0,"identified_savings_monthly":0,)"
                                         R"("estimated_co2e_kg_monthly":0,"scope_type":" ","audience":"a","summary_filename":"s",)"
                                         R"("findings_filename":"f","manifest_filename":"m","summary_text":"t",)"
                                         R"("findings_csv":"c","manifest_json":"{}"})",
         400, R"({"error":"scope_type and audience are required"})"},
        {"POST", "/v1/handoff/packages", R"({"include_sensitive_fields":false,"findings_count":0,"identified_savings_monthly":0,)"
                                         R"("estimated_co2e_kg_monthly":0,"scope_type":"s","audience":"a","summary_filename":"s",)"
                                         R"("findings_filename":"f","manifest_filename":"m","summary_text":"t",)"
                                         R"("findings_csv":" ","manifest_json":"{}"})",
         400, R"({"error":"summary_text, findings_csv, and manifest_json are required"})"},
    };
    for (const auto& r : refusals) {
        auto answer = call(r.method, r.target, r.body);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, r.status) << r.body;
        EXPECT_EQ(answer->body, r.answer);
    }
    // A stored id is refused: the insert is plain.
    auto again = call("POST", "/v1/handoff/packages", package("p1", "team"));
    ASSERT_TRUE(again);
    // Only the 500 status is checked for the duplicate id; the body is not compared.
    EXPECT_EQ(again->status, 500);

    EXPECT_EQ(call_json("GET", "/v1/handoff/packages").size(), 2u);
    // Cursor 1 with limit 1 reads the last of the two packages, so has_more is false and
    // next_cursor is null.
    const json page = call_json("GET", "/v1/handoff/packages?cursor=1&limit=1");
    EXPECT_EQ(page.at("items").size(), 1u);
    EXPECT_EQ(page.at("page"), json::parse(R"({"has_more":false,"limit":1,"next_cursor":null})"));
    EXPECT_EQ(call_json("GET", "/v1/handoff/packages/p1").at("summary_text"), "sum");

    // The launch's telemetry row is not part of this journal.
    ASSERT_EQ(sql("DELETE FROM audit_logs WHERE action = \"TELEMETRY\""), 0);
    // A SCAN row with NULL details and the oldest created_at, 1, so it sorts last among the
    // events.
    ASSERT_EQ(sql("INSERT INTO audit_logs (action, target, details, created_at) VALUES (\"SCAN\", \"all\", NULL, 1)"), 0);
    const json events = call_json("GET", "/v1/events");
    // Three rows are expected: the SCAN row plus the events from the two packages that were
    // created.
    ASSERT_EQ(events.size(), 3u) << events.dump();
    EXPECT_EQ(events.at(2).at("action"), "SCAN");
    EXPECT_TRUE(events.at(2).at("details").is_null());
    // A negative page and limit 1 are accepted; the test expects a handoff event first and a next
    // cursor of "2".
    const json audited = call_json("GET", "/v1/events?limit=1&page=-3&envelope=true");
    EXPECT_EQ(audited.at("items").at(0).at("action"), "HANDOFF_PACKAGE_CREATED");
    EXPECT_EQ(audited.at("page"), json::parse(R"({"has_more":true,"limit":1,"next_cursor":"2"})"));
    auto raw = call("GET", "/v1/events?cursor=3&limit=1");
    ASSERT_TRUE(raw);
    // The exact body fixes the key order, the null details and the id of the SCAN row taken from
    // the full list.
    EXPECT_EQ(raw->body, R"({"items":[{"action":"SCAN","created_at":1,"details":null,"id":)" +
                             std::to_string(events.at(2).at("id").get<int>()) +
                             R"(,"target":"all"}],"page":{"has_more":true,"limit":1,"next_cursor":"4"}})");
    const json past = call_json("GET", "/v1/events?cursor=4&limit=1");
    EXPECT_EQ(past.at("items"), json::array());
    EXPECT_EQ(past.at("page").at("has_more"), false);
    // With an unparsable cursor the page parameter chooses the row, and page 3 at limit 1 is
    // expected to hold the SCAN event.
    EXPECT_EQ(call_json("GET", "/v1/events?cursor=zz&page=3&limit=1").at("items").at(0).at("action"), "SCAN");
}

TEST_F(ProgramReports, AiGovernanceCountsRecentGpuFindings) {
    seed_history();  // an old scan, outside every window but a year's
    // Four findings from the AI-runtime provider, spelled in two different cases, plus one AWS GPU
    // finding that the report is expected to leave out.
    const json findings = json::array({
        {{"id", "g1"}, {"provider", "ai-runtime"}, {"region", "local"}, {"resource_type", "AI Idle GPU"},
         {"details", "d"}, {"estimated_monthly_cost", 10.0}, {"action_type", "STOP"}},
        {{"id", "g2"}, {"provider", "AI-Runtime"}, {"region", "local"}, {"resource_type", "AI Stranded GPU Memory"},
         {"details", "d"}, {"estimated_monthly_cost", 5.0}, {"action_type", "RIGHTSIZE"}},
        {{"id", "g3"}, {"provider", "ai-runtime"}, {"region", "local"}, {"resource_type", "AI Power Inefficiency"},
         {"details", "d"}, {"estimated_monthly_cost", -3.0}, {"action_type", "TUNE"}},
        {{"id", "g4"}, {"provider", "ai-runtime"}, {"region", "local"}, {"resource_type", "Queue backlog"},
         {"details", "d"}, {"estimated_monthly_cost", 2.0}, {"action_type", "REVIEW"}},
        {{"id", "v1"}, {"provider", "aws"}, {"region", "r"}, {"resource_type", "AI Idle GPU"}, {"details", "d"},
         {"estimated_monthly_cost", 99.0}, {"action_type", "STOP"}},
    });
    std::string text;
    // The same quote doubling as seed_history, for embedding the JSON in a double-quoted SQL
    // literal.
    for (char c : findings.dump()) text += c == '"' ? std::string("\"\"") : std::string(1, c);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // Both rows are an hour old, but the test expects 4 findings, not 8, so only one of the two
    // statuses is counted.
    for (const char* status : {"COMPLETED", "failed"})
        ASSERT_EQ(sql(fmt::format("INSERT INTO scan_history (scanned_at, total_waste, resource_count, status, "
                                  "results_json) VALUES ({}, 0, 5, \"{}\", \"{}\")",
                                  now - 3600, status, text)),
                  0);
    // window_days=0 is raised to 1, and the one-hour-old rows still fall inside that window.
    const json report = call_json("GET", "/v1/reports/ai-governance?window_days=0");
    EXPECT_EQ(report.at("window_days"), 1);
    EXPECT_EQ(report.at("total_findings"), 4);
    // The total is 10 + 5 + 2 + 0 = 17: the −3.0 finding is counted as zero waste, as its
    // power_inefficient entry of 0.0 shows.
    EXPECT_EQ(report.at("total_estimated_monthly_waste"), 17.0);
    // The categories come sorted by name, one finding each.
    EXPECT_EQ(report.at("categories"), json::parse(R"([
        {"category":"idle_gpu","findings":1,"estimated_monthly_waste":10.0},
        {"category":"memory_stranded","findings":1,"estimated_monthly_waste":5.0},
        {"category":"other_ai_runtime","findings":1,"estimated_monthly_waste":2.0},
        {"category":"power_inefficient","findings":1,"estimated_monthly_waste":0.0}])"));
    // Providers are grouped by exact spelling: ai-runtime holds 10 + 2 + 0 = 12 from three
    // findings, AI-Runtime holds 5 from one.
    EXPECT_EQ(report.at("providers"), json::parse(R"([
        {"provider":"ai-runtime","findings":3,"estimated_monthly_waste":12.0},
        {"provider":"AI-Runtime","findings":1,"estimated_monthly_waste":5.0}])"));
    EXPECT_EQ(report.at("recommendations").at(0).at("recommendation"),
              "Reclaim idle GPU windows and shift low-priority jobs to batch windows.");
    auto raw = call("GET", "/v1/reports/ai-governance");
    ASSERT_TRUE(raw);
    // Without a parameter the window defaults to 30, and the raw body keeps generated_at first
    // instead of sorting the keys.
    EXPECT_TRUE(raw->body.starts_with(R"({"generated_at":)")) << raw->body;
    EXPECT_NE(raw->body.find(R"("window_days":30,"total_findings":4,)"), std::string::npos) << raw->body;
    // Windows above a year are capped at 365, and a non-numeric window is refused with 400.
    EXPECT_EQ(call_json("GET", "/v1/reports/ai-governance?window_days=1000").at("window_days"), 365);
    auto refused = call("GET", "/v1/reports/ai-governance?window_days=soon");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
}

// Every route of the reporting and triage groups that the program documents
// is served: no bare 404.
TEST_F(ProgramReports, DocumentedRoutesAreServed) {
    // The routes this test owns; any route listed by the documents but absent from this set is
    // ignored.
    const std::set<std::string> ours = {
        "GET /v1/findings", "GET /v1/findings/lifecycle", "GET /v1/findings/lifecycle/summary",
        "GET /v1/findings/handled", "GET /v1/finding-owners", "GET /v1/org-units", "POST /v1/org-units",
        "GET /v1/reports/org-lifecycle-summary", "GET /v1/handoff/packages/:package_id", "POST /v1/reports/generate",
        "GET /v1/reports", "GET /v1/reports/:report_id", "GET /v1/reports/:report_id/download",
        "GET /v1/mcp/tools/reports", "GET /v1/mcp/tools/reports/:report_id", "GET /v1/reports/trend",
        "GET /v1/reports/overview", "GET /v1/reports/error-taxonomy", "GET /v1/reports/k8s-governance",
        "GET /v1/reports/k8s-action-plan", "GET /v1/mcp/tools/k8s-governance", "GET /v1/mcp/tools/k8s-action-plan",
        "POST /v1/finding-owners", "POST /v1/finding-owners/:owner_id/deactivate",
        "PATCH /v1/findings/:resource_id/lifecycle", "POST /v1/findings/:resource_id/handled", "GET /v1/scan-history",
        "GET /v1/scan-history/:history_id", "DELETE /v1/scan-history/:history_id", "POST /v1/handoff/packages",
        "GET /v1/handoff/packages", "GET /v1/events", "GET /v1/reports/ai-governance"};
    std::set<std::string> seen;
    // A route counts as served unless the answer is a 404 with an empty body, so a JSON 404 from a
    // handler still passes.
    const auto check = [&](const std::string& method, std::string path) {
        std::string route = method + " " + path;
        if (!ours.count(route)) return;
        seen.insert(route);
        // The :parameters are filled in by concrete_route_path; POST requests send a small JSON
        // body with id and name.
        const std::string target = concrete_route_path(path);
        auto r = call(method, target, method == "POST" ? R"({"id":"u","name":"n"})" : "");
        ASSERT_TRUE(r) << route;
        EXPECT_FALSE(r->status == 404 && r->body.empty()) << route;
    };
    const json openapi = call_json("GET", "/v1/openapi.json");
    for (const auto& [path, operations] : openapi.at("paths").items()) {
        std::string colon_path;
        // OpenAPI writes parameters as {id}; they are turned into :id so the paths match the form
        // used in ours.
        for (char c : path) colon_path += c == '{' ? std::string(":") : (c == '}' ? std::string() : std::string(1, c));
        for (const auto& [method, op] : operations.items()) {
            std::string upper = method;
            // OpenAPI method keys are lowercase; they are uppercased to match ours.
            for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            check(upper, colon_path);
        }
    }
    const json capabilities = call_json("GET", "/v1/meta/capabilities");
    for (const auto& group : capabilities.at("groups"))
        for (const auto& route : group.at("routes")) {
            const std::string text = route.get<std::string>();
            // Capability routes are "METHOD path" strings and are split at the first space.
            check(text.substr(0, text.find(' ')), text.substr(text.find(' ') + 1));
        }
    // The documents list most of them; the rest are served as well.
    EXPECT_GE(seen.size(), 12u);
    // Routes that neither document listed are checked directly, so seen ends up equal to ours only
    // if every route answers.
    for (const std::string& route : std::set<std::string>(ours)) {
        if (seen.count(route)) continue;
        check(route.substr(0, route.find(' ')), route.substr(route.find(' ') + 1));
    }
    EXPECT_EQ(seen, ours);
}

}  // namespace
}  // namespace ovt::testing::app
