#pragma once
// The desktop program: process entry, application assembly and the setup
// step.

#include <string>
#include <vector>

#include "app/generated_context.hpp"
#include "shell/gtk/shell.hpp"

namespace sonvex::desktop {

// The program's entry: calls run() and nothing else.
[[noreturn]] void app_main(std::vector<std::string> args);

// Assembles the application on the shell and gives the main thread to its
// event loop; the process ends when the loop stops.
[[noreturn]] void run(const std::vector<std::string>& args);

// The start-up thread's body.
app::GeneratedContext context_thread_main(const app::AssetTableData& assets);

// Builds the generated application context on a thread of its own with an
// 8 MiB stack, joined at once. Ends the process when the thread cannot be
// made or its work fails.
app::GeneratedContext build_context_on_startup_thread(const app::AssetTableData& assets);

// The setup hook: the playback server, the URL scheme registration and the
// main window.
Status app_setup(shell::Shell& shell);

// The loopback playback server, its detached thread and its managed state.
Status start_playback(const app::AppHandle& app);

// The switches the program understands; everything else on the command
// line is left to the plugins (deep links).
shell::ShellOptions shell_options(const std::vector<std::string>& args);

inline constexpr std::string_view kAutomationSwitch = "--automation";

}  // namespace sonvex::desktop
