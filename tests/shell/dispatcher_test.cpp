/*
 * Tests the command dispatcher: the fixed command table, the registration rules, case-sensitive
 * lookup, argument decoding errors, panics in bodies, and the threads that bodies run on.
 * DispatcherTest::call turns the callback-based dispatch into a blocking call by waiting up to ten
 * seconds on a condition variable. dispatch_all fires a batch of calls and relies on wait_idle
 * until every callback has run. The thread tests use a mutex held by the test, or a promise, to
 * show several things: main-thread bodies run inside dispatch, pool tasks overlap, the pool is
 * bounded, and long commands do not queue behind a busy pool.
 */
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <stdexcept>
#include <thread>

#include "shell/dispatcher.hpp"
#include "shell_fixture.hpp"

namespace ovt::testing {
namespace {

using shell::Answer;
using shell::CommandCall;
using shell::CommandThread;

// shortest starts at 100, above any name length, so the first entry lowers it. The checks pin the
// table at seventy distinct names, eight on the main thread and four long-running, with name
// lengths from 8 to 34.
TEST(CommandTable, HoldsSeventyUniqueNamesEightOnTheMainThread) {
    const auto table = shell::command_table();
    ASSERT_EQ(table.size(), 70u);
    std::set<std::string_view> names;
    std::set<std::string_view> main_thread;
    std::size_t shortest = 100, longest = 0;
    for (const auto& c : table) {
        names.insert(c.name);
        if (c.thread == CommandThread::Main) main_thread.insert(c.name);
        shortest = std::min(shortest, c.name.size());
        longest = std::max(longest, c.name.size());
    }
    EXPECT_EQ(names.size(), 70u);
    EXPECT_EQ(main_thread, (std::set<std::string_view>{"list_aws_profiles", "save_aws_profile",
                                                       "save_aws_profile_reference", "delete_aws_profile",
                                                       "discover_importable_cloud_accounts", "save_export_file",
                                                       "reveal_export_file", "cancel_update_download"}));
    std::set<std::string_view> long_work;
    for (const auto& c : table)
        if (c.thread == CommandThread::Long) long_work.insert(c.name);
    EXPECT_EQ(long_work, (std::set<std::string_view>{"run_scan", "collect_metrics", "confirm_cleanup",
                                                     "download_and_install_update"}));
    EXPECT_EQ(shortest, 8u);
    EXPECT_EQ(longest, 34u);
}

class DispatcherTest : public ::testing::Test {
protected:
    // Answers synchronously for main-thread commands, waits for tasks.
    Answer call(std::string_view name, nlohmann::json args = nlohmann::json::object()) {
        // Stays empty until the callback fires. If ten seconds pass without an answer, call
        // returns fail("no answer") instead of hanging.
        std::optional<Answer> answer;
        std::mutex m;
        std::condition_variable cv;
        // The callback may run before dispatch returns, for main-thread commands, or later on
        // another thread. The mutex orders the store against the waiter's check in both cases.
        dispatcher_.dispatch(name, std::move(args), [&](Answer a) {
            std::lock_guard lock(m);
            answer = std::move(a);
            cv.notify_all();
        });
        std::unique_lock lock(m);
        // The predicate covers an answer that was stored before the wait began, and also spurious
        // wakeups.
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return answer.has_value(); });
        return answer ? std::move(*answer) : fail("no answer");
    }

    // Dispatches `name` `count` times at once; the number of good answers.
    int dispatch_all(std::string_view name, int count) {
        std::atomic<int> ok{0};
        // ok is atomic because callbacks for pool tasks can run on several threads at once. The
        // arguments are null, which the dispatcher treats the same as no arguments.
        for (int i = 0; i < count; ++i) dispatcher_.dispatch(name, {}, [&](Answer a) { ok += a.has_value() ? 1 : 0; });
        // The count is read only after wait_idle, so every callback, each holding a reference to
        // ok, has already run.
        dispatcher_.wait_idle();
        return ok;
    }

    TempDir dir_;
    ScopedLogFile log_{dir_ / "ovt.log"};
    shell::App app_;
    shell::Dispatcher dispatcher_{app_};
};

TEST_F(DispatcherTest, UnknownAndUnbuiltNamesAnswerNotFound) {
    dispatcher_.register_command("run_scan", [](const CommandCall&) -> Answer { return nullptr; });
    // Lookup is case-sensitive: RUN_SCAN does not match the registered run_scan.
    EXPECT_EQ(call("RUN_SCAN").error(), "Command RUN_SCAN not found");
    EXPECT_EQ(call("no_such_command").error(), "Command no_such_command not found");
    // In the table, but no body registered.
    EXPECT_EQ(call("get_scan_history").error(), "Command get_scan_history not found");
    EXPECT_TRUE(call("run_scan").has_value());
}

