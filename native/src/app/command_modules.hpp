/*
 * Declares the single function that fills a command table, together with the registration function
 * of each module that it calls.
 */
#pragma once
// Each command module enters its commands into the table.

namespace sonvex::app {
// The forward declaration is enough because the table is only passed by reference here.
class CommandTable;

void register_all_commands(CommandTable& table);

}  // namespace sonvex::app

namespace sonvex::commands::keys { void register_commands(app::CommandTable& table); }
namespace sonvex::commands::upload { void register_commands(app::CommandTable& table); }
namespace sonvex::commands::media { void register_commands(app::CommandTable& table); }
namespace sonvex::commands::sharing { void register_commands(app::CommandTable& table); }
namespace sonvex::commands::folders { void register_commands(app::CommandTable& table); }
namespace sonvex::app { void register_device_commands(CommandTable& table); }
