/*
 * Works out the user's folders from the environment copy, the password database and the XDG
 * user-dirs file, each with a fallback under the home folder. When no home is known, the result is
 * an empty path. ensure_private_dir and app_data_dir create the application's data folder with
 * owner-only access.
 */
#include "platform/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <string>
#include <vector>

#include "platform/env.hpp"

namespace fs = std::filesystem;

namespace ovt::platform {

namespace {

// XDG base folders count only when absolute.
std::optional<fs::path> absolute_env(std::string_view name) {
    // A relative value such as "config" is ignored, so the caller falls back to its home-based
    // default.
    auto v = env::get_nonempty(name);
    if (!v || (*v)[0] != '/') return std::nullopt;
    return fs::path(*v);
}

// Reads KEY="value" from user-dirs.dirs. Valid values are "$HOME/..." or an
// absolute path, with shell backslash escapes.
std::optional<fs::path> user_dir(std::string_view key) {
    // The file is read again on every call; a missing or unreadable file gives no value and the
    // caller's default applies.
    std::ifstream in(config_dir() / "user-dirs.dirs");
    if (!in) return std::nullopt;
    const fs::path home = home_dir();
    std::string line;
    std::optional<fs::path> found;
    while (std::getline(in, line)) {
        std::string_view l(line);
        while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
        if (l.empty() || l.front() == '#') continue;
        const auto eq = l.find('=');
        // Only exact KEY= lines match; spaces before "=" or an "export" prefix make the line be
        // skipped.
        if (eq == std::string_view::npos || l.substr(0, eq) != key) continue;
        std::string_view raw = l.substr(eq + 1);
        while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\r')) raw.remove_suffix(1);
        if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') continue;
        raw = raw.substr(1, raw.size() - 2);
        std::string value;
        bool relative_to_home = false;
        if (raw.starts_with("$HOME")) {
            raw.remove_prefix(5);
            relative_to_home = true;
            // "$HOME" must be followed by "/" or by the end of the value; "$HOMEx/y" is skipped.
            if (!raw.empty() && raw.front() != '/') continue;
        } else if (raw.empty() || raw.front() != '/') {
            continue;
        }
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
            value += raw[i];
        }
        if (relative_to_home) {
            if (home.empty()) continue;
            while (!value.empty() && value.front() == '/') value.erase(0, 1);
            found = value.empty() ? home : home / value;
        } else {
            found = fs::path(value);
        }
        // The last assignment wins, as when the file is sourced by a shell.
    }
    return found;
}

}  // namespace

fs::path home_dir() {
    if (auto h = env::get_nonempty("HOME")) return fs::path(*h);
    // Used when HOME is unset or empty. A failed lookup, an entry too large for the buffer or a
    // folder that is not absolute gives an empty path.
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* result = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir &&
        result->pw_dir[0] == '/')
        return fs::path(result->pw_dir);
    return {};
}

fs::path config_dir() {
    if (auto c = absolute_env("XDG_CONFIG_HOME")) return *c;
    const fs::path home = home_dir();
    return home.empty() ? fs::path() : home / ".config";
}

fs::path temp_dir() {
    if (auto t = env::get_nonempty("TMPDIR")) return fs::path(*t);
    return fs::path("/tmp");
}

fs::path downloads_dir() {
    if (auto d = user_dir("XDG_DOWNLOAD_DIR")) return *d;
    const fs::path home = home_dir();
    return home.empty() ? fs::path() : home / "Downloads";
}

fs::path documents_dir() {
    if (auto d = user_dir("XDG_DOCUMENTS_DIR")) return *d;
    const fs::path home = home_dir();
    return home.empty() ? fs::path() : home / "Documents";
}

Status ensure_private_dir(const fs::path& dir) {
    if (dir.empty()) return fail("The folder path is empty.");
    struct stat st {};
    // stat follows symbolic links, so a link to a folder counts as the folder.
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return fail(fmt::format("{} exists and is not a folder.", dir.string()));
    }
    if (errno != ENOENT) return fail(fmt::format("Cannot use the folder {}: {}.", dir.string(), std::strerror(errno)));
    const fs::path parent = dir.parent_path();
    // Recursion creates the missing parents top down, each with 0700. The parent of "/" is "/" and
    // a bare relative name has an empty parent; both stop it.
    if (!parent.empty() && parent != dir) {
        if (auto r = ensure_private_dir(parent); !r) return r;
    }
    if (::mkdir(dir.c_str(), 0700) != 0) {
        const int err = errno;
        // Another process creating the folder between stat and mkdir is not an error if the result
        // is a folder.
        if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
        return fail(fmt::format("Cannot create the folder {}: {}.", dir.string(), std::strerror(err)));
    }
    // The umask may have taken bits away; 0700 is what is meant.
    ::chmod(dir.c_str(), 0700);
    return {};
}

Result<fs::path> app_data_dir() {
    fs::path base;
    if (auto d = absolute_env("XDG_DATA_HOME")) {
        base = *d;
    } else {
        const fs::path home = home_dir();
        if (home.empty()) return fail("The home folder is not known, so the application data folder cannot be found.");
        base = home / ".local" / "share";
    }
    // Example: with XDG_DATA_HOME unset and HOME=/home/u, this is
    // /home/u/.local/share/com.orvanta.hub.
    fs::path dir = base / kAppIdentifier;
    if (auto r = ensure_private_dir(dir); !r) return std::unexpected(r.error());
    return dir;
}

}  // namespace ovt::platform
