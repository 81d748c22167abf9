#pragma once
// Start-up pieces shared by the desktop program and the headless runner.

#include "app/app_handle.hpp"

namespace sonvex::app {

// Registers the managed states, each once, in start-up order.
void register_managed_states(const AppHandle& app);

}  // namespace sonvex::app
