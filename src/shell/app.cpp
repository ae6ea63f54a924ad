/*
 * Holds the application's shared handles behind one mutex: the managed state, the event sink and
 * the opener each sit in a shared_ptr to const. Readers copy the pointer under the lock and use
 * the value after releasing it, so replacing a sink or opener never disturbs a call that already
 * holds the old one.
 */
#include "shell/app.hpp"

#include "platform/opener.hpp"
#include "store/init.hpp"

namespace ovt::shell {

std::string_view operating_system_name() {
#if defined(__linux__)
    return "linux";
#elif defined(__APPLE__)
    return "macos";
#elif defined(_WIN32)
    return "windows";
#else
    return "unknown";
#endif
}

// Starts with the platform opener, and set_opener falls back to it for an empty callable, so
// open() always has something to call.
App::App() : opener_(std::make_shared<const Opener>(&platform::open_with_system)) {}

void App::manage(AppState state) {
    std::lock_guard lock(mutex_);
    if (!state_) state_ = std::make_shared<const AppState>(std::move(state));
}

std::shared_ptr<const AppState> App::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void App::set_event_sink(EventSink sink) {
    std::lock_guard lock(mutex_);
    sink_ = sink ? std::make_shared<const EventSink>(std::move(sink)) : nullptr;
}

void App::emit(std::string_view event, const nlohmann::ordered_json& payload) const {
    std::shared_ptr<const EventSink> sink;
    {
        std::lock_guard lock(mutex_);
        sink = sink_;
    }
    // The sink is called outside the lock, so a sink that emits again or swaps the sink does not
    // deadlock on the non-recursive mutex.
    if (sink) (*sink)(event, payload);
}

void App::set_opener(Opener opener) {
    std::lock_guard lock(mutex_);
    opener_ = std::make_shared<const Opener>(opener ? std::move(opener) : Opener(&platform::open_with_system));
}

Status App::open(const std::string& target) const {
    std::shared_ptr<const Opener> opener;
    {
        std::lock_guard lock(mutex_);
        opener = opener_;
    }
    return (*opener)(target);
}

Result<db::Pool> open_store(const App& app) {
    const auto state = app.state();
    if (!state) return fail("The application state is not ready yet.");
    return db::init_db(state->db_path);
}

}  // namespace ovt::shell
