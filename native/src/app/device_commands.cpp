#include "app/command_modules.hpp"
#include "app/dispatcher.hpp"

namespace sonvex::app {

void register_device_commands(CommandTable& table) { (void)table; }

}  // namespace sonvex::app
