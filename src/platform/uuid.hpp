#pragma once

#include <string>

namespace ovt::platform {

// A random version-4 UUID from OpenSSL's random source, lower-case hyphenated
// (36 characters). Throws std::runtime_error only if the random source fails.
std::string new_uuid_v4();

}  // namespace ovt::platform
