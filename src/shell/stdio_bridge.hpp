#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/dispatcher.hpp"

// The command dispatcher over standard input and output, for scripts and
// black-box tests: one JSON request per input line,
// {"id": 1, "cmd": "...", "args": {}}; one output line per answer,
// {"id": 1, "ok": <answer>} or {"id": 1, "err": "<text>"}, and per event,
// {"event": "...", "payload": ...}.
namespace ovt::shell {

// The output line of an answer.
std::string bridge_answer_line(const nlohmann::json& id, const Answer& answer);
// The output line of an event.
std::string bridge_event_line(std::string_view event, const nlohmann::ordered_json& payload);

// Serves requests read from `in_fd` until end of input, then waits for the
// answers still due. Answers and events are written to `out_fd`, one whole
// line at a time; the dispatcher's application sends its events there from
// now on. Returns 0, or 1 when the input could not be read.
int run_stdio_bridge(Dispatcher& dispatcher, int in_fd, int out_fd);

}  // namespace ovt::shell
