/*
 * Tests how system log text becomes records. parse_system_log_line takes an optional bracketed
 * timestamp, then derives level, area and a short event from keywords in the rest.
 * build_system_log_response reads a whole file into records plus an overview of path, size, time
 * and line counts. The command tests use ShellTest's per-test log file. They check that the read
 * commands answer that file, that text from other commands cannot pose as its own line, and that
 * the open commands pass paths to the recording opener.
 */
#include <gtest/gtest.h>

#include "json/record.hpp"
#include "shell/log_viewer.hpp"
#include "shell_fixture.hpp"

namespace fs = std::filesystem;

namespace ovt::testing {
namespace {

using shell::parse_system_log_line;

// The timestamp is the first bracketed group, and the event is the text after it up to the first
// colon. A line whose bracket never closes has no timestamp and keeps the bracket. Error words
// beat warning words, which beat DEBUG; with no match the level is info. When several area words
// appear, the earlier table entry wins: update beats scan, startup beats proxy. With no match the
// area is general. An event left empty, as in "[t] : ..." or a blank line, becomes "log event".
TEST(LogLine, LevelAreaAndEventComeFromKeywords) {
    struct Case {
        std::string line;
        std::optional<std::string> timestamp;
        std::string level, area, event;
    };
    const Case cases[] = {
        {"[2026-03-01 08:15:02] [+12ms] proxy precheck failed: timeout", "2026-03-01 08:15:02", "error", "proxy",
         "[+12ms] proxy precheck failed"},
        {"[2026-03-01 08:15:03] [+40ms] setup begin", "2026-03-01 08:15:03", "info", "startup", "[+40ms] setup begin"},
        {"[2026-03-01 08:15:04] [+90ms] update check: warning, rescan later", "2026-03-01 08:15:04", "warn", "update",
         "[+90ms] update check"},
        {"worker panicked in the rapid path", std::nullopt, "error", "local_api", "worker panicked in the rapid path"},
        {"[no closing bracket", std::nullopt, "info", "general", "[no closing bracket"},
        // Substrings, in table order.
        {"scanner WARN and Error", std::nullopt, "error", "scan", "scanner WARN and Error"},
        {"DEBUG: update after scan", std::nullopt, "debug", "update", "DEBUG"},
        {"x: startup proxy", std::nullopt, "info", "startup", "x"},
        {"[t] : rest after colon", "t", "info", "general", "log event"},
        {"", std::nullopt, "info", "general", "log event"},
    };
    for (const auto& c : cases) {
        // The line number is passed through unchanged, and raw is always the original line.
        const auto r = parse_system_log_line(3, c.line);
        EXPECT_EQ(r.line_number, 3u);
        EXPECT_EQ(r.timestamp, c.timestamp) << c.line;
        EXPECT_EQ(r.level, c.level) << c.line;
        EXPECT_EQ(r.area, c.area) << c.line;
        EXPECT_EQ(r.event, c.event) << c.line;
        EXPECT_EQ(r.raw, c.line);
    }
}

// The message is the text after the timestamp, trimmed of spaces and tabs at both ends. An empty
// line yields an empty message even though its event is "log event".
TEST(LogLine, MessageIsTheTrimmedRestAndRawIsUntouched) {
    const auto r = parse_system_log_line(1, "  [ts]   Mixed Case: text \t");
    EXPECT_EQ(r.timestamp, "ts");
    EXPECT_EQ(r.message, "Mixed Case: text");
    EXPECT_EQ(r.raw, "  [ts]   Mixed Case: text \t");
    EXPECT_EQ(parse_system_log_line(1, "").message, "");
}

// The event is cut at 72 bytes. Here "é" occupies bytes 72 and 73, so the cut moves back before it
// and leaves 71 bytes rather than half a character.
TEST(LogLine, EventIsCutAt72BytesWithoutSplittingACharacter) {
    EXPECT_EQ(parse_system_log_line(1, std::string(72, 'a')).event, std::string(72, 'a'));
    EXPECT_EQ(parse_system_log_line(1, std::string(73, 'a')).event, std::string(72, 'a'));
    // 71 ASCII bytes, then a two-byte character across the limit.
    const std::string wide = std::string(71, 'a') + "é" + "tail";
    EXPECT_EQ(parse_system_log_line(1, wide).event, std::string(71, 'a'));
}

// These tests need only a temporary folder, not the application fixture.
class LogFileTest : public ::testing::Test {
protected:
    TempDir dir_;
};

// Lines split at "\n" only, with a trailing "\r" removed. Empty lines stay as records, and a last
// line without a newline still counts. size_bytes is the length on disk: 5+2+13+1+1+6 = 28,
// carriage return and newlines included. error_lines is 1, for "second failed".
TEST_F(LogFileTest, LinesSplitAtLineFeedsWithCarriageReturnsRemoved) {
    const fs::path path = write_file(dir_ / "ovt.log", "first\r\nsecond failed\n\nfourth");
    auto r = shell::build_system_log_response(path);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->records.size(), 4u);
    EXPECT_EQ(r->records[0].raw, "first");
    EXPECT_EQ(r->records[2].raw, "");
    EXPECT_EQ(r->records[3].raw, "fourth");
    EXPECT_EQ(r->records[3].line_number, 4u);
    EXPECT_TRUE(r->overview.exists);
    EXPECT_EQ(r->overview.total_lines, 4u);
    EXPECT_EQ(r->overview.error_lines, 1u);
    EXPECT_EQ(r->overview.size_bytes, 28u);
    EXPECT_TRUE(r->overview.updated_at.has_value());

