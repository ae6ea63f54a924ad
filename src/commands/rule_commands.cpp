// The scan rule configuration commands: the catalogue of a provider, one
// account's rule switches, and one switch stored.
#include "commands/frame.hpp"
#include "commands/groups.hpp"
#include "store/rules.hpp"

namespace ovt::commands {

namespace {

// The provider name is passed to the store untouched; what the catalogue holds for an unknown
// provider is up to db::get_provider_rules_config.
shell::Answer get_provider_rules_config(const shell::CommandCall& call) {
    auto provider = call.args.required<std::string>("provider");
    if (!provider) return error_of(provider);
    return with_store(call,
                      [&](const db::Pool& pool) { return answer_result(db::get_provider_rules_config(pool, *provider)); });
}

// Reads the rule switches of one account, named by its accountId argument.
shell::Answer get_account_rules_config(const shell::CommandCall& call) {
    auto account = call.args.required<std::string>("accountId");
    if (!account) return error_of(account);
    return with_store(call,
                      [&](const db::Pool& pool) { return answer_result(db::get_account_rules_config(pool, *account)); });
}

// Arguments are checked in order, accountId, ruleId, enabled, then params, and the first bad one
// is answered without touching the store.
shell::Answer update_account_rule_config(const shell::CommandCall& call) {
    auto account = call.args.required<std::string>("accountId");
    if (!account) return error_of(account);
    auto rule = call.args.required<std::string>("ruleId");
    if (!rule) return error_of(rule);
    auto enabled = call.args.required<bool>("enabled");
    if (!enabled) return error_of(enabled);
    // params may be absent, and it is then passed on as an empty optional, not an empty string.
    auto params = call.args.optional<std::string>("params");
    if (!params) return error_of(params);
    // Only success or the store's error is answered.
    return with_store(call, [&](const db::Pool& pool) {
        return answer_status(db::update_account_rule_config(pool, *account, *rule, *enabled, *params));
    });
}

}  // namespace

void register_rule_commands(shell::Dispatcher& dispatcher) {
    dispatcher.register_command("get_provider_rules_config", get_provider_rules_config);
    dispatcher.register_command("get_account_rules_config", get_account_rules_config);
    dispatcher.register_command("update_account_rule_config", update_account_rule_config);
}

}  // namespace ovt::commands
