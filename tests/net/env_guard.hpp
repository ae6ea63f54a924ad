#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.hpp"

namespace ovt::net::testing {

// Changes variables of the program's environment copy and puts them back when dropped.
class EnvGuard {
public:
    EnvGuard() = default;
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;
    ~EnvGuard() {
        for (const auto& [name, value] : saved_) {
            if (value)
                platform::env::set(name, *value);
            else
                platform::env::unset(name);
        }
    }
    EnvGuard& set(const std::string& name, const std::string& value) {
        save(name);
        platform::env::set(name, value);
        return *this;
    }
    EnvGuard& unset(const std::string& name) {
        save(name);
        platform::env::unset(name);
        return *this;
    }

private:
    void save(const std::string& name) {
        if (!saved_.contains(name)) saved_.emplace(name, platform::env::get(name));
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace ovt::net::testing
