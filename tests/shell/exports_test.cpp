/*
 * Tests the shell's export helpers. The pure functions come first: file name sanitising,
 * collision-free paths, content decoding and export folder choice. Save, reveal and external-link
 * opening then run through the ShellTest fixture, whose recording opener and per-test log file
 * show what reached the desktop and what was logged. The fixture's save takes raw bytes and
 * base64-encodes them, so each test states its content plainly. The last test sends the same
 * operations as dispatched commands to check argument decoding.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "crypto/encoding.hpp"
#include "shell/exports.hpp"
#include "shell_fixture.hpp"

namespace fs = std::filesystem;

namespace ovt::testing {
namespace {

// Characters such as colon, question mark, slashes, backslash, pipe, quote, star and angle
// brackets become underscores. Outer spaces, tabs and non-ASCII bytes are dropped. Leading dots
// are stripped while inner ones stay, so "../../etc/passwd" gives "_.._etc_passwd". A name left
// empty or made only of dots becomes export.bin.
TEST(ExportFileName, IsReducedToASafeBaseName) {
    const std::pair<std::string, std::string> cases[] = {
        {"Cost report: Q1?.csv", "Cost report_ Q1_.csv"},
        {"../secret.txt", "_secret.txt"},
        {"../../etc/passwd", "_.._etc_passwd"},
        {"a\\b|c\"d*e<f>g", "a_b_c_d_e_f_g"},
        {"  padded.json  ", "padded.json"},
        {"....", "export.bin"},
        {"résumé.pdf", "rsum.pdf"},
        {"报告", "export.bin"},
        {"", "export.bin"},
        {"tab\there.csv", "tabhere.csv"},
    };
    // Streaming `in` after the check names the failing input in the report.
    for (const auto& [in, out] : cases) EXPECT_EQ(shell::sanitize_export_file_name(in), out) << in;
}

// Each taken path is written as a file, so the next call sees it as occupied. The " (n)" counter
// goes before the last extension only: "a.tar.gz" gives "a.tar (1).gz". "dot.", whose extension is
// just the dot, loses that dot and becomes "dot (1)".
TEST(ExportFileName, UniqueNamesCountUpAndKeepTheExtension) {
    TempDir dir;
    auto take = [&](const std::string& name) {
        // The time argument only matters once every counted name is taken, as the next test shows.
        const fs::path p = shell::unique_export_path(dir.path(), name, 1'700'000'000);
        write_file(p, "x");
        return p.filename().string();
    };
    EXPECT_EQ(take("report.csv"), "report.csv");
    EXPECT_EQ(take("report.csv"), "report (1).csv");
    EXPECT_EQ(take("report.csv"), "report (2).csv");
    EXPECT_EQ(take("notes"), "notes");
    EXPECT_EQ(take("notes"), "notes (1)");
    EXPECT_EQ(take("dot."), "dot.");
    EXPECT_EQ(take("dot."), "dot (1)");
    EXPECT_EQ(take("a.tar.gz"), "a.tar.gz");
    EXPECT_EQ(take("a.tar.gz"), "a.tar (1).gz");
}

// Here r.csv and r (1).csv through r (9999).csv all exist, so no counter is left. The result is
// then the stem, an underscore and the given time with a .bin extension. A negative time such as
// -5 is clamped to 0, giving r_0.bin.
TEST(ExportFileName, AfterAllCountersTheNameCarriesTheTime) {
    TempDir dir;
    write_file(dir / "r.csv", "x");
    for (int n = 1; n <= 9999; ++n) write_file(dir / ("r (" + std::to_string(n) + ").csv"), "");
    EXPECT_EQ(shell::unique_export_path(dir.path(), "r.csv", 1'700'000'123).filename(), "r_1700000123.bin");
    EXPECT_EQ(shell::unique_export_path(dir.path(), "r.csv", -5).filename(), "r_0.bin");
}

// The standard '/' alphabet and the URL-safe '_' alphabet both decode, and surrounding spaces are
// trimmed. Padding is required: without the final '=' decoding fails with the prefixed message.
TEST(ExportContent, DecodesEitherAlphabetWithPadding) {
    EXPECT_EQ(*shell::decode_export_content(" aGk/Pz8= "), "hi???");
    EXPECT_EQ(*shell::decode_export_content("aGk_Pz8="), "hi???");
    const auto missing_pad = shell::decode_export_content("aGk_Pz8");
    ASSERT_FALSE(missing_pad);
    EXPECT_TRUE(missing_pad.error().starts_with("Failed to decode export content: ")) << missing_pad.error();
}

// The three ExportFolders sources are tried in order. An empty path from the first two means "not
// available", and the next source is tried. Only a failed app-data Result produces the fixed error
// text.
TEST(ExportDir, FallsBackFromDownloadsToDocumentsToAppData) {
    using shell::ExportFolders;
    // An empty path is the "no such folder" answer for Downloads and Documents.
    auto none = [] { return fs::path(); };
    auto app_data = []() -> Result<fs::path> { return fs::path("/data"); };
    EXPECT_EQ(*shell::resolve_export_dir(ExportFolders{[] { return fs::path("/dl"); }, [] { return fs::path("/doc"); }, app_data}), "/dl");
    EXPECT_EQ(*shell::resolve_export_dir(ExportFolders{none, [] { return fs::path("/doc"); }, app_data}), "/doc");
    EXPECT_EQ(*shell::resolve_export_dir(ExportFolders{none, none, app_data}), "/data");
    EXPECT_EQ(shell::resolve_export_dir(ExportFolders{none, none, []() -> Result<fs::path> { return fail("no"); }}).error(),
              "Unable to resolve export directory.");
}

// Downloads is dir_/Downloads, Documents is empty and app data fails, so every save here lands in
// that one folder or errors.
class ExportTest : public ShellTest {
protected:
    shell::ExportFolders folders() const {
        const fs::path dl = dir_ / "Downloads";
        return {[dl] { return dl; }, [] { return fs::path(); }, []() -> Result<fs::path> { return fail("no"); }};
    }
    Result<std::string> save(std::string name, std::string_view bytes, bool open = false) {
        return shell::save_export_file(app_, folders(), name, crypto::base64_encode(bytes), open);
    }
};

// A second save under the same name goes to "Report (1).csv" and leaves the first file's bytes
// untouched. Counting exactly two entries shows no temporary file remains. The log holds the
// requested name with the open flag, then the saved path with the decoded byte count (5 for
// "other").
TEST_F(ExportTest, SavesUnderAFreshNameAndNeverOverwrites) {
    auto first = save("Report.csv", "a,b\n1,2\n");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, (dir_ / "Downloads" / "Report.csv").string());
    EXPECT_EQ(read_file(*first), "a,b\n1,2\n");
    auto second = save("Report.csv", "other");
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, (dir_ / "Downloads" / "Report (1).csv").string());
    EXPECT_EQ(read_file(*first), "a,b\n1,2\n");
    // No temporary file is left behind.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_ / "Downloads")) ++entries;
    EXPECT_EQ(entries, 2u);
    // Open was not requested, so the opener must not have been called.
    EXPECT_TRUE(opener_.targets().empty());
    const std::string log = log_.text();
    EXPECT_NE(log.find("export requested: filename=Report.csv open_after_save=false"), std::string::npos);
    EXPECT_NE(log.find("export saved: path=" + *second + " bytes=5"), std::string::npos) << log;
}

// Blank content, empty content and undecodable content all fail before the export folder is
// created, which is why Downloads must not exist afterwards.
TEST_F(ExportTest, EmptyContentIsRefusedBeforeAnyFileExists) {
    EXPECT_EQ(shell::save_export_file(app_, folders(), "a.csv", "   ", false).error(), "Export content is empty.");
    EXPECT_EQ(shell::save_export_file(app_, folders(), "a.csv", "", false).error(), "Export content is empty.");
    EXPECT_TRUE(shell::save_export_file(app_, folders(), "a.csv", "@@@@", false).error().starts_with(
        "Failed to decode export content: "));
    EXPECT_FALSE(fs::exists(dir_ / "Downloads"));
    EXPECT_NE(log_.text().find("export failed: empty content"), std::string::npos);
}

// With open set, the saved path goes to the opener. When the opener fails the save still succeeds
// and the file exists; the failure shows only in the log.
TEST_F(ExportTest, OpenAfterSaveHandsThePathToTheOpenerAndItsFailureIsNoError) {
    auto saved = save("open me.pdf", "%PDF", true);
    ASSERT_TRUE(saved);
    EXPECT_EQ(opener_.targets(), std::vector<std::string>{*saved});

    opener_.fail_with("program not found: xdg-open");
    auto again = save("open me.pdf", "%PDF", true);
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(fs::exists(*again));
    EXPECT_NE(log_.text().find("export saved but open_after_save failed: path=" + *again +
                               " error=program not found: xdg-open"),
              std::string::npos);
}

// A regular file named Downloads blocks creating the folder, so the prepare-directory error is
// returned.
TEST_F(ExportTest, AFolderThatCannotBeCreatedIsReported) {
    write_file(dir_ / "Downloads", "a file where the folder should be");
    const auto r = save("a.csv", "x");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Failed to prepare export directory: ")) << r.error();
}

TEST_F(ExportTest, AnUnwritableFolderFailsTheSaveAndLeavesNothing) {
    // Root ignores permission bits, so the write would succeed and the test would not hold.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    fs::create_directories(dir_ / "Downloads");
    fs::permissions(dir_ / "Downloads", fs::perms::owner_read | fs::perms::owner_exec);
    const auto r = save("a.csv", "x");
    // Full permissions come back before the assertions, so TempDir can still remove the folder if
    // an assertion ends the test.
    fs::permissions(dir_ / "Downloads", fs::perms::owner_all);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to save export file: Permission denied");
}

// The path is trimmed and its parent is opened: the file gives dir_/out, and dir_/out itself gives
// dir_. Targets arrive as canonical paths, so the expectations use fs::canonical of dir_.
TEST_F(ExportTest, RevealOpensTheContainingFolder) {
    const fs::path file = write_file(dir_ / "out" / "r.csv", "x");
    ASSERT_TRUE(shell::reveal_export_file(app_, "  " + file.string() + "  "));
    ASSERT_TRUE(shell::reveal_export_file(app_, (dir_ / "out").string()));
    const std::string canonical_dir = fs::canonical(dir_.path()).string();
    EXPECT_EQ(opener_.targets(), (std::vector<std::string>{canonical_dir + "/out", canonical_dir}));

    EXPECT_EQ(shell::reveal_export_file(app_, "  ").error(), "Export path is empty.");
    EXPECT_EQ(shell::reveal_export_file(app_, (dir_ / "gone.csv").string()).error(), "Export file no longer exists.");
    const std::string log = log_.text();
    EXPECT_NE(log.find("reveal export path requested: " + file.string()), std::string::npos);
    EXPECT_NE(log.find("reveal export failed: empty path"), std::string::npos);
    EXPECT_NE(log.find("reveal export failed: file not found path=" + (dir_ / "gone.csv").string()), std::string::npos);
}

TEST_F(ExportTest, ExternalLinksMustBeHttpOrHttps) {
    const std::pair<std::string, std::string> refused[] = {
        {"", "URL is required."},
        {"   ", "URL is required."},
        {"HTTPS://example.com", "Only http/https URLs are allowed."},
        {"file:///etc/passwd", "Only http/https URLs are allowed."},
        {"ftp://example.com", "Only http/https URLs are allowed."},
        {"javascript:alert(1)", "Only http/https URLs are allowed."},
    };
    for (const auto& [url, error] : refused) EXPECT_EQ(shell::open_external_url(app_, url).error(), error) << url;
    EXPECT_TRUE(opener_.targets().empty());
    ASSERT_TRUE(shell::open_external_url(app_, "  https://example.com/docs  "));
    ASSERT_TRUE(shell::open_external_url(app_, "http://"));
    EXPECT_EQ(opener_.targets(), (std::vector<std::string>{"https://example.com/docs", "http://"}));
    opener_.fail_with("program not found: xdg-open");
    EXPECT_EQ(shell::open_external_url(app_, "https://example.com").error(), "program not found: xdg-open");
}

// call dispatches by name with JSON arguments, and a successful open_external_url answers JSON
// null. An integer openAfterSave is rejected during argument decoding, with a message naming the
// argument, the command and the type.
TEST_F(ExportTest, CommandsDecodeTheirArgumentsAndAnswer) {
    EXPECT_EQ(call("reveal_export_file", {{"path", "  "}}).error(), "Export path is empty.");
    EXPECT_EQ(call("open_external_url", {{"url", "https://example.com"}}).value(), nullptr);
    EXPECT_EQ(call("save_export_file", {{"filename", "a.csv"}, {"base64Data", "eA=="}, {"openAfterSave", 1}}).error(),
              "invalid args `openAfterSave` for command `save_export_file`: invalid type: integer `1`, expected a boolean");
}

}  // namespace
}  // namespace ovt::testing
