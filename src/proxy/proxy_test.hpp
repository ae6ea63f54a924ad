#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace ovt {

// The proxy test: a TCP precheck of a custom proxy, then one HEAD request for
// the test page through a client of its own built for the route (3 s to
// connect, 6 s in all). Any HTTP reply passes. Takes no lock and changes no
// process variable; proxy URLs are shown and logged masked only. The pass
// sentence, or the fail sentence as the error.
Result<std::string> test_proxy_connection(std::string_view mode, const std::optional<std::string>& url);

}  // namespace ovt
