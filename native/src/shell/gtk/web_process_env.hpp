#pragma once
// What the web process takes from the environment it inherits from this
// process: JavaScriptCore's options and the C library's allocator settings,
// chosen for the one small page it runs. Programs this one opens for the
// user (a browser for a link) are started without them.

#include <gio/gio.h>

namespace sonvex::shell::gtk {

// Puts the settings into this process's environment, keeping any value of
// them that whoever started the program gave. Called once, before GTK
// starts threads of its own and so before the first web process.
void set_web_process_environment();

// Takes the settings this process put there out of what `launch` hands
// to the programs it starts.
void drop_web_process_environment(GAppLaunchContext* launch);

}  // namespace sonvex::shell::gtk
