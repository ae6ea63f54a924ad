#pragma once

#include <string>

#include "util/result.hpp"

namespace ovt::platform {

// Hands an existing file or folder, or an http/https address, to the desktop's
// opener (`xdg-open`, started with an argument vector, never through a shell)
// and returns without waiting for it. Anything else is refused.
Status open_with_system(const std::string& target);

}  // namespace ovt::platform
