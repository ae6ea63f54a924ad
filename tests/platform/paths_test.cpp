/*
 * Tests how the data, config, temp and user folders are found from environment variables and the
 * user-dirs file, and that folders it creates are private. Each test points HOME and the XDG
 * variables at a temporary folder with ScopedEnv, so expected paths are built from that folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/paths.hpp"
#include "platform/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace ovt::platform {
namespace {

using ovt::testing::ScopedEnv;
using ovt::testing::TempDir;
using ovt::testing::write_file;

// Returns the permission and special bits of p, with the file-type bits masked off. A failed stat
// is recorded as a test failure.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

TEST(Paths, DataFolderIsCreatedPrivateUnderXdgDataHome) {
    TempDir tmp;
    ScopedEnv data("XDG_DATA_HOME", (tmp / "deep/share").string());
    auto dir = app_data_dir();
    ASSERT_TRUE(dir.has_value()) << dir.error();
    EXPECT_EQ(*dir, tmp / "deep/share" / "com.orvanta.hub");
    EXPECT_EQ(mode_of(*dir), 0700u);
    // Parents created along the way also get mode 0700.
    EXPECT_EQ(mode_of(tmp / "deep"), 0700u) << "missing parents are private too";
    EXPECT_TRUE(app_data_dir().has_value()) << "an existing folder is fine";
}

TEST(Paths, DataFolderFallsBackToHomeWhenXdgIsUnsetOrRelative) {
    TempDir tmp;
    ScopedEnv home("HOME", tmp.path().string());
    // Both an unset variable and a relative value fall back to $HOME/.local/share.
    for (std::optional<std::string> value : {std::optional<std::string>{}, std::optional<std::string>{"relative/share"}}) {
        ScopedEnv data("XDG_DATA_HOME", value);
        auto dir = app_data_dir();
        ASSERT_TRUE(dir.has_value()) << dir.error();
        EXPECT_EQ(*dir, tmp / ".local/share/com.orvanta.hub");
    }
}

TEST(Paths, EnsurePrivateDirRefusesAFileInTheWay) {
    TempDir tmp;
    write_file(tmp / "taken", "x");
    auto r = ensure_private_dir(tmp / "taken");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), (tmp / "taken").string() + " exists and is not a folder.");
    // A path below a regular file fails as well.
    EXPECT_FALSE(ensure_private_dir(tmp / "taken" / "below").has_value());
}

TEST(Paths, UserFoldersComeFromUserDirsFile) {
    TempDir tmp;
    ScopedEnv home("HOME", (tmp / "home").string());
    ScopedEnv config("XDG_CONFIG_HOME", (tmp / "cfg").string());
    EXPECT_EQ(config_dir(), tmp / "cfg");
    // No file: the usual names under home.
    EXPECT_EQ(downloads_dir(), tmp / "home/Downloads");
    EXPECT_EQ(documents_dir(), tmp / "home/Documents");

    // Values are quoted and either start with $HOME/ or are absolute. Escaped quotes inside a
    // value come out as plain quotes.
    write_file(tmp / "cfg/user-dirs.dirs",
               "# written by xdg-user-dirs-update\n"
               "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
               "XDG_DOWNLOAD_DIR=\"$HOME/Telechargements\"\n"
               "XDG_DOCUMENTS_DIR=\"/srv/docs/My \\\"Papers\\\"\"\n");
    EXPECT_EQ(downloads_dir(), tmp / "home/Telechargements");
    EXPECT_EQ(documents_dir(), fs::path("/srv/docs/My \"Papers\""));

    // Values that are neither $HOME/... nor absolute are ignored.
    write_file(tmp / "cfg/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"relative/dl\"\nXDG_DOCUMENTS_DIR=$HOME/unquoted\n");
    // A relative value and an unquoted value are both ignored, so the home defaults apply again.
    EXPECT_EQ(downloads_dir(), tmp / "home/Downloads");
    EXPECT_EQ(documents_dir(), tmp / "home/Documents");
}

TEST(Paths, TempAndConfigFallbacks) {
    TempDir tmp;
    ScopedEnv home("HOME", tmp.path().string());
    ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(config_dir(), tmp / ".config");
    {
        // An empty TMPDIR counts as unset, and /tmp is used.
        ScopedEnv t("TMPDIR", "");
        EXPECT_EQ(temp_dir(), fs::path("/tmp"));
    }
    ScopedEnv t("TMPDIR", (tmp / "t").string());
    EXPECT_EQ(temp_dir(), tmp / "t");
}

}  // namespace
}  // namespace ovt::platform
