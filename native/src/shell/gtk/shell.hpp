#pragma once
// Our web-view shell on GTK3 and WebKitGTK: one web context, windows with
// one web view each, the application origin served from the embedded site
// over a custom scheme, the page's IPC over a second one, plugins, and the
// event loop. Nothing of GTK or WebKit shows through this header.
//
// Origins:
//   svxapp://localhost        the embedded site (registered secure and
//                             CORS-enabled, so the page is a secure context)
//   svxipc://localhost/<cmd>  the page's calls (core/ipc.hpp)
// A development build shows the front end's development server instead;
// its origin then is the application origin.
//
// The page's calls are refused unless they come from the main window's web
// view showing the application origin (core/ipc.hpp); plugin commands pass
// the access list first (core/router.hpp). The embedded pages are served
// with kFramePolicy (core/navigation_guard.hpp), which keeps their frames on
// the application's own addresses.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/generated_context.hpp"
#include "shell/core/navigation_guard.hpp"
#include "shell/core/plugin.hpp"
#include "shell/core/router.hpp"
#include "shell/core/url.hpp"

namespace sonvex::shell {

inline constexpr std::string_view kAppScheme = "svxapp";

struct ShellOptions {
  // Lets a WebDriver session (WebKitWebDriver) drive the main window; for
  // the end-to-end tests only.
  bool automation = false;
  // Load the front end from this server instead of the embedded site.
  std::optional<std::string> dev_url;
};

struct WindowSpec {
  std::string label;
  std::string title;
  int width = 0;  // inner size, logical pixels
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  std::string path = "/";  // the page shown, under the application origin
  // Asked about every navigation of the window's web view before it
  // happens; true lets it load.
  std::function<bool(const NavigationRequest& request)> on_navigation;
};

class Shell;
using SetupHook = std::function<Status(Shell&)>;

class ShellBuilder {
 public:
  ShellBuilder();
  ~ShellBuilder();
  ShellBuilder(const ShellBuilder&) = delete;
  ShellBuilder& operator=(const ShellBuilder&) = delete;

  // The application being assembled; managed states are registered through
  // it before the shell is built.
  app::AppHandle app() const;

  // In the order given; the shell's own plugins ("event", "app",
  // "resources", "window") come first.
  ShellBuilder& plugin(std::unique_ptr<Plugin> plugin);
  ShellBuilder& invoke_handler(InvokeHandler handler);
  ShellBuilder& setup(SetupHook hook);

  // Initialises GTK and the plugins. Fails when no display can be opened.
  Result<std::unique_ptr<Shell>> build(app::GeneratedContext context, ShellOptions options);

 private:
  struct Parts;
  std::unique_ptr<Parts> m;
};

class Shell final : public ShellServices {
 public:
  struct Impl;
  explicit Shell(std::shared_ptr<Impl> impl);
  ~Shell() override;

  // Runs the event loop on the calling thread, the main thread. When the
  // loop is ready the setup hook runs, once; if it fails the process ends
  // with "Failed to setup app: error encountered during setup hook: <text>".
  // Returns when the last window has closed.
  void run();

  const AppOrigin& origin() const;
  const app::GeneratedContext& context() const;

  // Builds a window with one web view showing `spec.path`, and shows it.
  // The window labelled "main" is the one whose pages may call commands.
  Status create_window(const WindowSpec& spec);

  // Delivers an event to the page's listeners; callable from any thread.
  void emit(std::string_view event, const app::json& payload);

  app::AppHandle app() const override;
  MainLoop& loop() override;
  SystemOpener& opener() override;
  EventListeners& listeners() override;
  WindowHost& windows() override;
  ResourceTable& resources() override;
  void send_to_callback(std::uint64_t callback, const app::json& payload) override;
  void second_instance(const platform::Launch& launch) override;
  void restart() override;

  // Whether the loop stopped for a restart (the program then starts afresh).
  bool restart_requested() const;

 private:
  std::shared_ptr<Impl> m;
};

}  // namespace sonvex::shell
