#pragma once

#include <exception>
#include <source_location>
#include <string>
#include <string_view>

// Unexpected failures: an exception that escapes a task or a command is caught
// at that boundary and logged as "panic at {file}:{line}: {payload}".
namespace ovt::shell {

// Replaces the terminate handler: an exception that escapes everything is
// logged as the panic line (nothing else prints it) and the process ends
// with status 101.
void install_panic_logger();

// "file:line" of a boundary, the file relative to the source tree.
std::string panic_location(const std::source_location& where);

// The exception's text: what() of a std::exception, a thrown text as it
// stands, else "unknown panic payload".
std::string panic_payload_text(std::exception_ptr error);

// Logs "panic at {location}: {payload}".
void log_panic(std::string_view location, std::string_view payload);

// Runs fn; an exception it throws is logged as the panic line and reported
// by returning its payload text. Returns the empty text when fn finished.
template <class F>
std::string run_guarded(F&& fn, const std::source_location& where = std::source_location::current()) {
    try {
        fn();
        return {};
    } catch (...) {
        std::string payload = panic_payload_text(std::current_exception());
        log_panic(panic_location(where), payload);
        return payload.empty() ? std::string("unknown panic payload") : payload;
    }
}

}  // namespace ovt::shell
