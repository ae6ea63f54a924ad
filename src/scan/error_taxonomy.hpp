#pragma once

#include <string>
#include <string_view>

namespace ovt::governance_helpers {

// The category of an error text, by the first keyword group its lower-cased
// text matches: "timeout", "auth", "rate_limit", "network", "config",
// "service", else "unknown".
std::string classify_error_text_category(std::string_view error);

}  // namespace ovt::governance_helpers
