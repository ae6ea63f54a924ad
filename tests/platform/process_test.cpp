/*
 * Tests run_process and find_program. It covers output capture, exit codes and signals, argument
 * passing without a shell, deadlines that kill the child's whole process group, output caps,
 * environment filtering, standard input, the working folder and descriptor inheritance. run_ok
 * wraps run_process and records a failure if the call itself fails. It then returns an empty
 * ProcessResult so the test can go on.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/process.hpp"
#include "platform/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace ovt::platform {
namespace {

using ovt::testing::ScopedEnv;
using ovt::testing::TempDir;
using ovt::testing::write_file;

ProcessResult run_ok(const std::vector<std::string>& argv, const ProcessOptions& opts = {}) {
    auto r = run_process(argv, opts);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return r.value_or(ProcessResult{});
}

TEST(Process, ReportsOutputExitCodeAndSignal) {
    auto r = run_ok({"sh", "-c", "printf 'out'; printf 'err' >&2; exit 3"});
    EXPECT_EQ(r.stdout_text, "out");
    EXPECT_EQ(r.stderr_text, "err");
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.signal, 0);
    EXPECT_FALSE(r.timed_out);

    r = run_ok({"sh", "-c", "kill -TERM $$"});
    // A child ended by a signal reports exit_code -1 together with the signal number.
    EXPECT_EQ(r.exit_code, -1);
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_FALSE(r.timed_out);
}

TEST(Process, ArgumentsAreNeverShellParsed) {
    // printf repeats "%s|" once per argument, so the output shows each argument arrived whole and
    // unexpanded.
    auto r = run_ok({"printf", "%s|", "a b", "$(id)", "*", "; rm -rf x"});
    EXPECT_EQ(r.stdout_text, "a b|$(id)|*|; rm -rf x|");
}

TEST(Process, ProgramNotFound) {
    auto r = run_process({"ovt-no-such-program-xyz"});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "program not found: ovt-no-such-program-xyz");
    r = run_process({"/nonexistent/tool"});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "program not found: /nonexistent/tool");
    // Lookup uses the PATH of the child's environment.
    ProcessOptions opts;
    // With an explicit environment, program lookup uses its PATH, so sh is not found under
    // /nonexistent.
    opts.environment = std::map<std::string, std::string>{{"PATH", "/nonexistent"}};
    EXPECT_EQ(run_process({"sh", "-c", "true"}, opts).error(), "program not found: sh");
    // An empty argv is an error too.
    EXPECT_FALSE(run_process({}).has_value());
}

TEST(Process, AChildPastItsDeadlineIsKilledWithItsGroup) {
    TempDir tmp;
    ProcessOptions opts;
    opts.deadline = 300ms;
    // The grandchild holds the output pipes; only killing the group frees them.
    const auto start = std::chrono::steady_clock::now();
    // The shell prints "started", puts a background sleep's pid into gc.pid, then sleeps itself.
    // With a 300 ms deadline, finishing in under 5 s shows the call did not wait out either 30 s
    // sleep.
    auto r = run_ok({"sh", "-c", "echo started; sleep 30 & echo $! > " + (tmp / "gc.pid").string() + "; sleep 30"}, opts);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_EQ(r.exit_code, -1);
    EXPECT_EQ(r.stdout_text, "started\n") << "output before the kill is kept";
    EXPECT_LT(took, 5s);
    const pid_t grandchild = std::stoi(ovt::testing::read_file(tmp / "gc.pid"));
    // The grandchild got SIGKILL too; it dies (or turns zombie) shortly after.
    const fs::path stat_file = "/proc/" + std::to_string(grandchild) + "/stat";
    auto gone = [&] {
        const std::string stat = ovt::testing::read_file(stat_file);
        // A missing stat file means the process is gone. ") Z" right after the command name marks
        // the zombie state.
        return stat.empty() || stat.find(") Z") != std::string::npos;
    };
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!gone() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(gone()) << ovt::testing::read_file(stat_file);
}

TEST(Process, ExtremeDeadlines) {
    ProcessOptions opts;
    // The largest deadline must not overflow into an instant timeout. A negative deadline times
    // out at once.
    opts.deadline = std::chrono::milliseconds::max();
    EXPECT_EQ(run_ok({"true"}, opts).exit_code, 0);
    opts.deadline = std::chrono::milliseconds(-5);
    EXPECT_TRUE(run_ok({"sleep", "30"}, opts).timed_out);
}

TEST(Process, LeftoverBackgroundProcessDoesNotHoldTheCall) {
    ProcessOptions opts;
    opts.deadline = 20s;
    const auto start = std::chrono::steady_clock::now();
    // The background sleep keeps the output pipes open. The call is still expected to return soon
    // after sh exits, well before the sleep ends.
    auto r = run_ok({"sh", "-c", "sleep 30 & echo done"}, opts);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.stdout_text, "done\n");
}

TEST(Process, OutputBeyondTheCapIsDroppedAndFlagged) {
    ProcessOptions opts;
    opts.output_cap = 1000;
    // 4 MiB is far more than a pipe holds: the child finishes only if the rest is drained.
    auto r = run_ok({"sh", "-c", "head -c 4194304 /dev/zero; head -c 10 /dev/zero >&2"}, opts);
    // Stdout is kept to exactly the 1000-byte cap. Stderr's 10 bytes are under the cap and come
    // through whole.
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.stdout_text.size(), 1000u);
    EXPECT_TRUE(r.stdout_truncated);
    EXPECT_EQ(r.stderr_text.size(), 10u);
    EXPECT_FALSE(r.stderr_truncated);

    opts.output_cap = 10;
    // Output of exactly 10 bytes under a cap of 10 is kept whole and not flagged.
    r = run_ok({"printf", "0123456789"}, opts);
    EXPECT_EQ(r.stdout_text, "0123456789");
    EXPECT_FALSE(r.stdout_truncated) << "exactly the cap is not cut";
}

TEST(Process, AwsCredentialVariablesAreNotInheritedByDefault) {
    ScopedEnv key("AWS_ACCESS_KEY_ID", "AKIAEXAMPLE");
    ScopedEnv secret("AWS_SECRET_ACCESS_KEY", "shh");
    ScopedEnv profile("AWS_PROFILE", "prod");
    ScopedEnv other("OVT_TEST_MARKER", "kept");
    // env prints the child's environment. The three AWS variables are removed, while other
    // inherited variables pass through.
    auto r = run_ok({"env"});
    EXPECT_EQ(r.stdout_text.find("AWS_ACCESS_KEY_ID"), std::string::npos);
    EXPECT_EQ(r.stdout_text.find("AWS_SECRET_ACCESS_KEY"), std::string::npos);
    EXPECT_EQ(r.stdout_text.find("AWS_PROFILE"), std::string::npos);
    EXPECT_NE(r.stdout_text.find("OVT_TEST_MARKER=kept\n"), std::string::npos);

    // An explicit environment is passed exactly.
    ProcessOptions opts;
    opts.environment = std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}, {"AWS_PROFILE", "given"}};
    r = run_ok({"env"}, opts);
    // With an explicit environment, only the two given variables appear and nothing from the
    // parent is added.
    EXPECT_EQ(r.stdout_text, "AWS_PROFILE=given\nPATH=/usr/bin:/bin\n");
}

TEST(Process, StandardInputIsFedOrEmpty) {
    ProcessOptions opts;
    // 3 MiB plus "end" is more than a pipe holds, so the whole input arrives only if it is written
    // while output is being read.
    opts.stdin_data = std::string(3 * 1024 * 1024, 'q') + "end";
    auto r = run_ok({"cat"}, opts);
    EXPECT_EQ(r.stdout_text, *opts.stdin_data);

    // A child that never reads its input must not break the caller.
    r = run_ok({"true"}, opts);
    // true exits without reading, and the write to its closed input must not fail or end the call.
    EXPECT_EQ(r.exit_code, 0);

    r = run_ok({"cat"});
    EXPECT_EQ(r.stdout_text, "") << "without data the input is empty, not inherited";
}

TEST(Process, WorkingFolderAndNoLeakedDescriptors) {
    TempDir tmp;
    int raw[2];
    // F_DUPFD copies each end to the lowest free descriptor at or above 50, without close-on-exec.
    // The child inherits them unless run_process closes them.
    ASSERT_EQ(::pipe(raw), 0);
    // Deliberately not close-on-exec, and numbered apart from what ls opens.
    int leaked[2] = {::fcntl(raw[0], F_DUPFD, 50), ::fcntl(raw[1], F_DUPFD, 50)};
    ::close(raw[0]);
    ::close(raw[1]);
    ProcessOptions opts;
    opts.working_dir = tmp.path();
    auto r = run_ok({"sh", "-c", "pwd; ls /proc/self/fd"}, opts);
    ::close(leaked[0]);
    ::close(leaked[1]);
    // The first line is pwd. It is compared with the canonical path in case the temporary folder
    // sits behind a symlink.
    EXPECT_EQ(r.stdout_text.substr(0, r.stdout_text.find('\n')), fs::canonical(tmp.path()).string());
    // ls sees 0, 1, 2 and its own directory handle.
    const std::string fds = r.stdout_text.substr(r.stdout_text.find('\n') + 1);
    // Each number is searched with its trailing newline, so a longer number that merely starts
    // with it does not match.
    EXPECT_EQ(fds.find(std::to_string(leaked[0]) + "\n"), std::string::npos) << fds;
    EXPECT_EQ(fds.find(std::to_string(leaked[1]) + "\n"), std::string::npos) << fds;

    opts.working_dir = tmp / "missing";
    auto missing = run_process({"true"}, opts);
    ASSERT_FALSE(missing.has_value());
    // A working folder that does not exist is reported before any program runs.
    EXPECT_EQ(missing.error(), "The working folder " + (tmp / "missing").string() + " does not exist.");
}

TEST(Process, FindProgramUsesTheEnvironmentCopy) {
    TempDir tmp;
    const fs::path tool = write_file(tmp / "ovt-fake-tool", "#!/bin/sh\necho fake \"$@\"\n");
    fs::permissions(tool, fs::perms::owner_all);
    write_file(tmp / "not-executable", "");
    ScopedEnv path("PATH", tmp.path().string() + ":/usr/bin:/bin");
    // find_program returns the full path of the executable. A non-executable file of the same kind
    // is skipped, and run_process finds the tool through the same PATH.
    EXPECT_EQ(find_program("ovt-fake-tool"), tool);
    EXPECT_FALSE(find_program("not-executable").has_value());
    EXPECT_EQ(run_ok({"ovt-fake-tool", "x"}).stdout_text, "fake x\n");
}

}  // namespace
}  // namespace ovt::platform
