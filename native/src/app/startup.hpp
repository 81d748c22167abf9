#pragma once
// Start-up pieces shared by the desktop program and the headless runner.

#include "app/app_handle.hpp"

namespace sonvex::app {

// Registers the managed states, each once, in start-up order.
void register_managed_states(const AppHandle& app);

// Makes the data and cache directories private to the user (created 0700,
// or narrowed to it) and removes the temporary and staging files that a run
// which ended mid-way left in them. For start-up, once this process is the
// one instance and before anything else uses the directories. A directory
// that cannot be determined or created is left to the commands, which
// report it.
void prepare_app_directories(const AppHandle& app);

}  // namespace sonvex::app
