/*
 * Declares one function per command group, each adding that group's commands to a
 * shell::Dispatcher by name. Every function takes the dispatcher by reference, so a forward
 * declaration of Dispatcher is enough here, and callers that only register commands need not
 * include the dispatcher's header.
 */
#pragma once

// One registration function per command group; register_ui_commands calls them all.
namespace ovt::shell {
class Dispatcher;
}

namespace ovt::commands {

// Each function returns nothing, so registration cannot report a failure to its caller.
void register_account_commands(shell::Dispatcher& dispatcher);
void register_channel_commands(shell::Dispatcher& dispatcher);
void register_proxy_commands(shell::Dispatcher& dispatcher);
void register_proxy_test_command(shell::Dispatcher& dispatcher);
void register_audit_commands(shell::Dispatcher& dispatcher);
void register_settings_commands(shell::Dispatcher& dispatcher);
void register_role_commands(shell::Dispatcher& dispatcher);
void register_rule_commands(shell::Dispatcher& dispatcher);
void register_policy_commands(shell::Dispatcher& dispatcher);
void register_finding_commands(shell::Dispatcher& dispatcher);
void register_history_commands(shell::Dispatcher& dispatcher);
void register_scan_commands(shell::Dispatcher& dispatcher);
void register_dashboard_commands(shell::Dispatcher& dispatcher);
void register_governance_commands(shell::Dispatcher& dispatcher);
void register_metrics_commands(shell::Dispatcher& dispatcher);
void register_cleanup_commands(shell::Dispatcher& dispatcher);

}  // namespace ovt::commands
