#pragma once

#include <optional>
#include <string>

#include "platform/env.hpp"

namespace ovt::testing {

// Sets (or, with nullopt, removes) a variable of the environment copy for one
// scope and puts the old value back after it.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)), old_(platform::env::get(name_)) {
        if (value)
            platform::env::set(name_, *value);
        else
            platform::env::unset(name_);
    }
    ~ScopedEnv() {
        if (old_)
            platform::env::set(name_, *old_);
        else
            platform::env::unset(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace ovt::testing
