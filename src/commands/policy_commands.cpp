// The custom policy commands: list, save and delete, as stored.
#include "commands/frame.hpp"
#include "commands/groups.hpp"
#include "model/policy.hpp"
#include "store/policies.hpp"

namespace ovt::commands {

namespace {

// Answers the stored policies as db::list_policies returns them, or its read error.
shell::Answer list_policies(const shell::CommandCall& call) {
    return with_store(call, [](const db::Pool& pool) { return answer_result(db::list_policies(pool)); });
}

shell::Answer save_policy_cmd(const shell::CommandCall& call) {
    // The whole policy arrives as one argument decoded into models::Policy; a decode failure is
    // answered before the store is used.
    auto policy = call.args.required<models::Policy>("policy");
    if (!policy) return error_of(policy);
    return with_store(call, [&](const db::Pool& pool) { return answer_status(db::save_policy(pool, *policy)); });
}

shell::Answer delete_policy_cmd(const shell::CommandCall& call) {
    // Policies are keyed by a string id, while scan history entries take an integer.
    auto id = call.args.required<std::string>("id");
    if (!id) return error_of(id);
    return with_store(call, [&](const db::Pool& pool) { return answer_status(db::delete_policy(pool, *id)); });
}

}  // namespace

void register_policy_commands(shell::Dispatcher& dispatcher) {
    dispatcher.register_command("list_policies", list_policies);
    // Two command names keep the _cmd suffix of their functions, so callers must use those exact
    // names.
    dispatcher.register_command("save_policy_cmd", save_policy_cmd);
    dispatcher.register_command("delete_policy_cmd", delete_policy_cmd);
}

}  // namespace ovt::commands
