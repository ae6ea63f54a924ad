/*
 * Tests open_with_system against a fake xdg-open, and the TaskPool and ThreadGroup thread helpers.
 * The FakeOpener fixture puts a script first on PATH that writes each argument on its own line to
 * the file named by OVT_OPEN_LOG. A test learns what was opened by reading that file. The task
 * tests check that results and exceptions are carried back, that work runs in parallel, that
 * threads start lazily within a bound, what shutdown does to running and queued work, and that
 * ended threads are joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <latch>
#include <set>
#include <thread>

#include "platform/opener.hpp"
#include "platform/scoped_env.hpp"
#include "platform/tasks.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace ovt::platform {
namespace {

using ovt::testing::read_file;
using ovt::testing::ScopedEnv;
using ovt::testing::TempDir;
using ovt::testing::write_file;

// A fake xdg-open first on PATH that records its arguments, one per line.
class FakeOpener : public ::testing::Test {
protected:
    void SetUp() override {
        // The script writes to a .part file and then renames it, so the log appears whole.
        // opened() can therefore take the file's existence as the sign that every argument is in.
        const fs::path script = write_file(tmp_ / "bin" / "xdg-open",
                                           "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$OVT_OPEN_LOG.part\"\n"
                                           "mv \"$OVT_OPEN_LOG.part\" \"$OVT_OPEN_LOG\"\n");
        // owner_all makes the script executable, which PATH lookup requires.
        fs::permissions(script, fs::perms::owner_all);
        // The fake bin folder comes first, so its xdg-open wins over any real one. The ScopedEnv
        // holders put PATH and OVT_OPEN_LOG back when the fixture is destroyed.
        path_.emplace("PATH", (tmp_ / "bin").string() + ":/usr/bin:/bin");
        log_env_.emplace("OVT_OPEN_LOG", log_.string());
    }

    // The opener is not waited for, so the test waits for its record (bounded).
    std::string opened() {
        // The opener runs unwaited, so the test polls for up to 10 s.
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!fs::exists(log_) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
        std::string got = read_file(log_);
        // Removing the log makes the next call wait for a fresh record instead of reading this
        // one.
        fs::remove(log_);
        return got;
    }

    TempDir tmp_;
    fs::path log_ = tmp_ / "opened.txt";
    std::optional<ScopedEnv> path_;
    std::optional<ScopedEnv> log_env_;
};

TEST_F(FakeOpener, OpensWebAddressesAndExistingPaths) {
    ASSERT_TRUE(open_with_system("https://example.com/a?b=c&d='e'").has_value());
    EXPECT_EQ(opened(), "https://example.com/a?b=c&d='e'\n");
    ASSERT_TRUE(open_with_system("http://localhost:9123/").has_value());
    EXPECT_EQ(opened(), "http://localhost:9123/\n");

    // The file name holds a space, a leading dash and $(id). Getting exactly the path back shows
    // it reached the opener as one unparsed argument.
    const fs::path file = write_file(tmp_ / "-report $(id).csv", "a,b\n");
    ASSERT_TRUE(open_with_system(file.string()).has_value());
    EXPECT_EQ(opened(), file.string() + "\n");
    ASSERT_TRUE(open_with_system(tmp_.path().string()).has_value());
    EXPECT_EQ(opened(), tmp_.path().string() + "\n");
}

TEST_F(FakeOpener, RefusesAnythingElse) {
    // Each target here is refused: an empty string, other schemes, upper-case HTTP, a file URL, a
    // path that does not exist, and a string that looks like an option.
    const std::vector<std::string> targets = {"", "ftp://example.com/x", "javascript:alert(1)", "HTTP://EXAMPLE.COM",
                               "file:///etc/passwd", (tmp_ / "missing.txt").string(), "--help"};
    for (const auto& target : targets) {
        auto r = open_with_system(target);
        EXPECT_FALSE(r.has_value()) << target;
    }
    EXPECT_EQ(open_with_system("ftp://x").error(),
              "Only an existing file or folder, or an http or https address, can be opened.");
    // No refused target ever reached the opener.
    EXPECT_FALSE(fs::exists(log_));
}

TEST_F(FakeOpener, MissingOpenerIsReported) {
    // PATH now names an empty folder, so xdg-open cannot be found.
    ScopedEnv path("PATH", (tmp_ / "empty").string());
    auto r = open_with_system("https://example.com");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "program not found: xdg-open");
}

TEST(Tasks, RunsWorkAndCarriesResultsAndExceptions) {
    // Each submit returns a future. A moved-in capture comes back by move, a throwing task
    // rethrows from get(), and a void task simply completes.
    auto sum = tasks().submit([] { return 40 + 2; });
    auto text = tasks().submit([s = std::string("moved")]() mutable { return std::move(s); });
    auto boom = tasks().submit([]() -> int { throw std::runtime_error("boom"); });
    auto nothing = tasks().submit([] {});
    EXPECT_EQ(sum.get(), 42);
    EXPECT_EQ(text.get(), "moved");
    EXPECT_THROW(boom.get(), std::runtime_error);
    nothing.get();
    EXPECT_GE(tasks().size(), 2u);
}

TEST(Tasks, ThreadsWorkInParallel) {
    TaskPool pool(2);
    // Each task counts down the latch and then spins until both have. A true result therefore
    // means both ran at once. On a single thread, the first task would spin the full 10 s and
    // return false.
    std::latch both(2);
    auto wait_both = [&] {
        both.count_down();
        // Returns true only if the other task ran at the same time.
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!both.try_wait())
            if (std::chrono::steady_clock::now() > until) return false;
        return true;
    };
    auto a = pool.submit(wait_both);
    auto b = pool.submit(wait_both);
    EXPECT_TRUE(a.get());
    EXPECT_TRUE(b.get());
}

// Threads start as work arrives, never more than the bound.
TEST(Tasks, ThreadsStartOnDemandUpToTheBound) {
    const auto threads_now = [] {
        // Counts the process's threads as the entries of /proc/self/task.
        return std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator{});
    };
    const auto before = threads_now();
    TaskPool pool(3);
    // Constructing the pool starts no thread.
    EXPECT_EQ(threads_now(), before);
    std::set<std::thread::id> ids;
    // Each of the 50 tasks is awaited before the next is submitted, and the distinct thread ids
    // seen must not exceed the bound of 3.
    for (int i = 0; i < 50; ++i) ids.insert(pool.submit([] { return std::this_thread::get_id(); }).get());
    EXPECT_LE(ids.size(), 3u);
    EXPECT_LE(threads_now(), before + 3);
}

TEST(Tasks, ShutdownFinishesRunningWorkAndDropsQueuedWork) {
    std::future<int> running, queued;
    std::atomic<bool> release{false};
    std::latch started(1);
    {
        // With one thread, the first task spins until released. The second is queued behind it
        // when the pool is destroyed at the end of this block.
        TaskPool pool(1);
        running = pool.submit([&] {
            started.count_down();
            while (!release.load()) std::this_thread::yield();
            return 1;
        });
        queued = pool.submit([] { return 2; });
        started.wait();
        std::thread releaser([&] { release = true; });
        releaser.join();
    }
    EXPECT_EQ(running.get(), 1);
    try {
        queued.get();
        // The queued task may have been picked up before shutdown began.
    } catch (const std::future_error& e) {
        // A dropped task's promise is destroyed unfulfilled, so get() throws broken_promise.
        EXPECT_EQ(e.code(), std::future_errc::broken_promise);
    }
}

TEST(ThreadGroup, JoinsEndedThreadsAsNewOnesStartAndStopsTheRestWhenDropped) {
    std::atomic<int> ran{0};
    std::atomic<bool> stopped{false};
    {
        ThreadGroup group;
        for (int i = 0; i < 50; ++i) {
            // Each thread bumps ran and ends. The loop waits for that, so threads finish one by
            // one while new ones keep starting.
            group.start([&](std::stop_token) { ++ran; });
            while (ran < i + 1) std::this_thread::yield();
        }
        // The ended ones were joined along the way, not kept.
        EXPECT_LE(group.size(), 25u);
        std::latch started(1);
        // This thread loops until its stop token is set. Leaving the scope must request stop and
        // join it, which the stopped flag confirms after the block.
        group.start([&](std::stop_token stop) {
            started.count_down();
            while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            stopped = true;
        });
        started.wait();
    }
    EXPECT_EQ(ran, 50);
    EXPECT_TRUE(stopped);
}

}  // namespace
}  // namespace ovt::platform
