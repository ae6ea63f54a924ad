// The scan history commands: every entry, newest first, and one deleted.
#include "commands/frame.hpp"
#include "commands/groups.hpp"
#include "store/findings.hpp"
#include "store/records_json.hpp"

namespace ovt::commands {

namespace {

// Answers every stored history entry as db::get_scan_history reads it, or that read's error,
// through with_store.
shell::Answer get_scan_history(const shell::CommandCall& call) {
    return with_store(call, [](const db::Pool& pool) { return answer_result(db::get_scan_history(pool)); });
}

shell::Answer delete_scan_history(const shell::CommandCall& call) {
    // A missing or non-integer id is answered as an argument error before with_store is reached.
    auto id = call.args.required<std::int64_t>("id");
    if (!id) return error_of(id);
    // The answer carries only success or the delete's error, with no data.
    return with_store(call, [&](const db::Pool& pool) { return answer_status(db::delete_scan_history(pool, *id)); });
}

}  // namespace

void register_history_commands(shell::Dispatcher& dispatcher) {
    dispatcher.register_command("get_scan_history", get_scan_history);
    dispatcher.register_command("delete_scan_history", delete_scan_history);
}

}  // namespace ovt::commands
