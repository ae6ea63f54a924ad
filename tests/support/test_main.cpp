// Shared entry of every test program: the tests run with HOME, XDG_DATA_HOME,
// TMPDIR and XDG_RUNTIME_DIR inside a fresh temporary folder, so no test can
// touch the real home. The environment is set before anything takes its copy,
// and the process-wide secret box gets an in-memory key.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/secret_box.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace ovt::testing {

const fs::path& test_root() {
    static const fs::path root = [] {
        std::string pattern = (fs::temp_directory_path() / "ovt-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        return fs::path(pattern);
    }();
    return root;
}

}  // namespace ovt::testing

int main(int argc, char** argv) {
    const fs::path root = ovt::testing::test_root();
    for (const char* sub : {"home", "data", "tmp", "run"}) fs::create_directories(root / sub);
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    ::unsetenv("OVT_LOG_PATH");
    ::unsetenv("OVT_ENDPOINTS_FILE");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    for (const char* v : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY", "http_proxy", "https_proxy", "all_proxy",
                          "no_proxy", "AWS_PROFILE", "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN",
                          "AWS_SECURITY_TOKEN", "AWS_REGION", "AWS_DEFAULT_REGION"})
        ::unsetenv(v);

    // Secrets sealed by the store use an in-memory key unless a test sets another.
    ovt::platform::SecretBox::set_global_key_store(ovt::platform::KeyStore::in_memory());

    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    std::error_code ec;
    fs::remove_all(root, ec);
    return rc;
}
