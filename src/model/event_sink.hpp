#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

namespace ovt {

// Where events for the front end go ("scan-progress", "update-progress" ...):
// the window, the stdio bridge, or a recorder in tests. May be called from any
// thread; an empty sink drops the events.
using EventSink = std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;

}  // namespace ovt
