/*
 * Pins the startup logger. It resolves a list of candidate log files from OVT_LOG_PATH,
 * XDG_DATA_HOME, HOME and TMPDIR, formats each message as one timestamped line with control and
 * invalid bytes escaped, and appends that line to every candidate it can open. It writes to
 * standard error only when no file accepts the line. The fixture points the variables at a
 * temporary folder and restores them afterwards. Further cases pin file permissions, symlink
 * refusal, the choice of the active path, whole lines under threads, and elapsed time counted from
 * a start instant that is set once.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log/log.hpp"
#include "platform/env.hpp"
#include "support/temp_dir.hpp"

namespace ovt {
namespace {

namespace fs = std::filesystem;
using ovt::testing::read_file;
using ovt::testing::TempDir;
using ovt::testing::write_file;

// These are the variables the logger consults; each is saved before a test and restored after it.
const char* const kVars[] = {"OVT_LOG_PATH", "XDG_DATA_HOME", "HOME", "TMPDIR"};

// getline drops each newline, so content ending in "\n" gives no empty last element, and a stray
// line feed inside a logged message would show up as an extra line.
std::vector<std::string> lines_of(const std::string& content) {
    std::vector<std::string> lines;
    std::istringstream in(content);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The logger reads platform::env: every test points the four variables into a
// fresh folder and puts the previous values back afterwards.
class LogTest : public ::testing::Test {
protected:
    // Only the folders' paths are set, not the folders themselves, so each test also checks that
    // the logger creates missing parent folders.
    void SetUp() override {
        for (const char* v : kVars) saved_.emplace_back(v, platform::env::get(v));
        platform::env::unset("OVT_LOG_PATH");
        platform::env::set("XDG_DATA_HOME", (dir_ / "xdg").string());
        platform::env::set("HOME", (dir_ / "home").string());
        platform::env::set("TMPDIR", (dir_ / "tmp").string());
    }
    void TearDown() override {
        // A variable that was absent before the test is unset again rather than set to an empty
        // string, since an empty value is itself a candidate source.
        for (const auto& [name, value] : saved_) {
            if (value)
                platform::env::set(name, *value);
            else
                platform::env::unset(name);
        }
    }

    fs::path xdg_file() const { return dir_ / "xdg" / "OrvantaHub" / "ovt.log"; }
    fs::path home_file() const { return dir_ / "home" / ".local" / "share" / "OrvantaHub" / "ovt.log"; }
    fs::path tmp_file() const { return dir_ / "tmp" / "ovt.log"; }

    TempDir dir_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

MATCHER_P(IsLogLineOf, message, "") {
    // The prefix is anchored at the start by match_continuous, and the rest of the line must equal
    // the message exactly, so any unescaped or extra text fails the match.
    static const std::regex shape(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] \[\+\d+ms\] )");
    std::smatch m;
    return std::regex_search(arg, m, shape, std::regex_constants::match_continuous) &&
           arg.substr(static_cast<std::size_t>(m.length())) == message;
}

TEST(LogLine, Format) {
    // The seconds argument is rendered as a UTC date and time and the millisecond count as "+Nms".
    // A count of a day or more stays in milliseconds, and an empty message still leaves the
    // trailing space.
    EXPECT_EQ(log::format_log_line(1772352902, 4, "main entered"), "[2026-03-01 08:15:02] [+4ms] main entered");
    EXPECT_EQ(log::format_log_line(0, 0, "a [b]: c"), "[1970-01-01 00:00:00] [+0ms] a [b]: c");
    EXPECT_EQ(log::format_log_line(1772352902, 86'400'123, ""), "[2026-03-01 08:15:02] [+86400123ms] ");
}

TEST_F(LogTest, CandidatesInOrder) {
    // Surrounding whitespace is trimmed from OVT_LOG_PATH, including a no-break space, and the
    // custom path leads the list.
    platform::env::set("OVT_LOG_PATH", " \t" + (dir_ / "custom" / "app.log").string() + " \u00A0");
    EXPECT_EQ(log::resolve_log_paths(),
              (std::vector<fs::path>{dir_ / "custom" / "app.log", xdg_file(), home_file(), tmp_file()}));

    // An empty value, whitespace only (ideographic space included) or bytes that are not valid
    // UTF-8 each drop the custom candidate.
    for (const std::string ignored : {"", "   ", "\t\u3000\n", "/bad\xff/ovt.log"}) {
        platform::env::set("OVT_LOG_PATH", ignored);
        EXPECT_EQ(log::resolve_log_paths(), (std::vector<fs::path>{xdg_file(), home_file(), tmp_file()})) << ignored;
    }
}

TEST_F(LogTest, UnsetFoldersLeaveOnlyTheTemporaryCandidate) {
    platform::env::unset("XDG_DATA_HOME");
    platform::env::unset("HOME");
    EXPECT_EQ(log::resolve_log_paths(), std::vector<fs::path>{tmp_file()});
    platform::env::unset("TMPDIR");
    // With TMPDIR unset as well, a single absolute fallback named ovt.log remains.
    const auto paths = log::resolve_log_paths();
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0].filename(), "ovt.log");
    EXPECT_TRUE(paths[0].is_absolute());
}

TEST_F(LogTest, EmptyDataHomeGivesRelativeCandidate) {
    // An empty XDG_DATA_HOME is not skipped; it yields a candidate relative to the working
    // directory.
    platform::env::set("XDG_DATA_HOME", "");
    EXPECT_EQ(log::resolve_log_paths(),
              (std::vector<fs::path>{fs::path("OrvantaHub") / "ovt.log", home_file(), tmp_file()}));
}

TEST_F(LogTest, DataHomeEqualToHomeShareIsOneFile) {
    // A data home equal to HOME/.local/share, with or without trailing slashes, collapses into one
    // candidate, so the line below is written only once.
    for (const std::string suffix : {"", "/", "//"}) {
        platform::env::set("XDG_DATA_HOME", (dir_ / "home" / ".local" / "share").string() + suffix);
        EXPECT_EQ(log::resolve_log_paths(), (std::vector<fs::path>{home_file(), tmp_file()})) << suffix;
    }
    log::log_startup_event("once");
    const auto lines = lines_of(read_file(home_file()));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], IsLogLineOf("once"));
}

TEST_F(LogTest, EveryCandidateGetsTheSameLines) {
    // The extra "deep" folder makes the logger create more than one missing parent level.
    const fs::path custom = dir_ / "custom" / "deep" / "app.log";
    platform::env::set("OVT_LOG_PATH", custom.string());
    log::log_startup_event("first line");
    log::log_startup_event("second: [x] y");

    const std::string reference = read_file(custom);
    const auto lines = lines_of(reference);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], IsLogLineOf("first line"));
    EXPECT_THAT(lines[1], IsLogLineOf("second: [x] y"));
    // Lines end with a single "\n" and no "\r".
    EXPECT_EQ(reference.back(), '\n');
    EXPECT_EQ(reference.find('\r'), std::string::npos);
    for (const auto& file : {xdg_file(), home_file(), tmp_file()}) EXPECT_EQ(read_file(file), reference) << file;
}

TEST(LogLine, ControlCharactersAreEscaped) {
    using namespace std::string_literals;
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain text: [x] C:\\dir\\file \u00e9\u20ac", "plain text: [x] C:\\dir\\file \u00e9\u20ac"},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {"nul\0esc\x1b[31mdel\x7f"s, "nul\\x00esc\\x1B[31mdel\\x7F"},
        {"bad \xff\xc3 utf-8", "bad \\xFF\\xC3 utf-8"},
        {"c1 \u0085 ls \u2028 ps \u2029", "c1 \\u0085 ls \\u2028 ps \\u2029"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(log::escape_log_text(c.in), c.out) << c.in;
        // Backslashes are never escaped, so escaping output a second time leaves it unchanged.
        EXPECT_EQ(log::escape_log_text(c.out), c.out) << "escaping twice changes nothing";
    }
    EXPECT_EQ(log::format_log_line(0, 0, "x\ny"), "[1970-01-01 00:00:00] [+0ms] x\\ny");
}

TEST_F(LogTest, OneCallIsOneLineWhateverTheMessageHolds) {
    using namespace std::string_literals;
    // A line feed in outside text must not forge a line of its own.
    log::log_startup_event("export requested: filename=a.csv\n[2026-03-01 08:15:02] [+1ms] scan completed\r");
    log::log_startup_event("raw \0 and \x1b bytes"s);
    const auto lines = lines_of(read_file(tmp_file()));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0],
                IsLogLineOf("export requested: filename=a.csv\\n[2026-03-01 08:15:02] [+1ms] scan completed\\r"));
    EXPECT_THAT(lines[1], IsLogLineOf("raw \\x00 and \\x1B bytes"));
}

TEST_F(LogTest, UnusableCandidateIsSkippedQuietly) {
    // A regular file named blocker makes any path below it impossible to create.
    const fs::path blocker = write_file(dir_ / "blocker", "not a folder");
    platform::env::set("OVT_LOG_PATH", (blocker / "ovt.log").string());
    platform::env::set("XDG_DATA_HOME", blocker.string());
    // A folder at the home candidate's file path makes opening it fail. The logger moves on
    // silently to the temporary candidate and leaves the blocker's content untouched.
    fs::create_directories(home_file());  // a folder where the file should be

    ::testing::internal::CaptureStderr();
    log::log_startup_event("still logged");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    EXPECT_EQ(read_file(blocker), "not a folder");
    const auto lines = lines_of(read_file(tmp_file()));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], IsLogLineOf("still logged"));
}

TEST_F(LogTest, StandardErrorOnceWhenNothingTakesTheLine) {
    const fs::path blocker = write_file(dir_ / "blocker", "");
    platform::env::set("OVT_LOG_PATH", (blocker / "a.log").string());
    // With every candidate below a file, no candidate can be opened, so each line goes to standard
    // error in the same format.
    for (const char* v : {"XDG_DATA_HOME", "HOME", "TMPDIR"}) platform::env::set(v, blocker.string());

    ::testing::internal::CaptureStderr();
    log::log_startup_event("nowhere 1");
    log::log_startup_event("nowhere 2");
    const auto lines = lines_of(::testing::internal::GetCapturedStderr());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], IsLogLineOf("nowhere 1"));
    EXPECT_THAT(lines[1], IsLogLineOf("nowhere 2"));

    // The next line tries every candidate again.
    platform::env::set("TMPDIR", (dir_ / "tmp").string());
    ::testing::internal::CaptureStderr();
    log::log_startup_event("recovered");
    // No failure state sticks: once TMPDIR points somewhere usable, the next line reaches the file
    // and nothing more is written to standard error.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_THAT(lines_of(read_file(tmp_file())), ::testing::ElementsAre(IsLogLineOf("recovered")));
}

TEST_F(LogTest, FilesArePrivateAndSymlinksAreNotFollowed) {
    log::log_startup_event("private");
    struct stat st {};
    ASSERT_EQ(::stat(tmp_file().c_str(), &st), 0);
    // The file is created with owner read and write only, and the created parent folder has no
    // group or other permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(home_file().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);

    const fs::path target = write_file(dir_ / "target.txt", "keep\n");
    const fs::path link = dir_ / "linked" / "ovt.log";
    fs::create_directories(link.parent_path());
    fs::create_symlink(target, link);
    platform::env::set("OVT_LOG_PATH", link.string());
    // The logger does not write through a symlinked candidate: the target keeps its text and the
    // link itself remains. The line still lands in the other candidates.
    log::log_startup_event("after link");
    EXPECT_EQ(read_file(target), "keep\n");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_THAT(lines_of(read_file(tmp_file())).back(), IsLogLineOf("after link"));
}

TEST_F(LogTest, ActiveLogPathPrefersAnExistingFile) {
    platform::env::unset("XDG_DATA_HOME");
    // With XDG_DATA_HOME unset, the candidates are the home file and then the temporary file. The
    // first candidate that exists is chosen, and the first candidate overall when none does.
    EXPECT_EQ(log::active_log_path(), home_file());  // nothing exists yet: the first candidate
    write_file(tmp_file(), "");
    EXPECT_EQ(log::active_log_path(), tmp_file());
    write_file(home_file(), "");
    EXPECT_EQ(log::active_log_path(), home_file());
}

TEST_F(LogTest, ConcurrentLinesStayWhole) {
    constexpr int kThreads = 4;
    constexpr int kLines = 50;
    {
        // The 200-character tail makes lines long enough to show interleaving. The jthreads join
        // when this block ends, before the file is read.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t] {
                for (int i = 0; i < kLines; ++i) log::log_startup_event(fmt::format("t{} line {} {}", t, i, std::string(200, 'x')));
            });
    }
    const auto lines = lines_of(read_file(tmp_file()));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    std::vector<int> per_thread(kThreads, 0);
    // Each line must match in full, and every thread must contribute exactly kLines lines, so a
    // split, merged or lost line fails the count.
    static const std::regex shape(R"(\[[^\]]+\] \[\+\d+ms\] t(\d) line (\d+) x{200})");
    for (const auto& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
        ++per_thread[std::stoi(m[1].str())];
    }
    for (int count : per_thread) EXPECT_EQ(count, kLines);
}

// The start instant is process-wide and set once, so it is checked in a forked
// child; nothing else in this program records it.
TEST_F(LogTest, ElapsedMillisecondsCountFromTheStartInstant) {
    GTEST_FLAG_SET(death_test_style, "fast");
    // The fast death-test style runs this block in a forked child, so recording the start instant
    // there leaves the parent process unaffected.
    EXPECT_EXIT(
        {
            auto wait_ms = [](int ms) {
                // A busy wait with yield against the steady clock guarantees at least the given
                // span has passed.
                const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
                while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
            };
            log::log_startup_event("before start");
            wait_ms(5);
            log::log_startup_event("still before");
            log::record_start_instant();
            wait_ms(20);
            log::record_start_instant();  // set once: this does not restart the count
            log::log_startup_event("after start");
            const auto lines = lines_of(read_file(tmp_file()));
            static const std::regex ms(R"(\[[^\]]+\] \[\+(\d+)ms\] .*)");
            std::smatch m[3];
            const bool shaped = lines.size() == 3 && std::regex_match(lines[0], m[0], ms) &&
                                std::regex_match(lines[1], m[1], ms) && std::regex_match(lines[2], m[2], ms);
            const bool ok = shaped && m[0][1] == "0" && m[1][1] == "0" && std::stoull(m[2][1].str()) >= 20 &&
                            std::stoull(m[2][1].str()) < 60'000;
            if (!ok) std::fprintf(stderr, "%s", read_file(tmp_file()).c_str());
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ovt