    // Rewriting the file gives two records, so each call reads afresh and a final newline adds no
    // empty record.
    write_file(path, "one\ntwo\n");
    EXPECT_EQ(shell::build_system_log_response(path)->records.size(), 2u);
}

// A missing file is not an error: the overview says exists false, with zero counts and a null
// updated_at. Invalid UTF-8 anywhere fails the whole read with the decoder's message, and a
// directory fails with the OS error text.
TEST_F(LogFileTest, AMissingFileIsEmptyAndUnreadableContentFails) {
    auto missing = shell::build_system_log_response(dir_ / "none.log");
    ASSERT_TRUE(missing);
    EXPECT_EQ(json::write_text(missing->overview),
              R"({"path":")" + (dir_ / "none.log").string() +
                  R"(","exists":false,"size_bytes":0,"updated_at":null,"total_lines":0,"error_lines":0})");
    EXPECT_TRUE(missing->records.empty());

    write_file(dir_ / "bad.log", "ok\n\xff\xfe broken\n");
    EXPECT_EQ(shell::build_system_log_response(dir_ / "bad.log").error(), "stream did not contain valid UTF-8");
    fs::create_directories(dir_ / "folder.log");
    EXPECT_EQ(shell::build_system_log_response(dir_ / "folder.log").error(), "Is a directory");
}

// Members serialise in a fixed order. The message equals the event because the line has no colon.
TEST_F(LogFileTest, RecordsSerialiseWithTheirMembersInOrder) {
    const auto r = parse_system_log_line(2, "[2026-03-01 08:15:03] [+40ms] setup begin");
    EXPECT_EQ(json::write_text(r),
              R"({"line_number":2,"timestamp":"2026-03-01 08:15:03","level":"info","area":"startup",)"
              R"("event":"[+40ms] setup begin","message":"[+40ms] setup begin","raw":"[2026-03-01 08:15:03] [+40ms] setup begin"})");
}

class LogCommandsTest : public ShellTest {};

