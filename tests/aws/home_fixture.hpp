/*
 * Gives each AWS test a temporary home folder and undoes its environment changes. SetUp points
 * HOME at the folder and clears the variables that would redirect AWS file lookups or endpoints.
 * set_env and unset_env record a variable's value the first time it is touched, and TearDown
 * writes those values back in reverse order.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.hpp"
#include "support/temp_dir.hpp"

namespace ovt::aws::test {

// A fresh home folder in the environment copy; variables changed through
// set_env are put back afterwards.
class FreshHome : public ::testing::Test {
protected:
    void SetUp() override {
        set_env("HOME", home.path().string());
        for (const char* v : {"AWS_CONFIG_FILE", "AWS_SHARED_CREDENTIALS_FILE", "XDG_CONFIG_HOME", "AWS_ENDPOINT_URL"})
            unset_env(v);
    }
    void TearDown() override {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                platform::env::set(it->first, *it->second);
            else
                platform::env::unset(it->first);
        }
    }

    void set_env(const std::string& name, const std::string& value) {
        remember(name);
        platform::env::set(name, value);
    }
    void unset_env(const std::string& name) {
        remember(name);
        platform::env::unset(name);
    }

    std::filesystem::path aws_dir() const { return home.path() / ".aws"; }
    std::filesystem::path credentials() const { return aws_dir() / "credentials"; }
    std::filesystem::path config() const { return aws_dir() / "config"; }

    ovt::testing::TempDir home;

private:
    // Only the first record per name is kept, so a variable changed several times is restored to
    // its value from before the test.
    void remember(const std::string& name) {
        for (const auto& [n, _] : saved_)
            if (n == name) return;
        saved_.emplace_back(name, platform::env::get(name));
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace ovt::aws::test