TEST_F(DispatcherTest, RegistrationRefusesNamesOutsideTheTableAndSecondBodies) {
    auto body = [](const CommandCall&) -> Answer { return nullptr; };
    // Both a name missing from the table and a second body for an already registered name throw
    // std::logic_error.
    EXPECT_THROW(dispatcher_.register_command("not_a_command", body), std::logic_error);
    dispatcher_.register_command("get_setting", body);
    EXPECT_THROW(dispatcher_.register_command("get_setting", body), std::logic_error);
}

TEST_F(DispatcherTest, ArgumentErrorsNameTheKeyAndTheCommand) {
    int bodies_run = 0;
    // bodies_run grows only after both arguments decode, so it counts only the bodies that got
    // past every check.
    dispatcher_.register_command("save_export_file", [&](const CommandCall& call) -> Answer {
        auto filename = call.args.required<std::string>("filename");
        if (!filename) return std::unexpected(filename.error());
        auto open = call.args.optional<bool>("openAfterSave");
        if (!open) return std::unexpected(open.error());
        ++bodies_run;
        return nlohmann::ordered_json{{"filename", *filename}, {"open", open->value_or(false)}};
    });

    struct Case {
        nlohmann::json args;
        std::string error;
    };
    // Each error reads "invalid args `key` for command `name`: reason". The reason names the wrong
    // JSON type together with its value, for example integer `7` or string "yes".
    const Case cases[] = {
        {nlohmann::json::object(),
         "invalid args `filename` for command `save_export_file`: command save_export_file missing required key filename"},
        {{{"filename", 7}},
         "invalid args `filename` for command `save_export_file`: invalid type: integer `7`, expected a string"},
        {{{"filename", nullptr}},
         "invalid args `filename` for command `save_export_file`: invalid type: null, expected a string"},
        {{{"filename", "a.csv"}, {"openAfterSave", "yes"}},
         "invalid args `openAfterSave` for command `save_export_file`: invalid type: string \"yes\", expected a boolean"},
    };
    for (const auto& c : cases) EXPECT_EQ(call("save_export_file", c.args).error(), c.error) << c.args;
    // Zero shows that every case above returned at a decode error before the body's counted work.
    EXPECT_EQ(bodies_run, 0);

    // Absent and null optional members both give no value.
    EXPECT_EQ(*call("save_export_file", {{"filename", "a.csv"}}), (nlohmann::ordered_json{{"filename", "a.csv"}, {"open", false}}));
    // A null openAfterSave decodes to an empty optional, just as an absent one does, and
    // value_or(false) then gives false.
    EXPECT_EQ(*call("save_export_file", {{"filename", "a.csv"}, {"openAfterSave", nullptr}}),
              (nlohmann::ordered_json{{"filename", "a.csv"}, {"open", false}}));
    // Arguments that are not an object count as none.
    EXPECT_NE(call("save_export_file", nlohmann::json::array()).error().find("missing required key filename"),
              std::string::npos);
}

TEST_F(DispatcherTest, MainThreadCommandsAnswerBeforeDispatchReturnsTasksRunElsewhere) {
    const auto caller = std::this_thread::get_id();
    std::thread::id main_ran, task_ran;
    dispatcher_.register_command("reveal_export_file", [&](const CommandCall&) -> Answer {
        main_ran = std::this_thread::get_id();
        return nullptr;
    });
    std::mutex gate;
    // Locked before the dispatch below, so the task body blocks inside its lock_guard until the
    // test unlocks the mutex.
    gate.lock();
    dispatcher_.register_command("open_external_url", [&](const CommandCall&) -> Answer {
        std::lock_guard wait(gate);  // held by the test until dispatch has returned
        task_ran = std::this_thread::get_id();
        return nullptr;
    });

    bool main_answered = false;
    // A plain bool is enough here, because the main-thread body and its callback both run inside
    // dispatch, on this thread.
    dispatcher_.dispatch("reveal_export_file", {}, [&](Answer) { main_answered = true; });
    EXPECT_TRUE(main_answered);
    EXPECT_EQ(main_ran, caller);

    std::atomic<bool> task_answered{false};
    dispatcher_.dispatch("open_external_url", {}, [&](Answer) { task_answered = true; });
    EXPECT_FALSE(task_answered);  // the body is still blocked: dispatch did not wait for it
    gate.unlock();
    // After the unlock, wait_idle lets the blocked task finish, so task_answered can be read
    // without a race.
    dispatcher_.wait_idle();
    EXPECT_TRUE(task_answered);
    EXPECT_NE(task_ran, caller);
}

