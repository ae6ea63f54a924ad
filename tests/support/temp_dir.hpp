#pragma once

#include <filesystem>
#include <string>

namespace ovt::testing {

// The per-program temporary root (HOME is <root>/home, XDG_DATA_HOME <root>/data).
const std::filesystem::path& test_root();

// A fresh folder under the test root, removed when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Writes a file (creating parent folders) and returns its path.
std::filesystem::path write_file(const std::filesystem::path& path, const std::string& content);
std::string read_file(const std::filesystem::path& path);

}  // namespace ovt::testing
