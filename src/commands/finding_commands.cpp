// The current findings commands: read, replace, clear (with its "RESET"
// audit row) and mark one finding handled.
#include "commands/frame.hpp"
#include "commands/groups.hpp"
#include "model/finding_json.hpp"
#include "store/findings.hpp"

namespace ovt::commands {

namespace {

shell::Answer get_scan_results(const shell::CommandCall& call) {
    return with_store(call, [](const db::Pool& pool) { return answer_result(db::get_scan_results(pool)); });
}

// The whole decoded list goes to save_scan_results in one call; nothing is merged here.
shell::Answer replace_scan_results(const shell::CommandCall& call) {
    auto resources = call.args.required<std::vector<models::WastedResource>>("resources");
    if (!resources) return error_of(resources);
    return with_store(call,
                      [&](const db::Pool& pool) { return answer_status(db::save_scan_results(pool, *resources)); });
}

shell::Answer clear_scan_results(const shell::CommandCall& call) {
    return with_store(call, [](const db::Pool& pool) { return answer_status(db::clear_scan_results(pool)); });
}

// id and provider are required; note may be absent and is passed through as an empty optional.
shell::Answer mark_resource_handled(const shell::CommandCall& call) {
    auto id = call.args.required<std::string>("id");
    if (!id) return error_of(id);
    auto provider = call.args.required<std::string>("provider");
    if (!provider) return error_of(provider);
    auto note = call.args.optional<std::string>("note");
    if (!note) return error_of(note);
    return with_store(call, [&](const db::Pool& pool) {
        return answer_status(db::mark_resource_handled(pool, *id, *provider, *note));
    });
}

}  // namespace

// Registers the four findings commands under the names the UI calls.
void register_finding_commands(shell::Dispatcher& dispatcher) {
    dispatcher.register_command("get_scan_results", get_scan_results);
    dispatcher.register_command("replace_scan_results", replace_scan_results);
    dispatcher.register_command("clear_scan_results", clear_scan_results);
    dispatcher.register_command("mark_resource_handled", mark_resource_handled);
}

}  // namespace ovt::commands
