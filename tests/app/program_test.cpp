// Black-box checks of the orvanta-hub program itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/http_server.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

fs::path program() {
    const char* dir = std::getenv("OVT_TEST_BINARY_DIR");
    return fs::path(dir ? dir : ".") / "orvanta-hub";
}

struct Child {
    pid_t pid = -1;
    int out_fd = -1;
    int in_fd = -1;  // the child's standard input when asked for
};

// Starts the program with the test's environment, `extra_env` ("NAME=value")
// replacing variables of the same name.
Child spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env, bool with_stdin = false) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& x : extra_env) replaced = replaced || x.substr(0, x.find('=')) == name;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv_s{program().string()};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    int in[2] = {-1, -1};
    if (with_stdin) {
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (with_stdin) posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    Child child;
    EXPECT_EQ(posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    child.out_fd = fds[0];
    if (with_stdin) {
        ::close(in[0]);
        child.in_fd = in[1];
    }
    return child;
}

std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

// Waits at most `limit` for the child; kills it when the time runs out.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return std::nullopt;
}

bool wait_for_text(const fs::path& file, const std::string& needle, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (ovt::testing::read_file(file).find(needle) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ovt::testing::read_file(file).find(needle) != std::string::npos;
}

// A data home whose store already keeps the local API on a loopback address
// and an ephemeral port, so a test never listens on other addresses.
struct Installation {
    ovt::testing::TempDir dir;
    fs::path log = dir / "ovt.log";

    Installation() {
        const fs::path store = dir / "data" / "com.orvanta.hub";
        fs::create_directories(store);
        fs::permissions(store, fs::perms::owner_all, fs::perm_options::replace);
        const std::string script =
            "import sqlite3, sys\n"
            "c = sqlite3.connect(sys.argv[1])\n"
            "c.execute('CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT)')\n"
            "c.executemany('INSERT OR REPLACE INTO settings VALUES (?, ?)', "
            "[('api_bind_host', '127.0.0.1'), ('api_port', '0')])\n"
            "c.commit()\n";
        const std::string db = (store / "ovt_pro.db").string();
        pid_t pid = -1;
        std::vector<std::string> args{"python3", "-c", script, db};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        seeded = posix_spawnp(&pid, "python3", nullptr, nullptr, argv.data(), environ) == 0;
        int status = 0;
        seeded = seeded && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    std::vector<std::string> env() const {
        return {"OVT_LOG_PATH=" + log.string(), "XDG_DATA_HOME=" + (dir / "data").string(),
                "HOME=" + (dir / "home").string(), "DISPLAY=", "WAYLAND_DISPLAY="};
    }

    bool seeded = false;
};

TEST(Program, VersionPrintsNameAndVersion) {
    Child c = spawn({"--version"}, {});
    const std::string out = read_all(c.out_fd);
    auto status = wait_exit(c.pid, std::chrono::seconds(10));
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_EQ(out, "orvanta-hub 3.1.0\n");
}

TEST(Program, HeadlessRunsUntilTerminatedAndExitsCleanly) {
    Installation inst;
    if (!inst.seeded) GTEST_SKIP() << "python3 with sqlite3 is needed to prepare the store";
    Child c = spawn({"--headless"}, inst.env());
    // Ready once the start-up task has finished.
    ASSERT_TRUE(wait_for_text(inst.log, "startup async init complete", std::chrono::seconds(20)))
        << ovt::testing::read_file(inst.log);
    ::kill(c.pid, SIGTERM);
    auto status = wait_exit(c.pid, std::chrono::seconds(20));
    const std::string out = read_all(c.out_fd);
    ASSERT_TRUE(status) << "did not exit after SIGTERM";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);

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
    EXPECT_NE(out.find("DEBUG: API Bind Host Setting: '127.0.0.1'\nDEBUG: API Port Setting: '0'\n"
                       "DEBUG: API Transport: http\nDEBUG: API Access Token loaded (36 chars)\n"),
              std::string::npos)
        << out;
}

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
    for (std::size_t lf; (lf = out.find('\n', start)) != std::string::npos; start = lf + 1) {
        const std::string line = out.substr(start, lf - start);
        const auto parsed = nlohmann::json::parse(line, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << "not a protocol line: " << line;
        if (parsed.contains("id")) answers[parsed["id"].get<int>()] = parsed;
    }
    EXPECT_EQ(start, out.size());
    ASSERT_EQ(answers.size(), 5u) << out;
    EXPECT_EQ(answers[1]["ok"]["path"], inst.log.string());
    EXPECT_EQ(answers[1]["ok"]["exists"], true);
    EXPECT_EQ(answers[2], nlohmann::json::parse(R"({"id":2,"ok":null})"));
    EXPECT_EQ(answers[3]["err"],
              "invalid args `meta` for command `track_event`: command track_event missing required key meta");
    EXPECT_EQ(answers[4]["err"], "Command RUN_SCAN not found");
    EXPECT_EQ(answers[5]["err"], "Only http/https URLs are allowed.");
    EXPECT_EQ(out.find("DEBUG:"), std::string::npos);
}

// ---- Provider accounts through the running program, against a loopback fake.

// The program in --stdio-bridge mode, one request at a time.
class Bridge {
public:
    Bridge(const Installation& inst, std::vector<std::string> extra_env) {
        auto env = inst.env();
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        child_ = spawn({"--stdio-bridge"}, env, true);
    }
    ~Bridge() {
        ::close(child_.in_fd);
        ::close(child_.out_fd);
        wait_exit(child_.pid, std::chrono::seconds(30));
    }

    // The answer line of the request ({"ok": ...} or {"err": ...}); null when none came in time.
    nlohmann::json call(const std::string& cmd, const nlohmann::json& args,
                        std::chrono::seconds limit = std::chrono::seconds(90)) {
        const int id = ++next_id_;
        const std::string line = nlohmann::json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump() + "\n";
        if (::write(child_.in_fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return nullptr;
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            for (std::size_t lf; (lf = buffer_.find('\n')) != std::string::npos;) {
                const auto parsed = nlohmann::json::parse(buffer_.substr(0, lf), nullptr, false);
                buffer_.erase(0, lf + 1);
                if (parsed.is_object() && parsed.value("id", 0) == id) return parsed;
            }
            pollfd pfd{child_.out_fd, POLLIN, 0};
            if (::poll(&pfd, 1, 200) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::read(child_.out_fd, buf, sizeof buf);
            if (n <= 0) return nullptr;
            buffer_.append(buf, static_cast<std::size_t>(n));
        }
        return nullptr;
    }

private:
    Child child_;
    std::string buffer_;
    int next_id_ = 0;
};

struct ProviderCase {
    std::string provider;
    std::string good_credentials;
    std::string bad_credentials;
    std::string success_text;
    // Scripts the fake: data for the good credential, 401 for any other.
    std::function<void(ovt::fakes::FakeHttpServer&)> script;
};

std::string old_time() { return "2020-01-01T00:00:00Z"; }

// Answers `body` when the request carries `value` in `header`, 401 otherwise.
ovt::fakes::Handler when_authorised(std::string header, std::string value, nlohmann::json body) {
    return [header, value, body](const ovt::fakes::RecordedRequest& r) {
        return r.header(header) == value ? ovt::fakes::Reply::json(body) : ovt::fakes::Reply::text("denied", 401);
    };
}

// A fake answering each path with data for the good credential.
std::function<void(ovt::fakes::FakeHttpServer&)> routes(std::string header, std::string value,
                                                        std::vector<std::pair<std::string, nlohmann::json>> paths) {
    return [=](ovt::fakes::FakeHttpServer& fake) {
        fake.set_fallback(ovt::fakes::Reply::text("denied", 401));
        for (const auto& [path, body] : paths) fake.on("GET", path, when_authorised(header, value, body));
    };
}

std::vector<ProviderCase> provider_cases() {
    using nlohmann::json;
    const json none = json::array();
    const json stopped = json::array({{{"id", "i-1"}, {"status", "stopped"}}});
    const json volume = json::array({{{"id", "v-1"}, {"size", 50}}});
    std::vector<ProviderCase> cases{
        {"civo", R"({"token":"good"})", R"({"token":"bad"})", "Civo Connection Successful!",
         routes("Authorization", "Bearer good",
                {{"/v2/instances", {{"instances", stopped}}},
                 {"/v2/volumes", {{"volumes", volume}}},
                 {"/v2/reserved_ips", {{"ips", none}}},
                 {"/v2/snapshots", {{"snapshots", json::array({{{"id", "s-1"}, {"created_at", old_time()}}})}}}})},
        {"hetzner", "good", "bad", "Hetzner Connection Successful!",
         routes("Authorization", "Bearer good",
                {{"/v1/servers", {{"servers", json::array({{{"id", 7}, {"status", "off"}, {"name", "web"}}})}}},
                 {"/v1/volumes", {{"volumes", json::array({{{"id", 8}, {"server", nullptr}, {"size", 40}}})}}},
                 {"/v1/floating_ips", {{"floating_ips", none}}},
                 {"/v1/images", {{"images", none}}}})},
        {"gcore", R"({"token":"good"})", R"({"token":"bad"})", "Gcore Connection Successful!",
         routes("Authorization", "Bearer good",
                {{"/cloud/v1/instances", {{"instances", stopped}}},
                 {"/cloud/v1/volumes", {{"volumes", volume}}},
                 {"/cloud/v1/floatingips", {{"floatingips", none}}},
                 {"/cloud/v1/snapshots", {{"snapshots", none}}}})},
        {"upcloud", R"({"username":"good","password":"pw"})", R"({"username":"bad","password":"pw"})",
         "UpCloud Connection Successful!",
         routes("Authorization", "Basic Z29vZDpwdw==",
                {{"/1.3/account", {{"account", {{"username", "good"}}}}},
                 {"/1.3/server", {{"servers", {{"server", json::array({{{"uuid", "u-1"}, {"state", "stopped"}}})}}}}},
                 {"/1.3/storage", {{"storages", {{"storage", json::array({{{"uuid", "d-1"}, {"size", 25}}})}}}}},
                 {"/1.3/ip_address", {{"ip_addresses", {{"ip_address", none}}}}}})},
        {"contabo", R"({"token":"good"})", R"({"token":"bad"})", "Contabo Connection Successful!",
         routes("Authorization", "Bearer good",
                {{"/v1/compute/instances", {{"instances", stopped}}},
                 {"/v1/compute/volumes", {{"volumes", volume}}},
                 {"/v1/network/ips", {{"ips", none}}},
                 {"/v1/compute/snapshots", {{"snapshots", none}}}})},
        {"ionos", R"({"token":"good"})", R"({"token":"bad"})", "IONOS Connection Successful!",
         routes("Authorization", "Bearer good",
                {{"/cloudapi/v6/datacenters", {{"items", json::array({{{"id", "dc1"}}})}}},
                 {"/cloudapi/v6/datacenters/dc1/servers",
                  {{"items", json::array({{{"id", "s1"}, {"properties", {{"vmState", "SHUTOFF"}}}}})}}},
                 {"/cloudapi/v6/datacenters/dc1/servers/s1/volumes", {{"items", none}}},
                 {"/cloudapi/v6/datacenters/dc1/volumes", {{"items", json::array({{{"id", "v1"}}})}}},
                 {"/cloudapi/v6/ipblocks", {{"items", none}}},
                 {"/cloudapi/v6/snapshots", {{"items", none}}}})},
        {"equinix", R"({"token":"good"})", R"({"token":"bad"})", "Equinix Metal Connection Successful!",
         routes("X-Auth-Token", "good",
                {{"/metal/v1/projects", {{"projects", json::array({{{"id", "p1"}}})}}},
                 {"/metal/v1/projects/p1/devices", {{"devices", json::array({{{"id", "d1"}, {"state", "inactive"}}})}}},
                 {"/metal/v1/projects/p1/storage", {{"volumes", json::array({{{"id", "v1"}}})}}},
                 {"/metal/v1/projects/p1/reserved-ips", {{"reserved_ips", none}}},
                 {"/metal/v1/projects/p1/volume-snapshots", {{"snapshots", none}}}})},
    };
    ProviderCase ovh{"ovh", R"({"application_key":"good","application_secret":"s","consumer_key":"c"})",
                     R"({"application_key":"bad","application_secret":"s","consumer_key":"c"})",
                     "OVHcloud Connection Successful! (project: p1)",
                     routes("X-Ovh-Application", "good",
                            {{"/1.0/cloud/project", json::array({"p1"})},
                             {"/1.0/cloud/project/p1/instance", json::array({{{"id", "i1"}, {"status", "STOPPED"}}})},
                             {"/1.0/cloud/project/p1/volume", json::array({{{"id", "v1"}}})},
                             {"/1.0/cloud/project/p1/ip", none},
                             {"/1.0/cloud/project/p1/snapshot", none}})};
    ovh.script = [base = ovh.script](ovt::fakes::FakeHttpServer& fake) {
        base(fake);
        fake.on("GET", "/1.0/auth/time", ovt::fakes::Reply::text("1700000000"));
    };
    cases.push_back(std::move(ovh));
    return cases;
}

nlohmann::json account_args(const ProviderCase& c) {
    return {{"provider", c.provider}, {"name", "lab"}, {"credentials", c.good_credentials}};
}

nlohmann::json scan_args(const std::string& account_id) {
    return {{"demoMode", false}, {"includeKubernetes", false}, {"includeAiRuntime", false},
            {"selectedAccounts", nlohmann::json::array({account_id})}};
}

std::string endpoints_file(const Installation& inst, const ovt::fakes::FakeHttpServer& fake) {
    nlohmann::json entries;
    for (const char* name : {"civo", "hetzner", "gcore", "upcloud", "contabo", "contabo_auth", "ionos", "equinix", "ovh"})
        entries[name] = fake.base_url();
    return ovt::testing::write_file(inst.dir / "endpoints.json", entries.dump()).string();
}

TEST(ProgramProviders, AccountsAreTestedAndScannedIntoPricedFindingsAndHistory) {
    for (const ProviderCase& c : provider_cases()) {
        SCOPED_TRACE(c.provider);
        Installation inst;
        if (!inst.seeded) GTEST_SKIP() << "python3 with sqlite3 is needed to prepare the store";
        ovt::fakes::FakeHttpServer fake;
        c.script(fake);
        Bridge bridge(inst, {"OVT_ENDPOINTS_FILE=" + endpoints_file(inst, fake)});

        const auto saved = bridge.call("save_cloud_profile", account_args(c));
        ASSERT_TRUE(saved.contains("ok")) << saved.dump();
        const std::string id = saved["ok"].get<std::string>();

        const auto passed = bridge.call("test_connection", {{"provider", c.provider}, {"credentials", c.good_credentials},
                                                            {"silent", true}});
        EXPECT_EQ(passed["ok"], c.success_text) << passed.dump();
        const auto refused = bridge.call("test_connection", {{"provider", c.provider}, {"credentials", c.bad_credentials},
                                                             {"silent", true}});
        ASSERT_TRUE(refused.contains("err")) << refused.dump();
        EXPECT_NE(refused["err"].get<std::string>().find("Auth Failed"), std::string::npos) << refused.dump();
        EXPECT_NE(refused["err"].get<std::string>().find("(401)"), std::string::npos) << refused.dump();

        const auto scanned = bridge.call("run_scan", scan_args(id));
        ASSERT_TRUE(scanned.contains("ok")) << scanned.dump();
        ASSERT_GE(scanned["ok"].size(), 2u) << scanned.dump();
        for (const auto& f : scanned["ok"]) EXPECT_GT(f["estimated_monthly_cost"].get<double>(), 0.0) << f.dump();

        const auto history = bridge.call("get_scan_history", nlohmann::json::object());
        ASSERT_TRUE(history.contains("ok")) << history.dump();
        ASSERT_EQ(history["ok"].size(), 1u) << history.dump();
        EXPECT_EQ(history["ok"][0]["resource_count"], scanned["ok"].size());
    }
}

TEST(ProgramProviders, AProviderAnsweringErrorsNeverGivesACleanScan) {
    for (const ProviderCase& c : provider_cases()) {
        SCOPED_TRACE(c.provider);
        Installation inst;
        if (!inst.seeded) GTEST_SKIP() << "python3 with sqlite3 is needed to prepare the store";
        ovt::fakes::FakeHttpServer fake;
        fake.set_fallback(ovt::fakes::Reply::text("internal error", 500));
        Bridge bridge(inst, {"OVT_ENDPOINTS_FILE=" + endpoints_file(inst, fake)});

        const auto saved = bridge.call("save_cloud_profile", account_args(c));
        ASSERT_TRUE(saved.contains("ok")) << saved.dump();
        const auto scanned = bridge.call("run_scan", scan_args(saved["ok"].get<std::string>()));
        ASSERT_TRUE(scanned.contains("err")) << scanned.dump();
        EXPECT_NE(scanned["err"].get<std::string>().find("failed checks: "), std::string::npos) << scanned.dump();
        const auto history = bridge.call("get_scan_history", nlohmann::json::object());
        EXPECT_TRUE(history["ok"].empty()) << history.dump();
    }
}

}  // namespace

namespace {

// The governance and analyst commands answer through the bridge instead of
// "Command ... not found".
TEST(Program, StdioBridgeServesTheGovernanceCommands) {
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
    ASSERT_EQ(answers.size(), requests.size()) << out;
    for (int id = 1; id <= 6; ++id) EXPECT_TRUE(answers[id].contains("ok")) << answers[id];
    EXPECT_EQ(answers[1]["ok"]["name"], "Platform");
    // Each command is a task of its own, so the listing may run before the write.
    EXPECT_EQ(answers[2]["ok"]["org_unit_id"], "u1");
    EXPECT_TRUE(answers[3]["ok"].is_array());
    EXPECT_EQ(answers[4]["ok"]["window_days"], 90);
    EXPECT_EQ(answers[5]["ok"]["basis"], "empty");
    EXPECT_EQ(answers[6]["ok"]["intent"], "top_account");
    EXPECT_EQ(answers[7]["err"], "handoff package id not found");
    EXPECT_EQ(answers[8]["err"], "id and name are required");
}

}  // namespace
