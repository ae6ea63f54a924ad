// Black-box checks of the orvanta-hub program itself.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "fakes/http_server.hpp"
#include "program_fixture.hpp"

namespace ovt::testing {
namespace {

// Reads output to end-of-file before waiting. The exact text, including the final newline, must
// match.
TEST(Program, VersionPrintsNameAndVersion) {
    Child c = spawn({"--version"}, {});
    const std::string out = read_all(c.out_fd);
    auto status = wait_exit(c.pid, std::chrono::seconds(10));
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_EQ(out, "orvanta-hub 3.1.0\n");
}

// The program must run headless until SIGTERM, exit with status 0 and leave its log and stdout in
// a known state.
TEST(Program, HeadlessRunsUntilTerminatedAndExitsCleanly) {
    Installation inst;
    // The test cannot run without a seeded store, so it is skipped rather than failed.
    if (!inst.seeded) GTEST_SKIP() << "python3 with sqlite3 is needed to prepare the store";
    Child c = spawn({"--headless"}, inst.env());
    // Ready once the start-up task has finished.
    ASSERT_TRUE(wait_for_text(inst.log, "startup async init complete", std::chrono::seconds(20)))
        << ovt::testing::read_file(inst.log);
    ::kill(c.pid, SIGTERM);
    // The status is collected before reading stdout. The output stays buffered in the pipe until
    // read_all drains it.
    auto status = wait_exit(c.pid, std::chrono::seconds(20));
    const std::string out = read_all(c.out_fd);
    ASSERT_TRUE(status) << "did not exit after SIGTERM";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);

