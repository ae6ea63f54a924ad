// Scan jobs, schedules and the Kubernetes routes as the running program serves
// them: its local API on 127.0.0.1 and a port the system chose, a fake kubectl
// on PATH and a loopback webhook sink.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fakes/http_server.hpp"
#include "fakes/raw_http.hpp"
#include "fakes/tools/fake_tools.hpp"
#include "k8s/cluster_replies.hpp"
#include "program_fixture.hpp"

namespace ovt::testing::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// Stored as the api_access_token setting by start() and sent as the bearer token on every call().
constexpr const char* kToken = "jobs-test-token-0123456789abcdef";
// The exact body expected from every submitting route while six jobs are queued or running.
constexpr const char* kTooMany = R"({"error":"Too many scan jobs are in progress. Please retry in a moment."})";
// Every resource the cluster scan lists.
const std::vector<std::string> kClusterResources{"pods", "nodes", "pv", "deployments,statefulsets,daemonsets",
                                                 "services", "pvc"};

// status stays 0 when the request could not be sent or no answer arrived; body is a discarded JSON
// value when the text is not JSON.
struct Answer {
    int status = 0;
    std::string text;
    json body;
};

// Polls `done` every 20 ms until it holds or `limit` passes.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    // A steady clock, so changes to the wall clock do not shorten or stretch the limit.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    // One last check after the deadline, so a condition that became true during the final sleep
    // still counts.
    return done();
}

class JobsProgram : public ::testing::Test {
protected:
    // The fake kubectl is copied into bin_, which start() puts first on PATH, and made executable
    // for the owner. The kubeconfig names a single context "lab", and write_replies fills replies_
    // with the cluster answers the fake returns.
    void SetUp() override {
        if (!fs::exists(program())) GTEST_SKIP() << "program not built: " << program();
        if (!inst_.seeded) GTEST_SKIP() << "python3 with sqlite3 is needed to prepare the store";
        fs::copy_file(fake_tools_source_dir() / "kubectl", bin_ / "kubectl");
        fs::permissions(bin_ / "kubectl", fs::perms::owner_all);
        write_file(kubeconfig_, "apiVersion: v1\nkind: Config\ncurrent-context: lab\n"
                                "contexts:\n- name: lab\n  context: {cluster: c, user: u}\n");
        cluster::write_replies(replies_.path());
    }

    // The cluster is released first, so held kubectl calls can finish before shutdown. With no
    // child started, as after a skip, there is nothing to stop. wait_exit sends SIGKILL if SIGTERM
    // has not ended the program within 30 s.
    void TearDown() override {
        release_cluster();
        if (child_.pid <= 0) return;
        ::kill(child_.pid, SIGTERM);
        EXPECT_TRUE(wait_exit(child_.pid, 30s)) << "did not exit after SIGTERM";
        ::close(child_.out_fd);
    }

