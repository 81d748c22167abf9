#include "app/command_modules.hpp"
#include "app/dispatcher.hpp"

namespace sonvex::commands::keys {

void register_commands(app::CommandTable& table) { (void)table; }

}  // namespace sonvex::commands::keys