    // Each expected line is searched from where the previous one was found, so the lines must
    // appear in this order. Because at stays at the match start, two identical adjacent
    // expectations could both match one log line.
    const std::string log = ovt::testing::read_file(inst.log);
    std::size_t at = 0;
    for (const char* line : {"main entered", "setup begin", "setup complete", "startup async init begin",
                             "startup async db ready", "startup async proxy configured: mode=none has_url=false",
                             "startup async api settings loaded: bind_host=127.0.0.1 port=0 tls=false token_len=36",
                             "startup async init complete", "shutdown on signal 15"}) {
        const auto found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << log;
        at = found;
    }
    // In headless mode these DEBUG lines must reach stdout, while the bridge test below requires
    // none.
    EXPECT_NE(out.find("DEBUG: API Bind Host Setting: '127.0.0.1'\nDEBUG: API Port Setting: '0'\n"
                       "DEBUG: API Transport: http\nDEBUG: API Access Token loaded (36 chars)\n"),
              std::string::npos)
        << out;
}

// A stored bind host that is neither an IP address nor a host name must be reported at start-up
// without stopping start-up.
TEST(Program, AnUnusableStoredBindHostIsSaidAtStartUp) {
    // put_settings stores the host with its shell characters literally.
    Installation inst("0", "127.0.0.1; rm -rf /");
    if (!inst.seeded) GTEST_SKIP() << "python3 with sqlite3 is needed to prepare the store";
    // capture_stderr is needed so that c.err_fd is a readable pipe.
    Child c = spawn({"--headless"}, inst.env(), SpawnOptions{.capture_stderr = true});
    ASSERT_TRUE(wait_for_text(inst.log, "startup async init complete", std::chrono::seconds(20)))
        << ovt::testing::read_file(inst.log);
    ::kill(c.pid, SIGTERM);
    ASSERT_TRUE(wait_exit(c.pid, std::chrono::seconds(20)));
    (void)read_all(c.out_fd);
    // Both streams are read after exit. The message must appear on stderr with the program-name
    // prefix and also in the log.
    const std::string stderr_text = read_all(c.err_fd);
    const std::string said = "startup async api start failed: the stored api_bind_host \"127.0.0.1; rm -rf /\" is not "
                             "an IP address or a host name";
    EXPECT_NE(stderr_text.find("orvanta-hub: " + said), std::string::npos) << stderr_text;
    const std::string log = ovt::testing::read_file(inst.log);
    EXPECT_NE(log.find(said), std::string::npos) << log;
    // No bind attempt may be logged, so the bad host is rejected before any listening starts.
    EXPECT_EQ(log.find("local api attempting bind"), std::string::npos) << log;
}

// One bridge session: the answers by id.
std::map<int, nlohmann::json> bridge(const Installation& inst, const std::string& input,
                                     std::vector<std::string> extra_env = {}) {
    // Unlike the strict parsing in the tests below, this helper skips unparseable lines and lines
    // without an id. For a repeated id, the later answer wins.
    auto env = inst.env();
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    Child c = spawn({"--stdio-bridge"}, env, true);
    // All input is written before any output is read, so requests and answers must fit in the pipe
    // buffers.
    EXPECT_EQ(::write(c.in_fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(c.in_fd);
    const std::string out = read_all(c.out_fd);
    EXPECT_TRUE(wait_exit(c.pid, std::chrono::seconds(60))) << "did not exit at end of input";
    std::map<int, nlohmann::json> answers;
    std::size_t start = 0;
    // Only newline-terminated lines are parsed. A final fragment without '\n' is ignored.
    for (std::size_t lf; (lf = out.find('\n', start)) != std::string::npos; start = lf + 1) {
        const auto parsed = nlohmann::json::parse(out.substr(start, lf - start), nullptr, false);
        if (!parsed.is_discarded() && parsed.contains("id")) answers[parsed["id"].get<int>()] = parsed;
    }
    return answers;
}

// Each bridge() call starts a fresh program on the same installation, and the fake serves a
// 20000-byte body over TLS.
TEST(Program, HttpsDownloadTrustsACompanyCaGivenThroughSslCertFile) {
    Installation inst;
    if (!inst.seeded) GTEST_SKIP() << "python3 with sqlite3 is needed to prepare the store";
    ovt::fakes::FakeHttpServer fake(ovt::fakes::FakeOptions{.https = true, .common_name = "Company Root CA"});
    fake.on("GET", "/App.dmg", ovt::fakes::Reply::text(std::string(20'000, 'x')));
    const std::string request = nlohmann::json({{"id", 1},
                                                {"cmd", "download_and_install_update"},
                                                {"args", {{"url", fake.url("/App.dmg")}, {"proxyChoice", "__direct__"}}}})
                                    .dump() + "\n";

    // Empty SSL_CERT_FILE and SSL_CERT_DIR keep the fake's CA untrusted, so the download must fail
    // with a certificate error.
    auto untrusted = bridge(inst, request, {"SSL_CERT_FILE=", "SSL_CERT_DIR="});
    ASSERT_TRUE(untrusted[1].contains("err")) << untrusted[1];
    EXPECT_NE(untrusted[1]["err"].get<std::string>().find("certificate"), std::string::npos) << untrusted[1];

    // Once the fake's CA file is trusted, the download gets through. The installer is saved under
    // HOME/Downloads, and HOME is inst.dir/home from env().
    auto trusted = bridge(inst, request, {"SSL_CERT_FILE=" + fake.ca_file().string()});
    ASSERT_TRUE(trusted[1].contains("err")) << trusted[1];  // saved, not opened: no digest came with it
    const std::string err = trusted[1]["err"];
    EXPECT_TRUE(err.starts_with("The installer was saved to " + (inst.dir / "home" / "Downloads").string()))
        << err;
    EXPECT_NE(err.find("but not opened: no SHA-256 digest or signature came with the request"), std::string::npos)
        << err;
}

// Every request gets one answer line on stdout: a result, argument errors, an unknown command and
// a refused URL scheme. The program must exit 0 once its input ends.
TEST(Program, StdioBridgeAnswersEveryRequestOnStandardOutput) {
    Installation inst;
    if (!inst.seeded) GTEST_SKIP() << "python3 with sqlite3 is needed to prepare the store";
    Child c = spawn({"--stdio-bridge"}, inst.env(), true);
    const std::string input =
        "{\"id\":1,\"cmd\":\"get_system_log_overview\",\"args\":{}}\n"
        "{\"id\":2,\"cmd\":\"track_event\",\"args\":{\"event\":\"app_view_tab\",\"meta\":{\"tab\":\"cli\"}}}\n"
        "{\"id\":3,\"cmd\":\"track_event\",\"args\":{\"event\":\"x\"}}\n"
        "{\"id\":4,\"cmd\":\"RUN_SCAN\",\"args\":{}}\n"
        "{\"id\":5,\"cmd\":\"open_external_url\",\"args\":{\"url\":\"ftp://example.com\"}}\n";
    ASSERT_EQ(::write(c.in_fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(c.in_fd);  // end of input ends the program once the answers are out
    const std::string out = read_all(c.out_fd);
    auto status = wait_exit(c.pid, std::chrono::seconds(30));
    ASSERT_TRUE(status) << "did not exit at end of input";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);

    std::map<int, nlohmann::json> answers;
    std::size_t start = 0;
    // Strict here: every stdout line must be valid JSON.
    for (std::size_t lf; (lf = out.find('\n', start)) != std::string::npos; start = lf + 1) {
        const std::string line = out.substr(start, lf - start);
        const auto parsed = nlohmann::json::parse(line, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << "not a protocol line: " << line;
        if (parsed.contains("id")) answers[parsed["id"].get<int>()] = parsed;
    }
    // start reaching the end means the output ends with a newline and has no partial last line.
    EXPECT_EQ(start, out.size());
    // Five distinct ids, one answer each.
    ASSERT_EQ(answers.size(), 5u) << out;
    EXPECT_EQ(answers[1]["ok"]["path"], inst.log.string());
    EXPECT_EQ(answers[1]["ok"]["exists"], true);
    // The whole answer object is compared, so the answer for id 2 may carry no keys other than id
    // and ok.
    EXPECT_EQ(answers[2], nlohmann::json::parse(R"({"id":2,"ok":null})"));
    EXPECT_EQ(answers[3]["err"],
              "invalid args `meta` for command `track_event`: command track_event missing required key meta");
    EXPECT_EQ(answers[4]["err"], "Command RUN_SCAN not found");
    EXPECT_EQ(answers[5]["err"], "Only http/https URLs are allowed.");
    // Bridge mode keeps stdout for protocol lines only, unlike headless mode.
    EXPECT_EQ(out.find("DEBUG:"), std::string::npos);
}

}  // namespace

namespace {

// The governance and analyst commands answer through the bridge instead of
// "Command ... not found".
TEST(Program, StdioBridgeServesTheGovernanceCommands) {
    // Id 8 sends a blank id to check the required-field error.
    Installation inst;
    if (!inst.seeded) GTEST_SKIP() << "python3 with sqlite3 is needed to prepare the store";
    Child c = spawn({"--stdio-bridge"}, inst.env(), true);
    const std::vector<std::string> requests{
        R"({"id":1,"cmd":"upsert_org_unit_record","args":{"id":"u1","name":"Platform"}})",
        R"({"id":2,"cmd":"upsert_finding_owner_record","args":{"id":"o1","displayName":"One","orgUnitId":"u1"}})",
        R"({"id":3,"cmd":"list_finding_owner_records","args":{}})",
        R"({"id":4,"cmd":"get_governance_stats","args":{"windowDays":120}})",
        R"({"id":5,"cmd":"get_ai_analyst_summary","args":{}})",
        R"({"id":6,"cmd":"ask_ai_analyst_local","args":{"question":"Which account?"}})",
        R"({"id":7,"cmd":"get_handoff_package_record","args":{"packageId":"none"}})",
        R"({"id":8,"cmd":"upsert_org_unit_record","args":{"id":" ","name":"x"}})",
    };
    std::string input;
    for (const auto& r : requests) input += r + "\n";
    // All eight requests are written before reading and fit easily in the pipe buffer.
    ASSERT_EQ(::write(c.in_fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(c.in_fd);
    const std::string out = read_all(c.out_fd);
    auto status = wait_exit(c.pid, std::chrono::seconds(30));
    ASSERT_TRUE(status) << "did not exit at end of input";

    std::map<int, nlohmann::json> answers;
    std::size_t start = 0;
    for (std::size_t lf; (lf = out.find('\n', start)) != std::string::npos; start = lf + 1) {
        const auto parsed = nlohmann::json::parse(out.substr(start, lf - start), nullptr, false);
        ASSERT_FALSE(parsed.is_discarded());
        if (parsed.contains("id")) answers[parsed["id"].get<int>()] = parsed;
    }
    // Each request must be answered exactly once.
    ASSERT_EQ(answers.size(), requests.size()) << out;
    // Ids 1 to 6 must succeed, while ids 7 and 8 must fail with the messages checked below.
    for (int id = 1; id <= 6; ++id) EXPECT_TRUE(answers[id].contains("ok")) << answers[id];
    EXPECT_EQ(answers[1]["ok"]["name"], "Platform");
    // Each command is a task of its own, so the listing may run before the write.
    EXPECT_EQ(answers[2]["ok"]["org_unit_id"], "u1");
    EXPECT_TRUE(answers[3]["ok"].is_array());
    // 120 days are asked for, but the answer reports 90.
    EXPECT_EQ(answers[4]["ok"]["window_days"], 90);
    EXPECT_EQ(answers[5]["ok"]["basis"], "empty");
    EXPECT_EQ(answers[6]["ok"]["intent"], "top_account");
    EXPECT_EQ(answers[7]["err"], "handoff package id not found");
    EXPECT_EQ(answers[8]["err"], "id and name are required");
}

}  // namespace
}  // namespace ovt::testing
