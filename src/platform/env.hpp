#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

// The process environment as the program sees it: a copy taken from the real
// environment on first use and changed only here, under a lock. The real
// environment is never changed after start (setenv races with getenv).
namespace ovt::platform::env {

std::optional<std::string> get(std::string_view name);
// A variable that is set and not empty.
std::optional<std::string> get_nonempty(std::string_view name);
void set(std::string_view name, std::string_view value);
void unset(std::string_view name);
std::map<std::string, std::string> snapshot();

// Variables a child process never inherits.
bool is_aws_credential_variable(std::string_view name);

}  // namespace ovt::platform::env
