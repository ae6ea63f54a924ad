#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace ovt {

// Checks one proxy profile and writes it in one insert-or-update by id (a
// new UUID when none is given; an update keeps created_at). The protocol is
// stored trimmed and lower-cased, the name and host trimmed, blank
// credentials as NULL, the password sealed. Returns the id, or the first
// failed check (before the store is opened), the store's opening error or
// the statement's error.
Result<std::string> save_proxy_profile(const std::filesystem::path& db_path, const std::optional<std::string>& id,
                                       std::string_view name, std::string_view protocol, std::string_view host,
                                       std::int64_t port, const std::optional<std::string>& auth_username,
                                       const std::optional<std::string>& auth_password);

}  // namespace ovt
