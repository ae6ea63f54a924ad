#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

// Named public base addresses of outbound services. A name resolves, in this
// order, to an in-process override (tests), an entry of the JSON object in the
// file named by OVT_ENDPOINTS_FILE (read from the environment copy on every
// call), or the built-in address. Results carry no trailing "/".
namespace ovt::net::endpoints {

// Fails for a name known nowhere, or when OVT_ENDPOINTS_FILE is set and the
// file cannot be read, is not a JSON object of texts, or maps the name to
// something that is not an http(s) address (a broken test set-up must never
// fall through to a real address).
Result<std::string> resolve(std::string_view name);

void set_override(std::string_view name, std::string_view url);
void clear_overrides();

// The names of the built-in table.
std::vector<std::string> builtin_names();

}  // namespace ovt::net::endpoints
