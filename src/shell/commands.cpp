#include "shell/command_groups.hpp"
#include "shell/dispatcher.hpp"
#include "shell/download/update_download.hpp"

namespace ovt::shell {

// Commands of the table whose group is not listed here answer "not found".
void register_commands(Dispatcher& dispatcher) {
    register_aws_profile_commands(dispatcher);
    register_export_commands(dispatcher);
    register_log_viewer_commands(dispatcher);
    register_telemetry_commands(dispatcher);
    register_support_commands(dispatcher);
    register_download_commands(dispatcher);
}

}  // namespace ovt::shell
