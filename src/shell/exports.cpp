/*
 * Saves front-end exports to disk and opens paths or web links with the system opener, all exposed
 * as dispatcher commands. A save flows through save_export_file, decode_export_content,
 * resolve_export_dir, sanitize_export_file_name and write_export_file. write_export_file writes a
 * temporary file, then moves it with move_no_replace under a name from unique_export_path. The
 * reveal and URL commands only check their text before handing it to App::open. ExportFolders
 * carries the folder lookups as functions so a caller can supply its own; the registered command
 * uses ExportFolders::system().
 */
#include "shell/exports.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>

#include "crypto/encoding.hpp"
#include "log/log.hpp"
#include "platform/clock.hpp"
#include "platform/paths.hpp"
#include "platform/uuid.hpp"
#include "shell/dispatcher.hpp"
#include "util/text.hpp"

namespace fs = std::filesystem;

namespace ovt::shell {

namespace {

// Highest numbered suffix unique_export_path tries before it falls back to a timestamped name.
constexpr int kMaxCounter = 9999;

bool entry_exists(const fs::path& p) {
    std::error_code ec;
    // symlink_status rather than status, so a dangling symbolic link still counts as taken. Any
    // other failure to inspect gives file_type::none, and the name is then treated as taken too.
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
}

// Loops because write may store fewer bytes than asked. An interrupted call (EINTR) is retried;
// any other error returns false with errno left set for the caller.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Moves `from` to `to` unless `to` exists. Returns 0 or the errno.
int move_no_replace(const fs::path& from, const fs::path& to) {
    // RENAME_NOREPLACE makes the existence check and the move one atomic step, failing with EEXIST
    // when `to` exists.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int err = errno;
    // Only the "flag not supported" errors fall back. EEXIST and every other error go straight
    // back, so the caller can pick another name.
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return err;
    // File systems without that flag: a hard link never replaces either.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

}  // namespace

// Binds the platform folder lookups; resolve_export_dir tries them in this order.
ExportFolders ExportFolders::system() {
    return ExportFolders{&platform::downloads_dir, &platform::documents_dir, &platform::app_data_dir};
}

// A null function or an empty path skips that folder. A failed app_data lookup is skipped the same
// way, so its error text never reaches the result.
Result<fs::path> resolve_export_dir(const ExportFolders& folders) {
    if (folders.downloads) {
        if (auto d = folders.downloads(); !d.empty()) return d;
    }
    if (folders.documents) {
        if (auto d = folders.documents(); !d.empty()) return d;
    }
    if (folders.app_data) {
        if (auto d = folders.app_data(); d && !d->empty()) return *d;
    }
    return fail("Unable to resolve export directory.");
}

std::string sanitize_export_file_name(std::string_view requested) {
    const std::string trimmed = text::trim(requested);
    std::string kept;
    kept.reserve(trimmed.size());
    for (char c : trimmed) {
        switch (c) {
            // Path and reserved characters become '_' before the allowlist check rather than
            // vanishing, so "../a?b.txt" becomes ".._a_b.txt".
            case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|': c = '_'; break;
            default: break;
        }
        // Cast so bytes of multi-byte UTF-8 characters (values above 127) fail every range test
        // and are dropped.
        const auto u = static_cast<unsigned char>(c);
        const bool allowed = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == ' ' ||
                             c == '-' || c == '.' || c == '_';
        if (allowed) kept.push_back(c);
    }
    // Trimmed again because dropped characters can leave blanks at either end.
    std::string name = text::trim(kept);
    const auto first = name.find_first_not_of('.');
    // Strips every leading dot, so ".._a_b.txt" ends as "_a_b.txt". A name of dots only becomes
    // empty and falls back to "export.bin".
    name.erase(0, first == std::string::npos ? name.size() : first);
    return name.empty() ? std::string("export.bin") : name;
}

// Each candidate is free only at the moment of its check. write_export_file retries when the move
// then finds the name taken.
fs::path unique_export_path(const fs::path& dir, const std::string& name, std::int64_t unix_seconds) {
    fs::path candidate = dir / name;
    if (!entry_exists(candidate)) return candidate;

    const auto dot = name.rfind('.');
    // A dot at position 0 is not an extension start. "report.tar.gz" gives stem "report.tar" and
    // ext "gz", so the first retry is "report.tar (1).gz". "a." gives an empty ext and the retry
    // "a (1)".
    const bool has_dot = dot != std::string::npos && dot > 0;
    std::string stem = has_dot ? name.substr(0, dot) : name;
    const std::string ext = has_dot ? name.substr(dot + 1) : std::string();
    // Reached only for an empty name, since a dot that counts must lie past position 0.
    if (stem.empty()) stem = "export";
    for (int n = 1; n <= kMaxCounter; ++n) {
        candidate = dir / (ext.empty() ? fmt::format("{} ({})", stem, n) : fmt::format("{} ({}).{}", stem, n, ext));
        if (!entry_exists(candidate)) return candidate;
    }
    // After 9999 taken candidates, the timestamped name is returned without a check, with negative
    // times clamped to 0, e.g. "report_0.bin". A clash surfaces as EEXIST from the move.
    return dir / fmt::format("{}_{}.bin", stem, unix_seconds < 0 ? 0 : unix_seconds);
}

Result<std::string> decode_export_content(std::string_view base64_data) {
    const std::string trimmed = text::trim(base64_data);
    // Standard alphabet first; text using '-' or '_' fails it and is then tried as URL-safe.
    if (auto standard = crypto::base64_decode(trimmed, crypto::Base64Padding::required)) return std::move(*standard);
    auto url_safe = crypto::base64url_decode(trimmed, crypto::Base64Padding::required);
    // Only the URL-safe decoder's error reaches the message, even when the standard attempt failed
    // for another reason.
    if (!url_safe) return fail(fmt::format("Failed to decode export content: {}", url_safe.error()));
    return std::move(*url_safe);
}

Result<fs::path> write_export_file(const fs::path& dir, const std::string& name, std::string_view bytes) {
    auto failed = [](int err) { return fail(fmt::format("Failed to save export file: {}", std::strerror(err))); };

    // The temporary name starts with a dot and sits in the target folder, so the later rename
    // stays within one file system. The UUID keeps concurrent saves apart.
    const fs::path temp = dir / fmt::format(".ovt-export-{}.part", platform::new_uuid_v4());
    // O_EXCL with O_NOFOLLOW refuses an existing entry or symbolic link at the temporary name
    // instead of writing through it.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return failed(errno);
    // fsync runs before the move so the data is on disk before the final name appears.
    // Short-circuiting skips it when writing failed.
    const bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
    // errno is saved before close, which may overwrite it. The saved value is read only when
    // writing or syncing failed.
    const int write_err = errno;
    // A close failure after a good write reports close's errno. Either way the temporary file is
    // removed.
    if (::close(fd) != 0 || !written) {
        const int err = written ? errno : write_err;
        ::unlink(temp.c_str());
        return failed(err);
    }

    // Another program may take the chosen name meanwhile: choose again.
    int err = EEXIST;
    // Tries up to eight names, and retries only on EEXIST. Each try recomputes the free name and
    // the clock; any other error ends the loop at once.
    for (int attempt = 0; attempt < 8 && err == EEXIST; ++attempt) {
        const fs::path target = unique_export_path(dir, name, platform::now_unix());
        err = move_no_replace(temp, target);
        if (err == 0) return target;
    }
    ::unlink(temp.c_str());
    return failed(err);
}

Result<std::string> save_export_file(const App& app, const ExportFolders& folders, std::string_view filename,
                                     std::string_view base64_data, bool open_after_save) {
    log::log_startup_event(
        fmt::format("export requested: filename={} open_after_save={}", filename, open_after_save ? "true" : "false"));
    // Blank input is rejected before decoding, so it gets the "empty" message rather than a decode
    // error.
    if (text::trim_view(base64_data).empty()) {
        log::log_startup_event("export failed: empty content");
        return fail("Export content is empty.");
    }
    auto bytes = decode_export_content(base64_data);
    if (!bytes) return std::unexpected(bytes.error());
    // Text that decodes to zero bytes is rejected as well, so an empty file is never created.
    if (bytes->empty()) {
        log::log_startup_event("export failed: decoded content empty");
        return fail("Export content is empty.");
    }

    auto dir = resolve_export_dir(folders);
    if (!dir) return std::unexpected(dir.error());
    std::error_code ec;
    // Creates missing parents too; an existing folder is not an error.
    fs::create_directories(*dir, ec);
    if (ec) return fail(fmt::format("Failed to prepare export directory: {}", ec.message()));

    auto path = write_export_file(*dir, sanitize_export_file_name(filename), *bytes);
    if (!path) return std::unexpected(path.error());

    // A failure to open is printed and logged but does not fail the save; the saved path is still
    // returned.
    if (open_after_save) {
        if (auto opened = open_path_with_default_app(app, *path); !opened) {
            std::fprintf(stderr, "WARN: export file saved but failed to open automatically: %s\n",
                         opened.error().c_str());
            std::fflush(stderr);
            log::log_startup_event(fmt::format("export saved but open_after_save failed: path={} error={}",
                                               path->string(), opened.error()));
        }
    }
    log::log_startup_event(fmt::format("export saved: path={} bytes={}", path->string(), bytes->size()));
    // The path text goes through text::lossy_utf8 before it becomes the JSON answer.
    return text::lossy_utf8(path->string());
}

Status reveal_export_file(const App& app, std::string_view path) {
    const std::string trimmed = text::trim(path);
    if (trimmed.empty()) {
        log::log_startup_event("reveal export failed: empty path");
        return fail("Export path is empty.");
    }
    // Checked on the trimmed text; a dangling link still counts as existing here.
    if (!entry_exists(trimmed)) {
        log::log_startup_event(fmt::format("reveal export failed: file not found path={}", trimmed));
        return fail("Export file no longer exists.");
    }
    log::log_startup_event(fmt::format("reveal export path requested: {}", trimmed));
    std::error_code ec;
    // canonical makes the path absolute and resolves links. When it fails, the trimmed text is
    // used as given.
    fs::path resolved = fs::canonical(trimmed, ec);
    if (ec) resolved = fs::path(trimmed);
    // The desktop opener cannot select an entry: show the folder holding it.
    fs::path folder = resolved.parent_path();
    // A path with no parent, possible only when canonical failed on a bare name, is opened itself.
    if (folder.empty()) folder = resolved;
    return app.open(folder.string());
}

Status open_external_url(const App& app, std::string_view url) {
    const std::string trimmed = text::trim(url);
    if (trimmed.empty()) return fail("URL is required.");
    if (!trimmed.starts_with("https://") && !trimmed.starts_with("http://"))
        return fail("Only http/https URLs are allowed.");
    return app.open(trimmed);
}

Status open_path_with_default_app(const App& app, const fs::path& path) { return app.open(path.string()); }

void register_export_commands(Dispatcher& dispatcher) {
    // Arguments are read by their wire names; the first missing or mistyped one becomes the
    // answer's error.
    dispatcher.register_command("save_export_file", [](const CommandCall& call) -> Answer {
        auto filename = call.args.required<std::string>("filename");
        if (!filename) return std::unexpected(filename.error());
        auto data = call.args.required<std::string>("base64Data");
        if (!data) return std::unexpected(data.error());
        // openAfterSave may be absent, which means false.
        auto open_after = call.args.optional<bool>("openAfterSave");
        if (!open_after) return std::unexpected(open_after.error());
        auto saved = save_export_file(call.app, ExportFolders::system(), *filename, *data, open_after->value_or(false));
        if (!saved) return std::unexpected(saved.error());
        // The saved path is the answer, as a JSON string.
        return nlohmann::ordered_json(*saved);
    });
    dispatcher.register_command("reveal_export_file", [](const CommandCall& call) -> Answer {
        auto path = call.args.required<std::string>("path");
        if (!path) return std::unexpected(path.error());
        if (auto r = reveal_export_file(call.app, *path); !r) return std::unexpected(r.error());
        return answer_null();
    });
    dispatcher.register_command("open_external_url", [](const CommandCall& call) -> Answer {
        auto url = call.args.required<std::string>("url");
        if (!url) return std::unexpected(url.error());
        if (auto r = open_external_url(call.app, *url); !r) return std::unexpected(r.error());
        return answer_null();
    });
}

}  // namespace ovt::shell