// Two kinds of throw are tested: a std::exception and a thrown int. The first gives its what()
// text in the answer; the second gives a fixed "unknown panic payload". Both are also written to
// the log as a panic with a dispatcher source location.
TEST_F(DispatcherTest, AThrowingBodyIsLoggedAsAPanicAndAnswered) {
    dispatcher_.register_command("get_setting", [](const CommandCall&) -> Answer { throw std::runtime_error("boom"); });
    dispatcher_.register_command("save_setting", [](const CommandCall&) -> Answer { throw 42; });
    EXPECT_EQ(call("get_setting").error(), "Command get_setting failed: boom");
    EXPECT_EQ(call("save_setting").error(), "Command save_setting failed: unknown panic payload");
    const std::string log = log_.text();
    EXPECT_NE(log.find("panic at src/shell/dispatcher.cpp:"), std::string::npos) << log;
    EXPECT_NE(log.find(": boom\n"), std::string::npos) << log;
    EXPECT_NE(log.find(": unknown panic payload\n"), std::string::npos) << log;
}

TEST_F(DispatcherTest, ManyTasksRunAtOnce) {
    // Each body waits until all have started: only concurrent tasks can finish.
    constexpr int kTasks = 6;
    std::mutex m;
    std::condition_variable cv;
    int started = 0;
    dispatcher_.register_command("get_setting", [&](const CommandCall&) -> Answer {
        std::unique_lock lock(m);
        ++started;
        cv.notify_all();
        // If the six bodies never overlap within ten seconds, one of them returns fail("alone"),
        // and dispatch_all then counts fewer than six.
        if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return started == kTasks; })) return fail("alone");
        return nullptr;
    });
    EXPECT_EQ(dispatch_all("get_setting", kTasks), kTasks);
}

// All two thousand tasks succeed. The set of distinct thread ids never grows past pool_threads(),
// which is at least eight.
TEST_F(DispatcherTest, ABurstOfTasksRunsOnTheBoundedPool) {
    constexpr int kTasks = 2'000;
    std::mutex m;
    std::set<std::thread::id> threads;
    dispatcher_.register_command("get_setting", [&](const CommandCall&) -> Answer {
        std::lock_guard lock(m);
        threads.insert(std::this_thread::get_id());
        return nullptr;
    });
    EXPECT_EQ(dispatch_all("get_setting", kTasks), kTasks);
    EXPECT_LE(threads.size(), shell::Dispatcher::pool_threads());
    EXPECT_GE(shell::Dispatcher::pool_threads(), 8u);
}

TEST_F(DispatcherTest, LongCommandsRunOnThreadsOfTheirOwnWhileThePoolIsBusy) {
    std::mutex gate;
    gate.lock();
    dispatcher_.register_command("get_setting", [&](const CommandCall&) -> Answer {
        std::lock_guard wait(gate);
        return nullptr;
    });
    std::promise<std::thread::id> scan_thread;
    dispatcher_.register_command("run_scan", [&](const CommandCall&) -> Answer {
        scan_thread.set_value(std::this_thread::get_id());
        return nullptr;
    });
    // Every pool thread blocked, and more tasks queued behind them.
    std::atomic<int> answered{0};
    // pool_threads() + 4 blocked bodies: every pool thread waits on gate, and four more tasks wait
    // in the queue behind them.
    const std::size_t blocked = shell::Dispatcher::pool_threads() + 4;
    for (std::size_t i = 0; i < blocked; ++i) dispatcher_.dispatch("get_setting", {}, [&](Answer) { ++answered; });
    // Dispatched after all the blocked work. It can run within ten seconds only if long commands
    // do not wait for the pool.
    dispatcher_.dispatch("run_scan", {}, [&](Answer) { ++answered; });
    auto ran = scan_thread.get_future();
    EXPECT_EQ(ran.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Releasing gate lets every blocked body finish, so all blocked + 1 callbacks have fired
    // before wait_idle returns.
    gate.unlock();
    dispatcher_.wait_idle();
    EXPECT_EQ(answered, static_cast<int>(blocked) + 1);
}

TEST_F(DispatcherTest, RegisteredGroupsCoverTheShellCommands) {
    // register_commands installs the shell's command groups, and each name listed below must have
    // a body afterward.
    shell::register_commands(dispatcher_);
    for (const char* name : {"save_export_file", "reveal_export_file", "open_external_url", "read_system_logs",
                             "get_system_log_overview", "open_system_log_file", "open_system_log_location",
                             "track_event", "get_support_snapshot", "list_aws_profiles", "save_aws_profile",
                             "save_aws_profile_reference", "delete_aws_profile", "discover_importable_cloud_accounts",
                             "download_and_install_update", "cancel_update_download"})
        EXPECT_TRUE(dispatcher_.is_registered(name)) << name;
}

}  // namespace
}  // namespace ovt::testing
