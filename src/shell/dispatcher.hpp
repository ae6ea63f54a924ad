#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json/record.hpp"
#include "platform/tasks.hpp"
#include "shell/app.hpp"
#include "util/result.hpp"

// The UI command dispatcher: the table of the application's command names,
// the bodies registered for them, argument decoding and the three ways a
// command runs: at once on the calling thread, as a task on the dispatcher's
// bounded pool, or (long work: a scan, a download) on a thread of its own.
namespace ovt::shell {

enum class CommandThread { Main, Task, Long };

struct CommandInfo {
    std::string_view name;
    CommandThread thread;
    // Argument keys in order, blank-separated; "?" marks an optional key.
    std::string_view args;
};

// Every command name of the application, fixed when the program is built.
std::span<const CommandInfo> command_table();
// Exact, case-sensitive lookup; null when the name is not in the table.
const CommandInfo* find_command(std::string_view name);

// "Command {} not found".
std::string command_not_found_text(std::string_view name);

// The JSON arguments of one call, decoded member by member.
class Args {
public:
    Args(std::string command, nlohmann::json object);

    // The member must be present and decode into T.
    template <class T>
    Result<T> required(std::string_view key) const {
        const nlohmann::json* member = find(key);
        if (!member) return fail(invalid(key, fmt::format("command {} missing required key {}", command_, key)));
        auto value = json::read_value<T>(*member);
        if (!value) return fail(invalid(key, value.error()));
        return std::move(*value);
    }

    // Absent or null gives no value; anything else must decode into T.
    template <class T>
    Result<std::optional<T>> optional(std::string_view key) const {
        const nlohmann::json* member = find(key);
        if (!member || member->is_null()) return std::optional<T>{};
        auto value = json::read_value<T>(*member);
        if (!value) return fail(invalid(key, value.error()));
        return std::optional<T>(std::move(*value));
    }

    const std::string& command() const { return command_; }

private:
    const nlohmann::json* find(std::string_view key) const;
    // "invalid args `{key}` for command `{command}`: {detail}"
    std::string invalid(std::string_view key, std::string_view detail) const;

    std::string command_;
    nlohmann::json object_;
};

// One JSON value, or the text the front end receives as the rejection.
using Answer = Result<nlohmann::ordered_json>;

struct CommandCall {
    const App& app;
    const Args& args;
};

using CommandBody = std::function<Answer(const CommandCall&)>;
// Receives the answer exactly once, on the thread that ran the command.
using Reply = std::function<void(Answer)>;

class Dispatcher {
public:
    explicit Dispatcher(App& app);
    // Waits until every running task has answered.
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // Gives a command of the table its body. A name outside the table or a
    // second body for one name is a programming error (std::logic_error).
    void register_command(std::string_view name, CommandBody body);
    bool is_registered(std::string_view name) const;

    // Answers one request. A name without a body answers the not-found text
    // at once; a main-thread command runs before this returns; a task is
    // queued for the pool and a long command gets a thread of its own, and
    // this returns at once. Arguments that are not a JSON object count as an
    // empty object. Answers of tasks come in the order they finish.
    void dispatch(std::string_view name, nlohmann::json args, Reply reply);

    // Blocks until no task is queued or running.
    void wait_idle();

    App& app() const { return app_; }

    // The threads of the task pool: a few per core.
    static std::size_t pool_threads();

private:
    struct Tasks {
        std::mutex mutex;
        std::condition_variable idle;
        std::size_t running = 0;  // queued or running
    };

    App& app_;
    std::map<std::string, CommandBody, std::less<>> bodies_;
    std::shared_ptr<Tasks> tasks_;
    platform::TaskPool pool_;
    platform::ThreadGroup long_work_;
};

// Registers the body of every command this program builds.
void register_commands(Dispatcher& dispatcher);

// Answer helpers.
inline Answer answer_null() { return nlohmann::ordered_json(nullptr); }
template <class T>
Answer answer_record(const T& record) {
    return json::write_value(record);
}

}  // namespace ovt::shell
