/*
 * Reads and writes AWS profiles in the ~/.aws credentials and config files. Each save validates
 * its text, makes sure the folder exists and reads every file it will change before writing any.
 * It edits them through ini::File and writes each one with write_file_atomic: credentials as owner
 * read/write, config keeping its current mode. A profile's credentials section is named after it,
 * and its config section is "profile <name>", except for "default".
 */
#include "aws/profiles.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <sys/stat.h>

#include "aws/ini.hpp"
#include "model/masking.hpp"
#include "platform/paths.hpp"
#include "util/text.hpp"

namespace ovt::aws_utils {

namespace fs = std::filesystem;

namespace {

// A config section with any of these keys makes the profile "sso" in list_profiles and a candidate
// in list_sso_profile_candidates.
constexpr std::array<std::string_view, 4> kSsoKeys{"sso_session", "sso_start_url", "sso_account_id", "sso_role_name"};

bool has_sso_key(const aws::ini::Section& section) {
    for (auto k : kSsoKeys)
        if (section.has(k)) return true;
    return false;
}

// The parsed file, or an empty one when the file is not there.
Result<aws::ini::File> read_ini(const fs::path& path) {
    auto text = aws::ini::read_text_file(path);
    if (!text) return fail(text.error());
    // A missing file reads as an empty File, so set and ensure_section on it build the file from
    // nothing.
    if (!*text) return aws::ini::File{};
    return aws::ini::File::parse(std::move(**text), path.string());
}

// A folder made here is private (0700); one that is there is left as it is.
Status ensure_folder() {
    const fs::path dir = aws_folder();
    if (dir.empty()) return fail("cannot find the home folder");
    return platform::ensure_private_dir(dir);
}

Status check_text(std::string_view what, std::string_view value) {
    if (!aws::ini::is_safe_value(value))
        return fail(fmt::format("The AWS profile {} must not contain line breaks or control characters", what));
    return {};
}

Status check_name(std::string_view name) {
    if (name.empty()) return fail("The AWS profile name must not be empty");
    return check_text("name", name);
}

// The mode an existing file keeps; new files are private.
fs::perms mode_of(const fs::path& path) {
    struct stat st {};
    // Only the permission bits are kept; when stat fails, for example because the file is missing,
    // this falls back to owner read/write.
    if (::stat(path.c_str(), &st) == 0) return static_cast<fs::perms>(st.st_mode & 0777);
    return fs::perms::owner_read | fs::perms::owner_write;
}

constexpr fs::perms kPrivate = fs::perms::owner_read | fs::perms::owner_write;

// Takes the File by value; callers move in the copy they read before writing credentials.
Status write_config_region(aws::ini::File config, std::string_view name, std::string_view region) {
    config.set(config_section_name(name), "region", region);
    return aws::ini::write_file_atomic(config_path(), config.text(), mode_of(config_path()));
}

}  // namespace

nlohmann::ordered_json to_json(const AwsProfile& p) {
    nlohmann::ordered_json j;
    j["name"] = p.name;
    j["region"] = p.region;
    j["key"] = p.key;
    j["secret"] = p.secret;
    j["auth_type"] = p.auth_type;
    return j;
}

fs::path aws_folder() {
    const fs::path home = platform::home_dir();
    return home.empty() ? fs::path() : home / ".aws";
}

fs::path credentials_path() {
    const fs::path dir = aws_folder();
    return dir.empty() ? dir : dir / "credentials";
}

fs::path config_path() {
    const fs::path dir = aws_folder();
    return dir.empty() ? dir : dir / "config";
}

std::string config_section_name(std::string_view profile) {
    if (profile == "default") return "default";
    return fmt::format("profile {}", profile);
}

Result<std::vector<AwsProfile>> list_profiles() {
    std::vector<AwsProfile> out;
    const fs::path creds_path = credentials_path();
    // No home folder or no credentials file gives an empty list; profiles that exist only in
    // config are never listed.
    if (creds_path.empty()) return out;
    std::error_code ec;
    if (!fs::exists(creds_path, ec)) return out;
    auto creds = read_ini(creds_path);
    if (!creds) return fail(creds.error());
    // A config that cannot be read or parsed counts as empty: regions fall back to kDefaultRegion
    // and no profile is sso, instead of the whole list failing.
    auto config = read_ini(config_path());
    const aws::ini::File empty;
    const aws::ini::File& cfg = config ? *config : empty;

    for (const auto& section : creds->sections()) {
        AwsProfile p;
        p.name = section.name;
        const aws::ini::Section* cs = cfg.find(config_section_name(section.name));
        p.region = kDefaultRegion;
        if (cs)
            if (auto r = cs->get("region")) p.region = *r;
        p.key = section.get("aws_access_key_id").value_or("");
        p.secret = section.get("aws_secret_access_key").value_or("");
        p.session_token = section.get("aws_session_token").value_or("");
        // sso keys in config take precedence, then a non-blank key and secret, else "profile". A
        // credentials section with only a key is therefore "profile".
        if (cs && has_sso_key(*cs))
            p.auth_type = "sso";
        else if (!text::trim(p.key).empty() && !text::trim(p.secret).empty())
            p.auth_type = "access_key";
        else
            p.auth_type = "profile";
        out.push_back(std::move(p));
    }
    return out;
}

Status save_profile(std::string_view name, std::string_view key, std::string_view secret,
                    const std::optional<std::string>& region) {
    // Every value is checked before any file is touched, since a line break in a value would turn
    // into extra INI lines.
    if (auto st = check_name(name); !st) return st;
    if (auto st = check_text("access key", key); !st) return st;
    if (auto st = check_text("secret key", secret); !st) return st;
    if (region)
        if (auto st = check_text("region", *region); !st) return st;
    if (auto st = ensure_folder(); !st) return st;

    auto creds = read_ini(credentials_path());
    if (!creds) return fail(creds.error());
    // A config file that cannot be read is never replaced; checked before
    // anything is written so that a failed save changes nothing.
    std::optional<aws::ini::File> config;
    if (region) {
        auto c = read_ini(config_path());
        if (!c) return fail(c.error());
        config = std::move(*c);
    }

    // The masked form list_aws_profiles shows stands for the stored secret.
    std::string secret_to_write(secret);
    if (const auto* section = creds->find(name)) {
        const auto stored = section->get("aws_secret_access_key");
        // When the sent secret equals the mask of the stored one, the stored secret is kept, so
        // saving the masked form back leaves the real key in place. An empty stored secret is
        // never matched this way.
        if (stored && !stored->empty() && mask_secret_value(*stored) == secret) secret_to_write = *stored;
    }
    creds->set(name, "aws_access_key_id", key);
    creds->set(name, "aws_secret_access_key", secret_to_write);
    // Credentials are written first; if the config write then fails, the credentials change
    // remains.
    if (auto st = aws::ini::write_file_atomic(credentials_path(), creds->text(), kPrivate); !st) return st;
    if (region) return write_config_region(std::move(*config), name, *region);
    return {};
}

Status save_profile_reference(std::string_view name, const std::optional<std::string>& region) {
    if (auto st = check_name(name); !st) return st;
    if (region)
        if (auto st = check_text("region", *region); !st) return st;
    if (auto st = ensure_folder(); !st) return st;

    auto creds = read_ini(credentials_path());
    if (!creds) return fail(creds.error());
    std::optional<aws::ini::File> config;
    if (region) {
        auto c = read_ini(config_path());
        if (!c) return fail(c.error());
        config = std::move(*c);
    }
    // An empty section lists the profile; its identity comes from the config file.
    creds->ensure_section(name);
    if (auto st = aws::ini::write_file_atomic(credentials_path(), creds->text(), kPrivate); !st) return st;
    if (region) return write_config_region(std::move(*config), name, *region);
    return {};
}

Status delete_profile(std::string_view name) {
    std::error_code ec;
    const fs::path creds_path = credentials_path();
    if (!creds_path.empty() && fs::exists(creds_path, ec)) {
        auto creds = read_ini(creds_path);
        if (!creds) return fail(creds.error());
        // Every section of that name goes, duplicates included. A credentials read or write
        // failure returns before config is touched.
        creds->remove_sections(name);
        if (auto st = aws::ini::write_file_atomic(creds_path, creds->text(), kPrivate); !st) return st;
    }
    const fs::path cfg_path = config_path();
    if (!cfg_path.empty() && fs::exists(cfg_path, ec)) {
        if (auto config = read_ini(cfg_path)) {
            const std::string before = config->text();
            config->remove_sections(config_section_name(name));
            // Config is rewritten only when something was removed, and a config that cannot be
            // read or written is skipped without failing the delete.
            if (config->text() != before) (void)aws::ini::write_file_atomic(cfg_path, config->text(), mode_of(cfg_path));
        }
    }
    return {};
}

Result<std::vector<AwsSsoProfileCandidate>> list_sso_profile_candidates() {
    std::vector<AwsSsoProfileCandidate> out;
    const fs::path path = config_path();
    std::error_code ec;
    if (path.empty() || !fs::exists(path, ec)) return out;
    auto config = read_ini(path);
    if (!config) return fail(config.error());
    for (const auto& section : config->sections()) {
        // "sso-session" sections hold shared SSO settings rather than profiles, so they are
        // skipped.
        if (section.name.starts_with("sso-session ")) continue;
        std::string name = text::trim(section.name);
        if (name.empty()) continue;
        // "profile dev" becomes "dev", and a bare "default" stays as it is; any other bare name is
        // also taken as it stands.
        if (name != "default" && name.starts_with("profile ")) {
            name = text::trim(std::string_view(name).substr(8));
            if (name.empty()) continue;
        }
        if (!has_sso_key(section)) continue;
        // The region falls back to kDefaultRegion when the section has none.
        out.push_back({name, section.get("region").value_or(kDefaultRegion)});
    }
    return out;
}

}  // namespace ovt::aws_utils