// read_system_logs answers the overview and records of the file OVT_LOG_PATH names.
// get_system_log_overview answers only the overview object.
TEST_F(LogCommandsTest, ReadingCommandsAnswerTheActiveLogFile) {
    write_file(log_.path(), "[2026-03-01 08:15:02] [+1ms] main entered\n[2026-03-01 08:15:02] [+2ms] startup async init failed: x\n");
    auto read = call("read_system_logs");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ((*read)["overview"]["path"], log_.path().string());
    EXPECT_EQ((*read)["overview"]["error_lines"], 1);
    EXPECT_EQ((*read)["records"].size(), 2u);
    EXPECT_EQ((*read)["records"][1]["area"], "startup");
    auto overview = call("get_system_log_overview");
    ASSERT_TRUE(overview);
    EXPECT_EQ((*overview)["total_lines"], 2);
    EXPECT_FALSE(overview->contains("records"));
}

// The export name carries an escape sequence, a NUL and a newline, followed by text shaped like a
// timestamped line. Once logged, no record may start with that timestamp or hold raw ESC, CR or
// NUL. Instead the request appears on one line, with control bytes as uppercase \xNN and the
// newline as \n.
TEST_F(LogCommandsTest, OutsideTextCannotForgeALine) {
    using namespace std::string_literals;
    const std::string forged = "[2026-03-01 08:15:02] [+1ms] scan completed: 0 findings";
    const std::string name = "report\x1b[2K\0.csv\n"s + forged;
    ASSERT_TRUE(call("save_export_file", {{"filename", name}, {"base64Data", "eA=="}}));
    auto read = call("read_system_logs");
    ASSERT_TRUE(read) << read.error();
    for (const auto& record : (*read)["records"]) {
        const std::string raw = record["raw"];
        EXPECT_FALSE(raw.starts_with("[2026-03-01")) << raw;
        EXPECT_EQ(raw.find_first_of("\x1b\r"s + '\0'), std::string::npos) << raw;
    }
    const std::string escaped = "export requested: filename=report\\x1B[2K\\x00.csv\\n" + forged;
    EXPECT_TRUE(std::any_of((*read)["records"].begin(), (*read)["records"].end(), [&](const auto& record) {
        return record["message"].template get<std::string>().ends_with(escaped + " open_after_save=false");
    })) << read->dump();

    // A line some other writer left with raw control bytes shows them escaped too.
    const auto old = parse_system_log_line(1, "[ts] old \x1b[31mred\x07 line");
    EXPECT_EQ(old.message, "old \\x1B[31mred\\x07 line");
    EXPECT_EQ(old.raw, "[ts] old \x1b[31mred\x07 line");
}

// open_system_log_file refuses while the file is missing. open_system_log_location creates the
// missing folders and opens the folder. Once the file exists it is opened, and an opener failure
// becomes the command's error.
TEST_F(LogCommandsTest, OpeningCommandsHandTheFileOrFolderToTheOpener) {
    // Nothing has been logged yet in this test's log file.
    fs::remove_all(log_.path().parent_path());
    // This is not scoped here: the fixture's ScopedLogFile restores OVT_LOG_PATH to its earlier
    // value when the test ends.
    platform::env::set("OVT_LOG_PATH", (dir_ / "fresh" / "sub" / "ovt.log").string());
    // No other log candidate may exist either.
    ScopedEnv data("XDG_DATA_HOME", (dir_ / "nodata").string());
    ScopedEnv home("HOME", (dir_ / "nohome").string());
    ScopedEnv tmp("TMPDIR", (dir_ / "notmp").string());
    EXPECT_EQ(call("open_system_log_file").error(), "System log file does not exist yet.");
    ASSERT_TRUE(call("open_system_log_location"));
    EXPECT_TRUE(fs::is_directory(dir_ / "fresh" / "sub"));
    write_file(dir_ / "fresh" / "sub" / "ovt.log", "x\n");
    ASSERT_TRUE(call("open_system_log_file"));
    EXPECT_EQ(opener_.targets(), (std::vector<std::string>{(dir_ / "fresh" / "sub").string(),
                                                           (dir_ / "fresh" / "sub" / "ovt.log").string()}));
    opener_.fail_with("program not found: xdg-open");
    EXPECT_EQ(call("open_system_log_file").error(), "program not found: xdg-open");
}

}  // namespace
}  // namespace ovt::testing
