#include "commands/register.hpp"

#include "shell/dispatcher.hpp"

namespace ovt::commands {

void register_ui_commands(shell::Dispatcher& /*dispatcher*/) {}

}  // namespace ovt::commands
