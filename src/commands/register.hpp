#pragma once

namespace ovt::shell {
class Dispatcher;
}

namespace ovt::commands {

// Registers every UI command body of this module with the dispatcher.
void register_ui_commands(shell::Dispatcher& dispatcher);

}  // namespace ovt::commands
