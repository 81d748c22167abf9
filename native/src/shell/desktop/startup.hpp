#pragma once
// The desktop program: process entry, application assembly and the setup
// step.

#include <string>
#include <vector>

#include "app/generated_context.hpp"
#include "platform/http_client.hpp"
#include "shell/core/plugin.hpp"
#include "shell/gtk/shell.hpp"

namespace sonvex::desktop {

// The program's entry: calls run() and nothing else.
[[noreturn]] void app_main(std::vector<std::string> args);

// What only the end-to-end tests' program (sonvex-e2e, see main.cpp) sets:
// where the HTTP and updater plugins go instead of the compiled-in
// settings, and whether a test driver may come in. The program that ships
// always runs with none of it.
struct TestOverrides {
  std::optional<std::string> site_domain;       // the HTTP scope's domain
  std::optional<std::string> updater_endpoint;  // the manifest's URL
  std::optional<std::string> updater_pubkey;    // base64 of a minisign public-key file
  platform::HttpNetwork network;                // CA bundle, connection overrides
  // Whether kAutomationSwitch hands the main window, its page and bridge
  // included, to a WebDriver session. Without it the switch is an argument
  // like any other.
  bool automation_switch = false;
};

// Assembles the application on the shell and gives the main thread to its
// event loop; the process ends when the loop stops (or starts afresh, when
// the page asked for a restart).
[[noreturn]] void run(const std::vector<std::string>& args, const TestOverrides& overrides);

// The second-instance callback: brings window `main` back.
void on_second_instance(shell::ShellServices& shell, const platform::Launch& launch);

// The launch as plugins see it: the program's own switches taken out.
std::vector<std::string> launch_args(const std::vector<std::string>& args, bool automation_switch);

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
shell::ShellOptions shell_options(const std::vector<std::string>& args, bool automation_switch);

// Understood by the test program only (TestOverrides::automation_switch).
inline constexpr std::string_view kAutomationSwitch = "--automation";

}  // namespace sonvex::desktop
