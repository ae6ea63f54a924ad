#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.hpp"
#include "util/result.hpp"

// Export files written for the front end, and the system opener.
namespace ovt::shell {

class Dispatcher;

// The folders an export may go to, first found first; empty when unknown.
struct ExportFolders {
    std::function<std::filesystem::path()> downloads;
    std::function<std::filesystem::path()> documents;
    std::function<Result<std::filesystem::path>()> app_data;

    // The platform's download, documents and application data folders.
    static ExportFolders system();
};

// The first folder that is known, or "Unable to resolve export directory.".
Result<std::filesystem::path> resolve_export_dir(const ExportFolders& folders);

// The requested name reduced to a safe base name: no separators, only ASCII
// letters, digits, blank, '-', '.', '_'; no leading dots; "export.bin" when
// nothing is left.
std::string sanitize_export_file_name(std::string_view requested);

// A name not yet taken in `dir`: the name itself, else "{stem} ({n}).{ext}"
// for n = 1..9999, else "{stem}_{unix_seconds}.bin".
std::filesystem::path unique_export_path(const std::filesystem::path& dir, const std::string& name,
                                         std::int64_t unix_seconds);

// Trimmed Base64 text decoded with the standard alphabet, else the URL-safe
// one (pad characters required for both).
Result<std::string> decode_export_content(std::string_view base64_data);

// Writes the bytes under a free name in `dir` and returns the path. The data
// goes to a temporary file first and is moved into place without replacing
// anything; a failure leaves nothing behind.
Result<std::filesystem::path> write_export_file(const std::filesystem::path& dir, const std::string& name,
                                                std::string_view bytes);

// The bodies of the three commands.
Result<std::string> save_export_file(const App& app, const ExportFolders& folders, std::string_view filename,
                                     std::string_view base64_data, bool open_after_save);
Status reveal_export_file(const App& app, std::string_view path);
Status open_external_url(const App& app, std::string_view url);

// Hands the path to the opener; the opener's error text on failure.
Status open_path_with_default_app(const App& app, const std::filesystem::path& path);

void register_export_commands(Dispatcher& dispatcher);

}  // namespace ovt::shell
