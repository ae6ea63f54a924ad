// Cleanup of confirmed findings: the dashboard totals afterwards, with the
// ids that were left alone and why under "skipped".
#include "cleanup/cleanup.hpp"
#include "commands/frame.hpp"
#include "commands/groups.hpp"
#include "model/finding_json.hpp"
#include "store/records_json.hpp"

namespace ovt::commands {

namespace {

// Both the resources and the demoMode flag are required, and both are decoded before anything else
// runs.
shell::Answer confirm_cleanup(const shell::CommandCall& call) {
    auto resources = call.args.required<std::vector<models::WastedResource>>("resources");
    if (!resources) return error_of(resources);
    auto demo = call.args.required<bool>("demoMode");
    if (!demo) return error_of(demo);
    const auto state = call.app.state();
    if (!state) return error_of(shell::open_store(call.app));
    // The cleanup is given the database file path rather than a pool from with_store.
    auto done = cleanup::confirm_cleanup(state->db_path, *resources, *demo);
    if (!done) return error_of(done);
    // The answer is the serialised statistics object with a "skipped" array of {id, reason}
    // objects added. The array is empty when nothing was skipped.
    nlohmann::ordered_json answer = json::write_value(done->stats);
    nlohmann::ordered_json skipped = nlohmann::ordered_json::array();
    for (const auto& s : done->skipped) skipped.push_back({{"id", s.id}, {"reason", s.reason}});
    answer["skipped"] = std::move(skipped);
    return answer;
}

}  // namespace

void register_cleanup_commands(shell::Dispatcher& dispatcher) {
    dispatcher.register_command("confirm_cleanup", confirm_cleanup);
}

}  // namespace ovt::commands
