#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/event_sink.hpp"
#include "store/pool.hpp"
#include "util/result.hpp"

// The application handle every command receives: the managed state, the
// event channel toward the front end and the system opener.
namespace ovt::shell {

inline constexpr const char* kAppVersion = "3.1.0";
inline constexpr const char* kProductName = "OrvantaHub";
inline constexpr const char* kDisplayName = "Orvanta Hub";
// Lower-case short name; the access token starts with it.
inline constexpr const char* kShortName = "ovt";

// The operating system telemetry reports.
std::string_view operating_system_name();

// The one value under the application's management: where the store lives.
struct AppState {
    std::filesystem::path db_path;
};

// Receives every event for the front end; may be called from any thread.
using EventSink = ovt::EventSink;
// Hands a file, folder or web address to the desktop; returns without waiting.
using Opener = std::function<Status(const std::string& target)>;

class App {
public:
    App();

    // Puts the state under management; only the first call counts.
    void manage(AppState state);
    // Null until manage() was called.
    std::shared_ptr<const AppState> state() const;

    // Events go nowhere until a sink is set.
    void set_event_sink(EventSink sink);
    void emit(std::string_view event, const nlohmann::ordered_json& payload) const;

    void set_opener(Opener opener);
    Status open(const std::string& target) const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const AppState> state_;
    std::shared_ptr<const EventSink> sink_;
    std::shared_ptr<const Opener> opener_;
};

// The command frame's store: the shared pool on the managed database file.
Result<db::Pool> open_store(const App& app);

}  // namespace ovt::shell
