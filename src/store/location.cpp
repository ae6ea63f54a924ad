/*
 * Picks and prepares the application's database file. resolve_app_db_path looks for the preferred
 * file and for the newest non-empty older file in a list of folders. It then uses the preferred
 * file, copies the older file into its place through copy_database, uses the older file where it
 * lies, or falls back to a private folder under the temporary folder. Folders are accepted only
 * after an lstat check of type, owner and permission bits. Copies go through SQLite's backup into
 * a hidden temporary file beside the target and are then moved in without replacing anything.
 */
#include "store/location.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>

#include "log/log.hpp"
#include "platform/env.hpp"
#include "platform/paths.hpp"
#include "store/pool.hpp"

namespace fs = std::filesystem;

namespace ovt {

namespace {

constexpr const char* kDbFileName = "ovt_pro.db";
constexpr const char* kFallbackFolder = "app-data-fallback";
constexpr const char* kSubfolders[] = {"OrvantaHub", "orvanta-hub", "orvanta-hub-gui", platform::kAppIdentifier};
constexpr const char* kOlderNames[] = {"ovt_pro.db", "ovt.db", "orvanta-hub.db", "orvanta_hub.db"};

// Empty elements, which path iteration yields for a trailing separator, are dropped, so a/b/ and
// a/b compare equal; a leading root stays a component, so /a and a differ.
std::vector<std::string> components(const fs::path& p) {
    std::vector<std::string> parts;
    for (const auto& part : p) {
        const std::string s = part.native();
        if (!s.empty()) parts.push_back(s);
    }
    return parts;
}

bool same_path(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

bool regular_file_at(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A folder of ours: a real folder (not a link), owned by us, closed to others.
Status check_private_dir(const fs::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return fail(fmt::format("{}: {}", dir.string(), std::strerror(errno)));
    if (S_ISLNK(st.st_mode)) return fail(fmt::format("{} is a symbolic link", dir.string()));
    if (!S_ISDIR(st.st_mode)) return fail(fmt::format("{} is not a folder", dir.string()));
    if (st.st_uid != ::geteuid()) return fail(fmt::format("{} belongs to another user", dir.string()));
    // Any group or other permission bit refuses the folder, so 0750 fails and 0700 passes.
    if ((st.st_mode & 077) != 0) return fail(fmt::format("{} is open to other users", dir.string()));
    return {};
}

// Creates one private folder whose parent exists, or accepts it when it is ours.
Status make_private_dir(const fs::path& dir, bool create) {
    // An already existing folder is not an error here, but it must still pass the ownership and
    // permission check; with create false the folder is only checked.
    if (create && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(fmt::format("{}: {}", dir.string(), std::strerror(errno)));
    return check_private_dir(dir);
}

struct Candidate {
    fs::path path;
    struct timespec mtime {};
    off_t size = 0;
};

// The later modification time wins, with nanoseconds breaking a tie in seconds, then the larger
// size; on a full tie the candidate seen first stays the best.
bool newer(const Candidate& a, const Candidate& best) {
    if (a.mtime.tv_sec != best.mtime.tv_sec) return a.mtime.tv_sec > best.mtime.tv_sec;
    if (a.mtime.tv_nsec != best.mtime.tv_nsec) return a.mtime.tv_nsec > best.mtime.tv_nsec;
    return a.size > best.size;
}

std::optional<fs::path> absolute_value(const std::optional<std::string>& value) {
    // Only values starting with a slash count; an empty or relative value is ignored.
    if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
    return fs::path(*value);
}

void push_with_subfolders(std::vector<fs::path>& list, const fs::path& base) {
    push_unique_path(list, base);
    for (const char* sub : kSubfolders) push_unique_path(list, base / sub);
}

std::string sqlite_error(sqlite3* db, int rc) { return db ? sqlite3_errmsg(db) : sqlite3_errstr(rc); }

void remove_copy(const fs::path& tmp) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) ::unlink((tmp.native() + suffix).c_str());
}

Status backup_into(const fs::path& from, const fs::path& tmp) {
    sqlite3* src = nullptr;
    sqlite3* dst = nullptr;
    auto close_both = [&] {
        sqlite3_close_v2(src);
        sqlite3_close_v2(dst);
    };
    db::prepare_engine();
    int rc = sqlite3_open_v2(db::sqlite_filename(from).c_str(), &src, SQLITE_OPEN_READONLY, nullptr);
    if (rc != SQLITE_OK) {
        std::string e = sqlite_error(src, rc);
        close_both();
        return fail(e);
    }
    // Opened without the create flag, so the temporary file made by mkstemp must already exist.
    rc = sqlite3_open_v2(db::sqlite_filename(tmp).c_str(), &dst, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
        std::string e = sqlite_error(dst, rc);
        close_both();
        return fail(e);
    }
    sqlite3_busy_timeout(src, 5000);
    sqlite3_busy_timeout(dst, 5000);
    sqlite3_backup* backup = sqlite3_backup_init(dst, "main", src, "main");
    if (!backup) {
        std::string e = sqlite3_errmsg(dst);
        close_both();
        return fail(e);
    }
    // A count of -1 copies every page in one step; SQLITE_OK here would mean pages remain, which
    // is reported as an unfinished copy.
    rc = sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) {
        std::string e = rc == SQLITE_OK ? std::string("the copy did not finish") : std::string(sqlite3_errstr(rc));
        if (sqlite3_errcode(dst) != SQLITE_OK) e = sqlite3_errmsg(dst);
        close_both();
        return fail(e);
    }
    // The destination is closed with sqlite3_close, whose result is checked, rather than the
    // deferring close_v2 used on the error paths.
    rc = sqlite3_close(dst);
    dst = nullptr;
    sqlite3_close_v2(src);
    if (rc != SQLITE_OK) return fail(sqlite3_errstr(rc));
    return {};
}

// Moves `tmp` to `to` unless `to` exists.
Status move_into_place(const fs::path& tmp, const fs::path& to) {
    // RENAME_NOREPLACE makes the move fail with EEXIST when the target exists, so an existing
    // database is never overwritten.
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    // EINVAL and ENOSYS mean the file system or kernel lacks the flag; link keeps the same rule
    // because it also fails when the target exists, and the temporary name is then dropped.
    if (errno != EINVAL && errno != ENOSYS) return fail(std::strerror(errno));
    if (::link(tmp.c_str(), to.c_str()) != 0) return fail(std::strerror(errno));
    ::unlink(tmp.c_str());
    return {};
}

// The private fallback folder under the temporary folder; when the stable
// per-user folder is refused (someone else's, open to others, a link), a
// fresh private one for this run.
Result<fs::path> fallback_folder(const fs::path& temp_dir) {
    if (auto base = private_temp_base(temp_dir, true)) {
        const fs::path folder = *base / kFallbackFolder;
        if (make_private_dir(folder, true)) return folder;
    }
    // mkdtemp replaces the six X characters with a unique suffix and creates the folder with mode
    // 0700, so this folder is new for this run.
    std::string pattern = (temp_dir / fmt::format("orvanta-hub-{}-XXXXXX", ::geteuid())).native();
    if (!::mkdtemp(pattern.data())) return fail(std::strerror(errno));
    const fs::path folder = fs::path(pattern) / kFallbackFolder;
    if (auto made = make_private_dir(folder, true); !made) return fail(made.error());
    return folder;
}

}  // namespace

void push_unique_path(std::vector<fs::path>& list, fs::path path) {
    for (const auto& existing : list)
        if (same_path(existing, path)) return;
    list.push_back(std::move(path));
}

Result<fs::path> private_temp_base(const fs::path& temp_dir, bool create) {
    const fs::path base = temp_dir / fmt::format("orvanta-hub-{}", ::geteuid());
    if (auto ok = make_private_dir(base, create); !ok) return fail(ok.error());
    return base;
}

Status copy_database(const fs::path& from, const fs::path& to) {
    // The temporary file sits in the target's folder so the final rename or link stays on one file
    // system; a bare file name uses the current folder.
    const fs::path folder = to.has_parent_path() ? to.parent_path() : fs::path(".");
    std::string pattern = (folder / ("." + to.filename().native() + ".copy-XXXXXX")).native();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return fail(std::strerror(errno));
    ::fchmod(fd, 0600);
    ::close(fd);
    const fs::path tmp(pattern);
    auto copied = backup_into(from, tmp);
    if (copied) copied = move_into_place(tmp, to);
    // After a successful move the temporary name is already gone, so this only clears side files
    // or the remains of a failed copy.
    remove_copy(tmp);  // whatever is left under the temporary name
    return copied;
}

DbLocationInputs default_db_location_inputs() {
    DbLocationInputs in;
    if (auto dir = platform::app_data_dir()) {
        in.preferred_dir = *dir;
        // The parent of the application data folder is searched too, as a base for older folder
        // names beside it.
        in.user_base_dirs.push_back(dir->parent_path());
    }
    if (const fs::path config = platform::config_dir(); !config.empty()) in.user_base_dirs.push_back(config);
    in.local_app_data = platform::env::get("LOCALAPPDATA");
    in.app_data = platform::env::get("APPDATA");
    in.temp_dir = platform::temp_dir();
    in.log = [](std::string_view line) { log::log_startup_event(line); };
    return in;
}

fs::path resolve_app_db_path() { return resolve_app_db_path(default_db_location_inputs()); }

fs::path resolve_app_db_path(const DbLocationInputs& in) {
    auto log = [&](const std::string& line) {
        if (in.log) in.log(line);
    };

    // The temporary base is private to the user; it counts only when it already is.
    const auto temp_base = private_temp_base(in.temp_dir, false);
    // Built even when the check above refused the base, so later steps always have a path to name.
    const fs::path temp_base_path = in.temp_dir / fmt::format("orvanta-hub-{}", ::geteuid());
    const bool preferred_is_temp = !in.preferred_dir;
    const fs::path preferred = in.preferred_dir ? *in.preferred_dir : temp_base_path;
    const fs::path file = preferred / kDbFileName;

    // A file in the temporary base counts only when that base already exists and passed the
    // privacy check.
    if (regular_file_at(file) && (!preferred_is_temp || temp_base)) {
        log(fmt::format("using preferred app db: {}", file.string()));
        return file;
    }

    std::vector<fs::path> folders;
    if (!preferred_is_temp || temp_base) push_unique_path(folders, preferred);
    for (const auto& base : in.user_base_dirs) push_with_subfolders(folders, base);
    if (auto v = absolute_value(in.local_app_data)) push_with_subfolders(folders, *v);
    if (auto v = absolute_value(in.app_data)) push_with_subfolders(folders, *v);
    if (temp_base) push_unique_path(folders, *temp_base / kFallbackFolder);

    std::optional<Candidate> best;
    for (const auto& folder : folders) {
        for (const char* name : kOlderNames) {
            const fs::path candidate = folder / name;
            // The preferred file itself is never a candidate; it was found missing or refused
            // above.
            if (same_path(candidate, file)) continue;
            struct stat st {};
            if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) continue;
            Candidate c{candidate, st.st_mtim, st.st_size};
            if (!best || newer(c, *best)) best = c;
        }
    }

