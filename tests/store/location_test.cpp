/*
 * Checks how the application database path is chosen. An existing file in the preferred folder is
 * used first. Otherwise the best older store found under the base folders and the absolute
 * environment folders is copied there. If nothing can be found or copied, a private fallback
 * folder under the temporary folder is used. Each test builds files under a temporary root, passes
 * its folders through DbLocationInputs, and compares both the returned path and the exact lines
 * sent to the injected log callback.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <fmt/format.h>

#include "log/log.hpp"
#include "store/location.hpp"
#include "support/temp_dir.hpp"

namespace ovt::testing {
namespace {

namespace fs = std::filesystem;

// A database file with `rows` rows of 1 KiB, so sizes can be told apart.
void make_db(const fs::path& p, int rows, const std::string& marker = "old") {
    // Parent folders are created first, because SQLite opens files but does not create missing
    // folders.
    fs::create_directories(p.parent_path());
    SQLite::Database db(p.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE TABLE t (marker TEXT, pad BLOB)");
    // Each row holds the marker and a 1024-byte zero blob. More rows make a larger file, and
    // marker_of can tell which file was copied.
    for (int i = 0; i < rows; ++i) db.exec("INSERT INTO t VALUES ('" + marker + "', zeroblob(1024))");
}

// Sets access and modification times to the same second. AT_SYMLINK_NOFOLLOW stamps a link itself
// rather than its target. A failing ASSERT here only returns from this helper, but it is still
// recorded as a fatal failure.
void set_mtime(const fs::path& p, std::int64_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Returns the first row's marker, or "" for an empty table. When the file cannot be opened or
// queried, it returns "unreadable: " plus the message, so a failed comparison shows why.
std::string marker_of(const fs::path& p) {
    try {
        SQLite::Database db(p.string());
        SQLite::Statement st(db, "SELECT marker FROM t LIMIT 1");
        return st.executeStep() ? st.getColumn(0).getString() : "";
    } catch (const std::exception& e) {
        return std::string("unreadable: ") + e.what();
    }
}

// Reads the permission bits of the path itself, not of a link target, and returns 0 when lstat
// fails.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// Sorted, so the order in which the file system lists entries never matters.
std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Each test gets a fresh root holding data, config and tmp folders, and the log lines captured
// from the resolver.
class LocationTest : public ::testing::Test {
protected:
    // The temporary folder has to exist, since the fallback path is built inside it.
    void SetUp() override { fs::create_directories(root_ / "tmp"); }

    DbLocationInputs inputs() {
        DbLocationInputs in;
        in.preferred_dir = preferred();
        // The data folder is listed before the config folder. The choice cases rely on this order
        // to break ties.
        in.user_base_dirs = {root_ / "data", root_ / "config"};
        in.temp_dir = root_ / "tmp";
        // Captures each log line, so tests can compare the whole sequence, including its length.
        in.log = [this](std::string_view line) { lines_.emplace_back(line); };
        return in;
    }
    fs::path preferred() const { return root_ / "data" / "com.orvanta.hub"; }
    fs::path preferred_file() const { return preferred() / "ovt_pro.db"; }
    // The per-user base inside the temporary folder, named with the effective user id.
    fs::path temp_base() const { return root_ / "tmp" / fmt::format("orvanta-hub-{}", ::geteuid()); }

    TempDir root_;
    std::vector<std::string> lines_;
};

// An existing preferred file is used even when it is empty and an older store exists. Nothing is
// copied.
TEST_F(LocationTest, AnExistingPreferredFileIsUsedAtOnce) {
    write_file(preferred_file(), "");
    make_db(root_ / "data" / "OrvantaHub" / "ovt.db", 1);
    EXPECT_EQ(resolve_app_db_path(inputs()), preferred_file());
    EXPECT_EQ(lines_, std::vector<std::string>{"using preferred app db: " + preferred_file().string()});
}

// With no older store, the preferred folder is created with mode 0700, but the database file
// itself is left for the caller to create.
TEST_F(LocationTest, WithNothingToCarryOverThePreferredFolderIsMadePrivate) {
    EXPECT_EQ(resolve_app_db_path(inputs()), preferred_file());
    EXPECT_EQ(lines_, std::vector<std::string>{"using preferred app db (new): " + preferred_file().string()});
    EXPECT_EQ(mode_of(preferred()), 0700u);
    EXPECT_FALSE(fs::exists(preferred_file()));
}

// The copy has to carry rows that are still only in the write-ahead log.
TEST_F(LocationTest, AnOlderStoreIsCopiedWithItsWriteAheadLog) {
    const fs::path older = root_ / "config" / "orvanta-hub" / "ovt.db";
    fs::create_directories(older.parent_path());
    // A writer that keeps its log: the newest rows live only in the -wal file.
    SQLite::Database writer(older.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // With automatic checkpoints off and the writer still open, the inserted row never reaches the
    // main file. Copying that file byte by byte would lose it.
    writer.exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
    writer.exec("CREATE TABLE t (marker TEXT, pad BLOB); INSERT INTO t VALUES ('in-wal', NULL);");
    // Confirms the precondition: the log file really holds data.
    ASSERT_GT(fs::file_size(older.string() + "-wal"), 0u);

    EXPECT_EQ(resolve_app_db_path(inputs()), preferred_file());
    EXPECT_EQ(lines_, std::vector<std::string>{"migrated app db from " + older.string() + " to " +
                                               preferred_file().string()});
    // Only the database lands in the preferred folder. There is no -wal or -shm file and no
    // temporary copy.
    EXPECT_EQ(entries(preferred()), std::vector<std::string>{"ovt_pro.db"});
    EXPECT_EQ(mode_of(preferred_file()), 0600u);
    EXPECT_EQ(marker_of(preferred_file()), "in-wal");
    // The older store is left where it was.
    EXPECT_TRUE(fs::exists(older));
}

// Describes one set of candidate files and the relative path of the one expected to be copied.
struct ChoiceCase {
    const char* name;
    // (path below the root, rows, mtime); rows < 0 makes a folder, 0 an empty file
    std::vector<std::tuple<std::string, int, std::int64_t>> files;
    std::string chosen;
};

class LocationChoice : public LocationTest, public ::testing::WithParamInterface<ChoiceCase> {};

// The expected precedence is the newest modification time, then the larger file, then the first
// one found in search order.
TEST_P(LocationChoice, TheNewestThenLargestThenFirstFoundIsCarriedOver) {
    // Each database's marker is its relative path, so marker_of names the file that was actually
    // copied.
    for (const auto& [rel, rows, mtime] : GetParam().files) {
        const fs::path p = root_ / rel;
        if (rows < 0) fs::create_directories(p);
        else if (rows == 0) write_file(p, "");
        else make_db(p, rows, rel);
        set_mtime(p, mtime);
    }
    EXPECT_EQ(resolve_app_db_path(inputs()), preferred_file());
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0], "migrated app db from " + (root_ / GetParam().chosen).string() + " to " +
                             preferred_file().string());
    EXPECT_EQ(marker_of(preferred_file()), GetParam().chosen);
}

// In the tie cases the search order decides: the data folder comes before the config folder, and
// within one folder ovt.db comes before the other name. The last case shows that an empty file and
// a folder are skipped even when they are the newest.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocationChoice,
    ::testing::Values(
        ChoiceCase{"newer", {{"data/ovt.db", 4, 100}, {"config/orvanta-hub/ovt_pro.db", 1, 200}},
                   "config/orvanta-hub/ovt_pro.db"},
        ChoiceCase{"larger_on_equal_time", {{"data/ovt.db", 1, 100}, {"config/OrvantaHub/ovt.db", 8, 100}},
                   "config/OrvantaHub/ovt.db"},
        ChoiceCase{"first_folder_on_equal_time_and_size", {{"config/ovt.db", 2, 100}, {"data/orvanta-hub/ovt.db", 2, 100}},
                   "data/orvanta-hub/ovt.db"},
        ChoiceCase{"first_name_within_a_folder", {{"data/orvanta_hub.db", 2, 100}, {"data/ovt.db", 2, 100}},
                   "data/ovt.db"},
        ChoiceCase{"never_empty_files_or_folders",
                   {{"data/ovt.db", 0, 900}, {"data/orvanta-hub.db", -1, 900}, {"config/ovt.db", 1, 100}},
                   "config/ovt.db"}),
    [](const auto& info) { return std::string(info.param.name); });

// A link with a candidate's name is followed. The copy is a regular file with the target's rows,
// not a new link.
TEST_F(LocationTest, ALinkNamedLikeAnOlderFileCountsAsItsTarget) {
    const fs::path target = root_ / "elsewhere" / "store.bin";
    make_db(target, 1, "target");
    fs::create_directories(root_ / "data" / "orvanta-hub-gui");
    fs::create_symlink(target, root_ / "data" / "orvanta-hub-gui" / "ovt.db");
    EXPECT_EQ(resolve_app_db_path(inputs()), preferred_file());
    EXPECT_EQ(marker_of(preferred_file()), "target");
    EXPECT_EQ(fs::symlink_status(preferred_file()).type(), fs::file_type::regular);
}

// When the copy fails, the older file is used where it is, and two lines are logged: the copy
// error, then the in-place choice.
TEST_F(LocationTest, AFailedCopyUsesTheOlderFileInPlaceAndLeavesNothingBehind) {
    const fs::path older = root_ / "data" / "ovt.db";
    make_db(older, 1);
    // A folder in place of the destination file makes the copy fail.
    fs::create_directories(preferred_file());  // the copy cannot land on a folder
    EXPECT_EQ(resolve_app_db_path(inputs()), older);
    ASSERT_EQ(lines_.size(), 2u);
    EXPECT_TRUE(lines_[0].starts_with("failed to copy legacy db from " + older.string() + " to " +
                                      preferred_file().string() + ": "))
        << lines_[0];
    EXPECT_EQ(lines_[1], "using legacy app db in place: " + older.string());
    // Only the blocking folder remains, so no partial copy is left behind.
    EXPECT_EQ(entries(preferred()), std::vector<std::string>{"ovt_pro.db"});
    EXPECT_TRUE(fs::is_directory(preferred_file()));
}

// A candidate that SQLite cannot read as a database is not copied. The error text from SQLite is
// logged and the file is used in place.
TEST_F(LocationTest, AFileThatIsNoDatabaseIsNotCopied) {
    const fs::path older = write_file(root_ / "data" / "ovt.db", std::string(8192, 'x'));
    EXPECT_EQ(resolve_app_db_path(inputs()), older);
    ASSERT_EQ(lines_.size(), 2u);
    EXPECT_EQ(lines_[0], "failed to copy legacy db from " + older.string() + " to " + preferred_file().string() +
                             ": file is not a database");
    // The preferred folder exists but stays empty.
    EXPECT_TRUE(entries(preferred()).empty());
}

// The preferred folder cannot be made because its parent is a regular file. The older store is
// then used in place, with a single log line.
TEST_F(LocationTest, WithoutAPreferredFolderAnOlderFileIsUsedInPlace) {
    const fs::path older = root_ / "config" / "ovt_pro.db";
    make_db(older, 1);
    auto in = inputs();
    write_file(root_ / "blocker", "a file, not a folder");
    in.preferred_dir = root_ / "blocker" / "com.orvanta.hub";
    EXPECT_EQ(resolve_app_db_path(in), older);
    EXPECT_EQ(lines_, std::vector<std::string>{"preferred app data dir unavailable; using legacy db " + older.string()});
}

// With no candidate and no preferred folder, the fallback is the temporary base plus
// app-data-fallback. Both folder levels are created with mode 0700.
TEST_F(LocationTest, WithNothingUsableThePrivateFallbackFolderIsUsed) {
    auto in = inputs();
    write_file(root_ / "blocker", "");
    in.preferred_dir = root_ / "blocker" / "com.orvanta.hub";
    const fs::path expected = temp_base() / "app-data-fallback" / "ovt_pro.db";
    EXPECT_EQ(resolve_app_db_path(in), expected);
    EXPECT_EQ(lines_, std::vector<std::string>{"using fallback app db: " + expected.string()});
    EXPECT_EQ(mode_of(temp_base()), 0700u);
    EXPECT_EQ(mode_of(expected.parent_path()), 0700u);
}

// Even when the fallback folders cannot be made, the fallback path is still returned, after a line
// logging the failure.
TEST_F(LocationTest, AFallbackThatCannotBeMadeIsLogged) {
    auto in = inputs();
    write_file(root_ / "blocker", "");
    in.preferred_dir = root_ / "blocker" / "com.orvanta.hub";
    in.temp_dir = root_ / "blocker";
    const fs::path expected =
        root_ / "blocker" / fmt::format("orvanta-hub-{}", ::geteuid()) / "app-data-fallback" / "ovt_pro.db";
    // Built the same way as temp_base, but under the blocking file.
    EXPECT_EQ(resolve_app_db_path(in), expected);
    EXPECT_EQ(lines_, (std::vector<std::string>{"failed to create both preferred and fallback app data dirs",
                                                "using fallback app db: " + expected.string()}));
}

// A pre-existing temporary base that is not the resolver's own private folder must not be used,
// whatever it holds.
TEST_F(LocationTest, ASharedTemporaryFolderIsNeverTrusted) {
    // Someone else's folder in the temporary folder, open to all, holding a database.
    const fs::path planted = temp_base() / "app-data-fallback" / "ovt_pro.db";
    make_db(planted, 1, "planted");
    // fs::perms::all opens the folder to every user (mode 0777).
    fs::permissions(temp_base(), fs::perms::all);
    auto in = inputs();
    // With no preferred folder, the fallback is the only place left.
    in.preferred_dir.reset();  // no data folder: the temporary base would be the preferred folder
    const fs::path chosen = resolve_app_db_path(in);
    EXPECT_NE(chosen, planted);
    EXPECT_FALSE(chosen.string().starts_with(temp_base().string() + "/")) << chosen;
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0], "using fallback app db: " + chosen.string());
    // The folder actually chosen sits two levels above the file and is private.
    EXPECT_EQ(mode_of(chosen.parent_path().parent_path()), 0700u);

    // A link in place of the folder is refused the same way.
    lines_.clear();
    fs::remove_all(temp_base());
    fs::create_directories(root_ / "target" / "app-data-fallback");
    make_db(root_ / "target" / "app-data-fallback" / "ovt_pro.db", 1, "linked");
    // A link in place of the temporary base points at a folder holding a database marked "linked".
    fs::create_symlink(root_ / "target", temp_base());
    EXPECT_NE(marker_of(resolve_app_db_path(in)), "linked");
}

// A relative app_data value and an empty local_app_data value must be ignored. The working folder
// is moved to the root, so either value would otherwise lead to files there.
TEST_F(LocationTest, OnlyAbsoluteEnvironmentFoldersAreSearched) {
    const fs::path older = root_ / "local" / "OrvantaHub" / "ovt.db";
    make_db(older, 1, "local");
    const fs::path cwd = fs::current_path();
    fs::current_path(root_.path());
    make_db(root_ / "rel" / "ovt.db", 3, "relative");
    make_db(root_ / "OrvantaHub" / "ovt.db", 3, "empty-var");
    // These times are far in the future, so these files would win if they were searched.
    set_mtime(root_ / "rel" / "ovt.db", 4'000'000'000);
    set_mtime(root_ / "OrvantaHub" / "ovt.db", 4'000'000'000);

    auto in = inputs();
    in.local_app_data = (root_ / "local").string();
    in.app_data = "rel";
    const fs::path chosen = resolve_app_db_path(in);
    const std::string copied = marker_of(preferred_file());
    // The second pass has no usable environment folder, so it expects the "new" line and no copy.
    in.local_app_data = "";
    in.app_data.reset();
    lines_.clear();
    // Removed so that the second pass decides again instead of finding the first copy.
    fs::remove(preferred_file());
    const fs::path none = resolve_app_db_path(in);
    // Restored before the checks, so later tests run in the original working folder.
    fs::current_path(cwd);

    EXPECT_EQ(chosen, preferred_file());
    EXPECT_EQ(copied, "local");
    EXPECT_EQ(none, preferred_file());
    EXPECT_EQ(lines_, std::vector<std::string>{"using preferred app db (new): " + preferred_file().string()});
}

// A doubled separator or a trailing slash does not make a new entry. Duplicates are dropped and
// the first-seen order is kept.
TEST(PushUniquePath, ComparesComponentByComponent) {
    std::vector<fs::path> list;
    push_unique_path(list, "/a/b");
    push_unique_path(list, "/a//b/");
    push_unique_path(list, "/a/c");
    push_unique_path(list, "/a/b");
    EXPECT_EQ(list, (std::vector<fs::path>{"/a/b", "/a/c"}));
}

// The form with no arguments takes its data folder from XDG_DATA_HOME and writes to the process
// log file instead of a callback.
TEST(DefaultLocation, UsesTheApplicationDataFolderAndTheLog) {
    const fs::path data = fs::path(std::getenv("XDG_DATA_HOME")) / "com.orvanta.hub";
    const fs::path chosen = resolve_app_db_path();
    EXPECT_EQ(chosen, data / "ovt_pro.db");
    const std::string logged = read_file(log::active_log_path());
    EXPECT_NE(logged.find("using preferred app db (new): " + chosen.string()), std::string::npos) << logged;
}

}  // namespace
}  // namespace ovt::testing
