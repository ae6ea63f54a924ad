#pragma once

// One registration function per command group; register_commands calls them all.
namespace ovt::shell {

class Dispatcher;

void register_aws_profile_commands(Dispatcher& dispatcher);
void register_export_commands(Dispatcher& dispatcher);
void register_log_viewer_commands(Dispatcher& dispatcher);
void register_telemetry_commands(Dispatcher& dispatcher);
void register_support_commands(Dispatcher& dispatcher);

}  // namespace ovt::shell
