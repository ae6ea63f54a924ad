#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "store/pool.hpp"

// Local-only usage and failure events, kept as audit rows; nothing is sent.
namespace ovt::shell {

class Dispatcher;

inline constexpr std::size_t kTelemetryDetailsMaxChars = 240;

// Appends one "TELEMETRY" audit row for the event. An object meta gets
// "machine_id", "os" and "version" set; the details are its compact JSON,
// shortened to 240 characters. Never fails toward the caller.
void report_telemetry(const db::Pool& pool, std::string_view event, nlohmann::json meta);

void register_telemetry_commands(Dispatcher& dispatcher);

}  // namespace ovt::shell