    // Starts the program once its store holds the token and `settings`.
    void start(std::vector<std::pair<std::string, std::string>> settings = {}) {
        // The token is appended after the caller's settings, so every start also stores it.
        settings.emplace_back("api_access_token", kToken);
        ASSERT_TRUE(inst_.put_settings(settings));
        auto env = inst_.env();
        const char* path = std::getenv("PATH");
        // bin_ goes first, so the fake kubectl is found before any real one; /usr/bin:/bin is used
        // when PATH is unset.
        env.push_back(fmt::format("PATH={}:{}", bin_.path().string(), path ? path : "/usr/bin:/bin"));
        // Points the fake kubectl at the replies directory that hold_cluster() and the tests write
        // into.
        env.push_back("OVT_FAKE_KUBECTL_DIR=" + replies_.path().string());
        env.push_back("OVT_SCHEDULER_PERIOD_MS=100");
        for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY", "http_proxy", "https_proxy",
                                 "all_proxy", "no_proxy"})
            env.push_back(fmt::format("{}=", name));
        child_ = spawn({"--headless"}, env);
        // The store asks for port 0, so the real port is learned from this log line.
        const std::string ready = "local api ready at http://127.0.0.1:";
        ASSERT_TRUE(wait_for_text(inst_.log, ready, 30s)) << read_file(inst_.log);
        const std::string log = read_file(inst_.log);
        // Points just past the ready text; from_chars then reads the decimal digits and stops at
        // the first non-digit.
        const char* at = log.data() + log.find(ready) + ready.size();
        ASSERT_EQ(std::from_chars(at, log.data() + log.size(), port_).ec, std::errc());
        // A parsed 0 would mean no usable port, since 0 is only the stored request for a
        // system-chosen one.
        ASSERT_NE(port_, 0) << log;
    }

    // Each call opens a new connection and sends Connection: close, so no state carries between
    // requests. Content-Type and Content-Length go out only with a non-empty body. Parsing without
    // exceptions leaves a discarded value for a non-JSON answer.
    Answer call(const std::string& method, const std::string& target, const std::string& body = "") const {
        fakes::RawConnection c(port_);
        std::string head = fmt::format("{} {} HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer {}\r\n", method, target, kToken);
        if (!body.empty()) head += fmt::format("Content-Type: application/json\r\nContent-Length: {}\r\n", body.size());
        Answer out;
        if (!c.send(head + "Connection: close\r\n\r\n" + body)) return out;
        auto answer = c.read_answer(40s);
        if (!answer) return out;
        out.status = answer->status;
        out.text = answer->body;
        out.body = json::parse(answer->body, nullptr, false);
        return out;
    }

    json job(const std::string& id) const { return call("GET", "/v1/scans/" + id).body; }

    // A scan of the fake cluster only.
    std::string cluster_scan_body() const {
        return json{{"selected_accounts", json::array()},
                    {"include_kubernetes", true},
                    {"kubeconfig_path", kubeconfig_.string()}}
            .dump();
    }

    // The fake cluster answers no call until release_cluster().
    void hold_cluster() const {
        for (const auto& r : kClusterResources) write_file(replies_ / (r + ".hold"), "");
    }
    void release_cluster() const {
        // Removing a file that is absent is not an error, so TearDown can release again after a
        // test already has.
        for (const auto& r : kClusterResources) fs::remove(replies_ / (r + ".hold"));
    }

    Installation inst_;
    TempDir bin_;
    TempDir replies_;
    // Initialized from inst_.dir, which relies on inst_ being declared above it.
    fs::path kubeconfig_ = inst_.dir / "kubeconfig";
    Child child_;
    std::uint16_t port_ = 0;
};

// Holding the cluster before start keeps all six jobs queued or running, which fills the job
// limit.
TEST_F(JobsProgram, SubmitFollowListCancelAndTheSixJobLimit) {
    hold_cluster();
    start();
    std::vector<std::string> ids;
    for (int i = 0; i < 6; ++i) {
        auto r = call("POST", "/v1/scans", cluster_scan_body());
        ASSERT_EQ(r.status, 200) << r.text;
        EXPECT_EQ(r.body["status"], "queued");
        ids.push_back(r.body["scan_id"].get<std::string>());
    }
    // Six jobs are queued or running: every submitting route refuses.
    for (const char* route : {"/scan", "/api/scan", "/v1/scans", "/v1/k8s/scans", "/v1/ai/scans"}) {
        // /v1/k8s/scans is given an empty JSON object as its body, the other routes no body; every
        // one must still refuse with 429.
        auto r = call("POST", route, route == std::string("/v1/k8s/scans") ? "{}" : "");
        EXPECT_EQ(r.status, 429) << route;
        EXPECT_EQ(r.text, kTooMany) << route;
    }
    auto tool = call("POST", "/v1/mcp/tools/run-scan", "{}");
    EXPECT_EQ(tool.status, 429) << tool.text;

    // Once the first job is running, the cancel below reaches the running-scan branch and gets
    // 409.
    ASSERT_TRUE(eventually([&] { return job(ids[0])["status"] == "running"; })) << job(ids[0]).dump();
    auto running = call("POST", "/v1/scans/" + ids[0] + "/cancel");
    EXPECT_EQ(running.status, 409);
    EXPECT_EQ(running.text, R"({"error":"Running scans cannot be canceled in current runtime."})");
    EXPECT_EQ(call("POST", "/v1/scans/nope/cancel").status, 404);
    EXPECT_EQ(call("GET", "/v1/scans/nope").status, 404);

    auto listed = call("GET", "/v1/scans");
    ASSERT_EQ(listed.status, 200) << listed.text;
    std::set<std::string> seen;
    for (const auto& j : listed.body) seen.insert(j["id"].get<std::string>());
    EXPECT_EQ(seen, std::set<std::string>(ids.begin(), ids.end()));
    // Six jobs in pages of four: the first page holds four with next_cursor "4", and cursor 4
    // returns the remaining two.
    auto page = call("GET", "/v1/scans?limit=4&envelope=true").body;
    EXPECT_EQ(page["items"].size(), 4u);
    EXPECT_EQ(page["page"]["next_cursor"], "4");
    EXPECT_EQ(call("GET", "/v1/scans?cursor=4").body["items"].size(), 2u);

    release_cluster();
    for (const auto& id : ids)
        ASSERT_TRUE(eventually([&] { return job(id)["status"] == "completed"; })) << job(id).dump();
    const json done = job(ids[0]);
    EXPECT_EQ(done["trigger_source"], "api:manual");
    EXPECT_GT(done["resources_found"].get<int>(), 0) << done.dump();
    auto progress = call("GET", "/v1/scans/" + ids[0] + "/progress").body;
    EXPECT_EQ(progress["phase"], "completed");
    // A completed job is not canceled again; the answer reports its terminal status.
    EXPECT_EQ(call("POST", "/v1/scans/" + ids[0] + "/cancel").text,
              fmt::format(R"({{"message":"Scan is already in terminal state.","scan_id":"{}","status":"completed"}})",
                          ids[0]));
    // Room again once they are done.
    EXPECT_EQ(call("POST", "/v1/scans", cluster_scan_body()).status, 200);
}

