#pragma once

// Puts the fake command-line tools of this folder first on the PATH that child
// processes get (the program's environment copy), and restores it afterwards.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.hpp"
#include "support/source_dir.hpp"
#include "support/temp_dir.hpp"
#include "util/text.hpp"

namespace ovt::testing {

inline std::filesystem::path fake_tools_source_dir() { return source_dir() / "tests" / "fakes" / "tools"; }

// Sets (or removes) one variable of the environment copy; the old value comes back at scope exit.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)), old_(platform::env::get(name_)) {
        apply(value);
    }
    ~ScopedEnv() { apply(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void apply(const std::optional<std::string>& value) {
        if (value)
            platform::env::set(name_, *value);
        else
            platform::env::unset(name_);
    }
    std::string name_;
    std::optional<std::string> old_;
};

// A folder with copies of the named fakes, first on PATH. With `keep_system_path`
// false PATH holds that folder only, so every other tool is missing.
class FakeToolPath {
public:
    FakeToolPath(const std::vector<std::string>& tools, bool keep_system_path = true)
        : path_("PATH", compose(keep_system_path)) {
        for (const auto& tool : tools) {
            const auto target = bin_.path() / tool;
            std::filesystem::copy_file(fake_tools_source_dir() / tool, target,
                                       std::filesystem::copy_options::overwrite_existing);
            std::filesystem::permissions(target, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                     std::filesystem::perms::group_exec);
        }
    }

    const std::filesystem::path& bin() const { return bin_.path(); }

private:
    std::string compose(bool keep_system_path) const {
        std::string path = bin_.path().string();
        if (keep_system_path)
            if (auto system = platform::env::get("PATH")) path += ":" + *system;
        return path;
    }

    TempDir bin_;
    ScopedEnv path_;
};

// The arguments of each recorded call of a fake (calls are separated by "--" lines).
inline std::vector<std::vector<std::string>> read_calls(const std::filesystem::path& log) {
    std::vector<std::vector<std::string>> calls;
    if (!std::filesystem::exists(log)) return calls;
    std::vector<std::string> current;
    for (const auto& line : text::split(read_file(log), '\n')) {
        if (line == "--") {
            calls.push_back(std::move(current));
            current.clear();
        } else if (!line.empty()) {
            current.push_back(line);
        }
    }
    return calls;
}

}  // namespace ovt::testing
