/*
 * Exposes the window to the page as commands of two kinds: operations, which call one method of
 * the window and answer null, and queries, which pick a value out of its current facts. Both find
 * their window through the same label lookup and fail when there is none. A further command lists
 * the labels, and a page script covers the drag region.
 */
#include "shell/page/page_scripts.hpp"
#include "shell/plugins/plugins.hpp"

namespace sonvex::shell::plugins {

namespace {

using Facts = WindowFacts;

class WindowPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "window"; }

  void initialise(ShellServices& shell, PluginCommands& commands) override {
    WindowHost* host = &shell.windows();
    auto app = shell.app();
    // Each command names its window by `label`; the calling page's window
    // ("main", the only one) when left out.
    auto on_window = [host](app::Call& c) -> Result<WindowControl*> {
      SONVEX_TRY(label, c.optional_text("label"));
      // A label that is given but unknown ends in the error below; it does not fall back to
      // "main".
      WindowControl* w = host->window(label.value_or("main"));
      if (w == nullptr) return fail("window not found");
      return w;
    };
    // Registers a command for one method without arguments. The helper captures by reference and
    // is used during initialise alone, while the command it registers holds its own copies of the
    // lookup and the method pointer.
    auto op = [&](std::string_view command, void (WindowControl::*action)()) {
      commands.add(name(), command, run_at_once(app, [on_window, action](app::Call& c) -> app::CommandResult {
                     SONVEX_TRY(w, on_window(c));
                     (w->*action)();
                     return app::Reply::null();
                   }));
    };
    op("minimize", &WindowControl::minimize);
    op("unminimize", &WindowControl::unminimize);
    op("toggle_maximize", &WindowControl::toggle_maximize);
    // A second name for the same method as the line above.
    op("internal_toggle_maximize", &WindowControl::toggle_maximize);
    op("close", &WindowControl::close);
    op("show", &WindowControl::show);
    op("set_focus", &WindowControl::focus);
    op("start_dragging", &WindowControl::start_dragging);

    // Registers a command that reads the facts afresh on each call, so an answer shows the window
    // at that moment and nothing is cached here. A new query needs just a name and a function from
    // facts to JSON.
    auto query = [&](std::string_view command, std::function<app::json(const Facts&)> read) {
      commands.add(name(), command, run_at_once(app, [on_window, read](app::Call& c) -> app::CommandResult {
                     SONVEX_TRY(w, on_window(c));
                     return app::Reply(read(w->facts()));
                   }));
    };
    query("title", [](const Facts& f) { return app::json(f.title); });
    query("is_maximized", [](const Facts& f) { return app::json(f.maximized); });
    query("is_minimized", [](const Facts& f) { return app::json(f.minimized); });
    query("is_focused", [](const Facts& f) { return app::json(f.focused); });
    query("is_visible", [](const Facts& f) { return app::json(f.visible); });
    query("is_decorated", [](const Facts& f) { return app::json(f.decorated); });
    query("is_resizable", [](const Facts& f) { return app::json(f.resizable); });
    query("is_fullscreen", [](const Facts& f) { return app::json(f.fullscreen); });
    // There is no separate fact for this: it follows `resizable`, so a window of fixed size also
    // reports that it cannot be maximised.
    query("is_maximizable", [](const Facts& f) { return app::json(f.resizable); });
    // A constant, but the window is still looked up first, so an unknown label fails here too.
    query("is_minimizable", [](const Facts&) { return app::json(true); });
    query("is_closable", [](const Facts& f) { return app::json(f.closable); });
    query("is_enabled", [](const Facts& f) { return app::json(f.enabled); });
    query("is_always_on_top", [](const Facts& f) { return app::json(f.always_on_top); });
    query("scale_factor", [](const Facts& f) { return app::json(f.scale_factor); });
    query("theme", [](const Facts& f) { return app::json(f.dark_theme ? "dark" : "light"); });
    query("inner_size", [](const Facts& f) { return app::json{{"width", f.inner_width}, {"height", f.inner_height}}; });
    query("outer_size", [](const Facts& f) { return app::json{{"width", f.outer_width}, {"height", f.outer_height}}; });
    query("inner_position", [](const Facts& f) { return app::json{{"x", f.inner_x}, {"y", f.inner_y}}; });
    query("outer_position", [](const Facts& f) { return app::json{{"x", f.outer_x}, {"y", f.outer_y}}; });
    // Takes no label and asks the host itself, so it skips the window lookup.
    commands.add(name(), "get_all_windows", run_at_once(app, [host](app::Call&) -> app::CommandResult {
                   return app::Reply(app::json(host->labels()));
                 }));
  }

  // The drag region of the page: presses on elements carrying the
  // attribute move or maximise the window.
  std::string page_script() const override { return std::string(page::drag_region_script()); }
};

}  // namespace

std::unique_ptr<Plugin> window() { return std::make_unique<WindowPlugin>(); }

}  // namespace sonvex::shell::plugins
