#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace ovt {

// What the choice of the database file depends on; the defaults come from
// the platform layer.
struct DbLocationInputs {
    // The application data folder; none when it cannot be named.
    std::optional<std::filesystem::path> preferred_dir;
    // The per-user base folders searched for older files (data home, configuration folder).
    std::vector<std::filesystem::path> user_base_dirs;
    // The values of LOCALAPPDATA and APPDATA; used only when absolute.
    std::optional<std::string> local_app_data;
    std::optional<std::string> app_data;
    // The system temporary folder, under which the private fallback folder lives.
    std::filesystem::path temp_dir;
    // Where the decisions are logged.
    std::function<void(std::string_view)> log;
};

DbLocationInputs default_db_location_inputs();

// Chooses the application's database file once per run: the preferred file
// when it exists, else the newest older file carried over (copied into the
// preferred place, or used where it lies), else the new preferred file, else
// a file in the private temporary fallback folder. Logs each decision; never fails.
std::filesystem::path resolve_app_db_path();
std::filesystem::path resolve_app_db_path(const DbLocationInputs& inputs);

// Appends `path` unless an equal path (component by component, ignoring
// repeated and trailing separators) is already in the list.
void push_unique_path(std::vector<std::filesystem::path>& list, std::filesystem::path path);

// The per-user temporary base folder (TMPDIR/orvanta-hub-<uid>), created
// 0700 when missing and refused when it is a link, someone else's or open to others.
Result<std::filesystem::path> private_temp_base(const std::filesystem::path& temp_dir, bool create);

// Copies a database file with SQLite's online backup into a temporary name
// beside `to`, then moves it into place; a failed copy leaves nothing behind
// and never replaces an existing file.
Status copy_database(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace ovt