    bool created = false;
    // With no application data folder, the temporary base is created and checked instead of the
    // preferred folder.
    if (preferred_is_temp) created = private_temp_base(in.temp_dir, true).has_value();
    else created = platform::ensure_private_dir(preferred).has_value();
    if (created) {
        if (!best) {
            log(fmt::format("using preferred app db (new): {}", file.string()));
            return file;
        }
        // The newest older file is copied into the preferred place; when the copy fails, the older
        // file is used where it lies, so its data stays in use.
        if (auto copied = copy_database(best->path, file); copied) {
            log(fmt::format("migrated app db from {} to {}", best->path.string(), file.string()));
            return file;
        } else {
            log(fmt::format("failed to copy legacy db from {} to {}: {}", best->path.string(), file.string(),
                            copied.error()));
            log(fmt::format("using legacy app db in place: {}", best->path.string()));
            return best->path;
        }
    }
    if (best) {
        log(fmt::format("preferred app data dir unavailable; using legacy db {}", best->path.string()));
        return best->path;
    }
    // No folder could be made and there is no older file; the fallback folder is tried, and its
    // expected path is returned even if it could not be made, so a path is always returned.
    auto fallback = fallback_folder(in.temp_dir);
    if (!fallback) log("failed to create both preferred and fallback app data dirs");
    const fs::path fallback_file = (fallback ? *fallback : temp_base_path / kFallbackFolder) / kDbFileName;
    log(fmt::format("using fallback app db: {}", fallback_file.string()));
    return fallback_file;
}

}  // namespace ovt
