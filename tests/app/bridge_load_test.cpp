// The command bridge of the running program under bursts of commands:
// bounded threads and memory, no "database is locked".
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "program_fixture.hpp"

namespace ovt::testing {
namespace {

// The largest Threads and VmRSS (kB) of /proc/<pid>/status while it runs.
class StatusWatch {
public:
    // Sampling starts at construction on a jthread, every 5 ms, until stop() or destruction.
    explicit StatusWatch(pid_t pid)
        : thread_([this, pid](std::stop_token stop) {
              // The jthread destructor requests stop and joins, so the loop ends even if stop() is
              // never called.
              while (!stop.stop_requested()) {
                  sample(pid);
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}

    long threads() const { return threads_; }
    long rss_kb() const { return rss_kb_; }
    // Call before reading the final maxima; the join ensures no sample is still being written.
    void stop() {
        thread_.request_stop();
        thread_.join();
    }

private:
    void sample(pid_t pid) {
        // Running maximum; only the sampling thread writes, and the test reads after stop().
        threads_ = std::max(threads_.load(), proc_status_field(pid, "Threads:"));
        rss_kb_ = std::max(rss_kb_.load(), proc_status_field(pid, "VmRSS:"));
    }

    // Atomic because the sampling thread writes while the test thread may read.
    std::atomic<long> threads_{0};
    std::atomic<long> rss_kb_{0};
    // Declared last so the atomics are initialised before the thread starts sampling.
    std::jthread thread_;
};

// Results of one burst: answers that carry an id, the distinct ids, up to five error messages, the
// peak thread count and the RSS growth in kB.
struct Burst {
    std::size_t answers = 0;
    std::set<int> ids;
    std::vector<std::string> errors;
    long peak_threads = 0;
    long rss_growth_kb = 0;
};

// Sends `count` requests at once (one line each, made by `request(id)`) and
// reads every answer while the bridge runs.
template <class MakeRequest>
Burst send_burst(const Installation& inst, int count, MakeRequest request) {
    Burst burst;
    Child c = spawn({"--stdio-bridge"}, inst.env(), true);
    // Settled once the start-up task has finished.
    EXPECT_TRUE(wait_for_text(inst.log, "startup async init complete", std::chrono::seconds(20)));
    // Baseline RSS from a brief 20 ms watch after start-up, so growth is measured from the idle
    // program.
    const long rss_before = [&] {
        StatusWatch before(c.pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        before.stop();
        return before.rss_kb();
    }();
    std::string input;
    // The whole burst is built as one input of count lines before any of it is sent.
    for (int id = 1; id <= count; ++id) input += request(id) + "\n";
    // The watch covers exactly the exchange in converse.
    StatusWatch watch(c.pid);
    const std::string out = converse(c, input);
    watch.stop();
    // The program must exit with status 0 within 60 s after its input ends.
    const auto status = wait_exit(c.pid, std::chrono::seconds(60));
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);

    std::size_t start = 0;
    // Splits output on newlines; a trailing part without '\n' is not parsed.
    for (std::size_t lf; (lf = out.find('\n', start)) != std::string::npos; start = lf + 1) {
        const auto line = nlohmann::json::parse(out.substr(start, lf - start), nullptr, false);
        // Lines that are not JSON or carry no id are not counted as answers.
        if (line.is_discarded() || !line.contains("id")) continue;
        ++burst.answers;
        burst.ids.insert(line["id"].get<int>());
        // Keeps only the first five error messages, enough for the failure report.
        if (line.contains("err") && burst.errors.size() < 5) burst.errors.push_back(line["err"].get<std::string>());
    }
    burst.peak_threads = watch.threads();
    // Growth is peak RSS during the burst minus the idle baseline; e.g. 80000 kB peak and 60000 kB
    // before gives 20000.
    burst.rss_growth_kb = watch.rss_kb() - rss_before;
    return burst;
}

TEST(BridgeLoad, TenThousandPipelinedReadsAnswerWithoutErrorOnBoundedThreadsAndMemory) {
    Installation inst;
    if (!inst.seeded) GTEST_SKIP() << "python3 with sqlite3 is needed to prepare the store";
    constexpr int kReads = 10'000;
    const Burst burst = send_burst(inst, kReads, [](int id) {
        // Doubled braces are literal braces in fmt; id 7 gives
        // {"id":7,"cmd":"get_setting","args":{"key":"currency"}}.
        return fmt::format(R"({{"id":{},"cmd":"get_setting","args":{{"key":"currency"}}}})", id);
    });
    EXPECT_EQ(burst.answers, static_cast<std::size_t>(kReads));
    // Distinct ids show every request got its own answer, not just a matching count.
    EXPECT_EQ(burst.ids.size(), static_cast<std::size_t>(kReads));
    // errors.front() is only evaluated when the check fails, i.e. when errors is non-empty.
    EXPECT_TRUE(burst.errors.empty()) << burst.errors.front();
    // A few threads per core for the commands, not one each.
    EXPECT_LT(burst.peak_threads, 100);
    // Growth limit is 100 MiB.
    EXPECT_LT(burst.rss_growth_kb, 100 * 1024);
}

TEST(BridgeLoad, ThreeThousandConcurrentSavesAllLand) {
    Installation inst;
    if (!inst.seeded) GTEST_SKIP() << "python3 with sqlite3 is needed to prepare the store";
    constexpr int kSaves = 3'000;
    const Burst burst = send_burst(inst, kSaves, [](int id) {
        // Each save uses a distinct name "account N"; the credentials are a JSON string nested in
        // the args, hence the escaped quotes.
        return fmt::format(
            R"({{"id":{0},"cmd":"save_cloud_profile","args":{{"provider":"azure","name":"account {0}",)"
            R"("credentials":"{{\"tenant_id\":\"t\",\"client_id\":\"c\",\"client_secret\":\"a-long-client-secret\",)"
            R"(\"subscription_id\":\"s\"}}","timeout":null,"policy":null,"proxyProfileId":null}}}})",
            id);
    });
    EXPECT_EQ(burst.answers, static_cast<std::size_t>(kSaves));
    EXPECT_TRUE(burst.errors.empty()) << burst.errors.front();
    EXPECT_LT(burst.peak_threads, 100);

    // A second program run reads the store back, so the saves must have persisted, not just been
    // answered.
    Child c = spawn({"--stdio-bridge"}, inst.env(), true);
    const auto listed = nlohmann::json::parse(converse(c, R"({"id":1,"cmd":"list_cloud_profiles","args":{}})"
                                                          "\n"),
                                              nullptr, false);
    wait_exit(c.pid, std::chrono::seconds(30));
    ASSERT_TRUE(listed.contains("ok")) << listed;
    // One profile per save, so no save was lost.
    EXPECT_EQ(listed["ok"].size(), static_cast<std::size_t>(kSaves));
}

}  // namespace
}  // namespace ovt::testing
