#pragma once

#include <filesystem>

#include "util/result.hpp"

namespace ovt::platform {

inline constexpr const char* kAppIdentifier = "com.orvanta.hub";

// XDG data home ($XDG_DATA_HOME, else $HOME/.local/share) joined with the
// application identifier; created 0700 when missing.
Result<std::filesystem::path> app_data_dir();

std::filesystem::path home_dir();
// XDG user folders (user-dirs.dirs), falling back to ~/Downloads, ~/Documents.
std::filesystem::path downloads_dir();
std::filesystem::path documents_dir();
std::filesystem::path config_dir();   // $XDG_CONFIG_HOME or ~/.config
std::filesystem::path temp_dir();     // $TMPDIR or /tmp

// Creates the folder and its missing parents with mode 0700.
Status ensure_private_dir(const std::filesystem::path& dir);

}  // namespace ovt::platform
