#pragma once
// What plugins may do with the shell's windows. The GTK half implements it;
// the plugins stay GUI-free. Used on the main thread only.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonvex::shell {

// A window's state as the page's queries read it. Sizes and positions in
// physical pixels.
struct WindowFacts {
  std::string title;
  bool maximized = false;
  bool minimized = false;
  bool focused = false;
  bool visible = false;
  bool decorated = true;
  bool resizable = true;
  bool fullscreen = false;
  bool closable = true;
  bool enabled = true;
  bool always_on_top = false;
  int inner_width = 0, inner_height = 0;
  int outer_width = 0, outer_height = 0;
  int inner_x = 0, inner_y = 0;
  int outer_x = 0, outer_y = 0;
  double scale_factor = 1.0;
  bool dark_theme = false;
};

class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual WindowFacts facts() const = 0;
  virtual void minimize() = 0;
  virtual void unminimize() = 0;
  virtual void toggle_maximize() = 0;
  // As if the user closed it: the last window closing ends the application.
  virtual void close() = 0;
  virtual void show() = 0;
  virtual void focus() = 0;
  // Lets the window manager move the window with the pointer, while the
  // primary button is still held; nothing once it has been released.
  virtual void start_dragging() = 0;
};

// What the folder and file chooser is asked for.
struct OpenDialogSpec {
  bool directory = false;
  bool multiple = false;
  std::string title;
  std::string default_path;
  struct Filter {
    std::string name;
    std::vector<std::string> extensions;
  };
  std::vector<Filter> filters;
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // None when no window has that label.
  virtual WindowControl* window(std::string_view label) = 0;
  virtual std::vector<std::string> labels() const = 0;
  // A modal chooser over window `parent`; `done` runs once on the main
  // thread with the chosen paths, or none when the user cancelled.
  virtual void open_dialog(std::string_view parent, const OpenDialogSpec& spec,
                           std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
};

}  // namespace sonvex::shell