// Each scan of no accounts fails at once, which frees room quickly.
TEST_F(JobsProgram, TheJobTableKeepsAtMost250) {
    start();
    // Scans of nothing fail at once; a refusal while six are still active is retried.
    int accepted = 0;
    std::vector<std::string> ids;
    // 45 s bounds the whole submission loop, including the 429 retries.
    const auto until = std::chrono::steady_clock::now() + 45s;
    while (accepted < 260 && std::chrono::steady_clock::now() < until) {
        auto r = call("POST", "/v1/scans", R"({"selected_accounts":[]})");
        if (r.status == 429) {
            EXPECT_EQ(r.text, kTooMany);
            std::this_thread::sleep_for(10ms);
            continue;
        }
        ASSERT_EQ(r.status, 200) << r.text;
        ids.push_back(r.body["scan_id"].get<std::string>());
        ++accepted;
    }
    // 260 jobs are accepted so that ten more than the cap of 250 exist.
    ASSERT_EQ(accepted, 260);
    // Waits until nothing is queued or running, so every accepted job has reached failed before
    // counting.
    ASSERT_TRUE(eventually([&] {
        return call("GET", "/v1/scans?status=queued").body.empty() && call("GET", "/v1/scans?status=running").body.empty();
    }));
    const json failed = call("GET", "/v1/scans?status=failed&limit=250&envelope=true").body;
    EXPECT_EQ(failed["items"].size(), 250u);
    // has_more false shows exactly 250 jobs remain, not merely that one page held 250.
    EXPECT_FALSE(failed["page"]["has_more"].get<bool>());
    // Ten finished jobs made room (ties in finish time are pruned in table order).
    int gone = 0;
    for (const auto& id : ids) gone += call("GET", "/v1/scans/" + id).status == 404 ? 1 : 0;
    // 260 accepted − 250 kept = 10 ids that now answer 404.
    EXPECT_EQ(gone, 10);
    // A limit of 999 still yields 250, since the table itself holds no more.
    EXPECT_EQ(call("GET", "/v1/scans?limit=999").body.size(), 250u);
}

