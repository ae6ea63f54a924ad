/*
 * Logs unexpected exceptions as panic lines. It turns an exception into payload text and formats a
 * boundary's source location. It also installs a terminate handler for exceptions nothing caught.
 */
#include "shell/panic.hpp"

#include <cstdlib>
#include <fmt/format.h>

#include "log/log.hpp"

namespace ovt::shell {

namespace {

// No source location is known here, so it logs "unknown:0". _Exit skips exit handlers and static
// destructors.
[[noreturn]] void on_terminate() {
    std::string payload = "terminate called without an active exception";
    if (auto error = std::current_exception()) payload = panic_payload_text(error);
    log_panic("unknown:0", payload);
    std::_Exit(101);
}

}  // namespace

void install_panic_logger() { std::set_terminate(&on_terminate); }

std::string panic_location(const std::source_location& where) {
    std::string_view file = where.file_name();
    if (const auto at = file.rfind("/src/"); at != std::string_view::npos) file.remove_prefix(at + 1);
    return fmt::format("{}:{}", file, where.line());
}

std::string panic_payload_text(std::exception_ptr error) {
    if (!error) return "unknown panic payload";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (const std::string& s) {
        return s;
    } catch (const char* s) {
        return s ? std::string(s) : std::string("unknown panic payload");
    } catch (...) {
    }
    return "unknown panic payload";
}

void log_panic(std::string_view location, std::string_view payload) {
    log::log_startup_event(fmt::format("panic at {}: {}", location, payload));
}

}  // namespace ovt::shell
