/*
 * Puts all of the UI commands on one dispatcher by calling each group's registration function in
 * turn.
 */
#include "commands/register.hpp"

#include "commands/groups.hpp"
#include "shell/dispatcher.hpp"

namespace ovt::commands {

// The proxy test command registers through its own function, separate from the proxy profile
// commands, so both calls are needed.
void register_ui_commands(shell::Dispatcher& dispatcher) {
    register_account_commands(dispatcher);
    register_channel_commands(dispatcher);
    register_proxy_commands(dispatcher);
    register_proxy_test_command(dispatcher);
    register_audit_commands(dispatcher);
    register_settings_commands(dispatcher);
    register_role_commands(dispatcher);
    register_rule_commands(dispatcher);
    register_policy_commands(dispatcher);
    register_finding_commands(dispatcher);
    register_history_commands(dispatcher);
    register_scan_commands(dispatcher);
    register_dashboard_commands(dispatcher);
    register_governance_commands(dispatcher);
    register_metrics_commands(dispatcher);
    register_cleanup_commands(dispatcher);
}

}  // namespace ovt::commands