TEST_F(JobsProgram, ASchedulePassStartsTheDueScanAndItsWebhooksReachTheSink) {
    fakes::FakeHttpServer sink;
    sink.on("POST", "/hook", fakes::Reply::json(json::object()));
    // One active webhook aimed at the sink, with an empty events list and no secret; this test
    // expects both scan.completed and scan.failed to reach it.
    const json webhooks = json::array({{{"id", "w1"},
                                        {"name", "sink"},
                                        {"url", sink.url("/hook")},
                                        {"events", json::array()},
                                        {"is_active", true},
                                        {"created_at", 0},
                                        {"has_secret", false}}});
    start({{"api_webhooks_json", webhooks.dump()}});

    // Only a name and a scan body are given, with no timing fields.
    auto created = call("POST", "/v1/schedules",
                        json{{"name", "nightly"}, {"scan", json::parse(cluster_scan_body())}}.dump());
    ASSERT_EQ(created.status, 200) << created.text;
    const std::string id = created.body["id"].get<std::string>();
    // A one-time schedule due now: the next pass runs it once and disables it.
    json schedule;
    // value() yields null until last_scan_id appears, so the poll ends only when the schedule pass
    // has recorded its scan as a string.
    ASSERT_TRUE(eventually([&] {
        schedule = call("GET", "/v1/schedules/" + id).body;
        return schedule.value("last_scan_id", json()).is_string();
    })) << schedule.dump();
    EXPECT_FALSE(schedule["enabled"].get<bool>());
    const std::string scan_id = schedule["last_scan_id"].get<std::string>();
    ASSERT_TRUE(eventually([&] { return job(scan_id)["status"] == "completed"; })) << job(scan_id).dump();
    // A scheduled job records "schedule:" plus the schedule id as its trigger, where a direct API
    // submission records "api:manual".
    EXPECT_EQ(job(scan_id)["trigger_source"], "schedule:" + id);

    ASSERT_TRUE(sink.wait_for_requests(1, 20s));
    const auto hook = sink.requests().front();
    EXPECT_EQ(hook.header("X-OVT-Event"), "scan.completed");
    const json event = json::parse(hook.body);
    EXPECT_EQ(event["scan_id"], scan_id);
    EXPECT_EQ(event["status"], "completed");
    EXPECT_EQ(event["resources_found"], job(scan_id)["resources_found"]);

    // A scan that fails tells the sink so too.
    write_file(replies_ / "pods.exit", "1");
    auto failing = call("POST", "/v1/k8s/scans", json{{"path", kubeconfig_.string()}}.dump());
    ASSERT_EQ(failing.status, 200) << failing.text;
    // The second request to reach the sink is the failure event for this scan.
    ASSERT_TRUE(sink.wait_for_requests(2, 20s));
    const json failed = json::parse(sink.requests().back().body);
    EXPECT_EQ(failed["event"], "scan.failed");
    EXPECT_EQ(failed["scan_id"], failing.body["scan_id"]);
    EXPECT_TRUE(failed["error"].is_string());
    EXPECT_EQ(job(failed["scan_id"].get<std::string>())["status"], "failed");
}

TEST_F(JobsProgram, InventoryRoutesOverTheFakeKubectl) {
    start();
    const std::string q = "?path=" + kubeconfig_.string();
    // Three pods and three nodes come from the canned cluster replies.
    EXPECT_EQ(call("GET", "/v1/k8s/pods" + q).body.size(), 3u);
    EXPECT_EQ(call("GET", "/v1/k8s/nodes" + q).body.size(), 3u);
    for (const char* route : {"/v1/k8s/workloads", "/v1/k8s/persistent-volumes", "/v1/k8s/persistent-volume-claims",
                              "/v1/k8s/services", "/v1/k8s/gpu-summary"}) {
        auto r = call("GET", route + q);
        EXPECT_EQ(r.status, 200) << route << " " << r.text;
    }
    auto contexts = call("GET", "/v1/k8s/contexts" + q);
    EXPECT_EQ(contexts.status, 200) << contexts.text;
    // The stderr text reappears in the error body after "kubectl get nodes failed: ".
    write_file(replies_ / "nodes.stderr", "error: connection refused");
    write_file(replies_ / "nodes.exit", "1");
    auto refused = call("GET", "/v1/k8s/nodes" + q);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.text, R"({"error":"kubectl get nodes failed: error: connection refused"})");
}

}  // namespace
}  // namespace ovt::testing::app
