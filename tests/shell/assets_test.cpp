/*
 * Checks the front end compiled into the program. Every path from asset_paths must be found by
 * find_asset with a leading slash and match the file built under OVT_TEST_BINARY_DIR/web-dist, and
 * "/" must serve the HTML index. Paths outside the list are refused, and mime_type_for maps file
 * extensions to content types. The first test is skipped when that variable is unset.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "shell/assets.hpp"
#include "support/temp_dir.hpp"

namespace ovt::testing {
namespace {

TEST(Assets, TheBuiltFrontEndIsEmbeddedAndDecompressesToItsFiles) {
    const char* binary = std::getenv("OVT_TEST_BINARY_DIR");
    if (!binary) GTEST_SKIP() << "OVT_TEST_BINARY_DIR is not set";
    const auto paths = shell::asset_paths();
    ASSERT_FALSE(paths.empty());
    for (const auto& path : paths) {
        const auto asset = shell::find_asset("/" + path);
        ASSERT_TRUE(asset) << path;
        EXPECT_EQ(asset->bytes, read_file(std::filesystem::path(binary) / "web-dist" / path)) << path;
    }
    const auto index = shell::find_asset("/");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->mime_type, "text/html; charset=utf-8");
    EXPECT_NE(index->bytes.find("<title>Orvanta Hub</title>"), std::string::npos);
    // The page names its hashed script and style sheet, and both are served.
    for (const std::string attr : {"src=\"", "href=\""}) {
        const auto at = index->bytes.find(attr);
        ASSERT_NE(at, std::string::npos) << attr;
        const auto from = at + attr.size();
        // The name runs from just after the opening quote to the next quote.
        const std::string name = index->bytes.substr(from, index->bytes.find('"', from) - from);
        EXPECT_TRUE(name.starts_with("app-")) << name;
        EXPECT_TRUE(shell::find_asset("/" + name)) << name;
    }
}

TEST(Assets, UnknownPathsAreNotServed) {
    EXPECT_FALSE(shell::find_asset("/missing.js"));
    // A path climbing out of the asset root is not served.
    EXPECT_FALSE(shell::find_asset("/../CMakeLists.txt"));
    EXPECT_FALSE(shell::find_asset("/web/index.html"));
}

TEST(Assets, MimeTypesFollowTheExtension) {
    // "a.CSS" shows extensions match regardless of case, and a name without an extension falls
    // back to application/octet-stream.
    const std::pair<const char*, const char*> cases[] = {
        {"a.js", "text/javascript; charset=utf-8"}, {"a.CSS", "text/css; charset=utf-8"},
        {"a.svg", "image/svg+xml"},                 {"a.json", "application/json"},
        {"a.png", "image/png"},                     {"a", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(shell::mime_type_for(path), type) << path;
}

}  // namespace
}  // namespace ovt::testing
