/*
 * Turns the page's "open" command into a file dialog on the main window. The options are checked
 * and read into an OpenDialogSpec first; an error there settles the invocation at once and no
 * dialog opens. Otherwise the dialog's callback settles it, using the responder it captured.
 */
#include "shell/plugins/plugins.hpp"

namespace sonvex::shell::plugins {

namespace {

// The `options` of "open": {directory, multiple, title, defaultPath,
// filters: [{name, extensions}]}, every key optional.
Result<OpenDialogSpec> read_options(const app::json& options) {
  OpenDialogSpec spec;
  if (options.is_null()) return spec;
  if (!options.is_object()) return fail("invalid args `options` for command `open`: expected an object");
  // A missing or null key leaves the spec's default in place; a value of another type fails with
  // the key's name in the message.
  auto flag = [&](const char* key, bool& out) -> Status {
    auto it = options.find(key);
    if (it == options.end() || it->is_null()) return {};
    if (!it->is_boolean()) return fail(std::string("invalid args `options` for command `open`: `") + key + "` is not a boolean");
    out = it->get<bool>();
    return {};
  };
  auto text = [&](const char* key, std::string& out) -> Status {
    auto it = options.find(key);
    if (it == options.end() || it->is_null()) return {};
    if (!it->is_string()) return fail(std::string("invalid args `options` for command `open`: `") + key + "` is not a string");
    out = it->get<std::string>();
    return {};
  };
  // All four reads run before the loop checks the first, and the earliest failure in this order is
  // reported: with a number for both "directory" and "title", the error names `directory`.
  for (auto st : {flag("directory", spec.directory), flag("multiple", spec.multiple), text("title", spec.title),
                  text("defaultPath", spec.default_path)}) {
    if (!st) return std::move(st).take_error();
  }
  // Filters are read leniently, unlike the keys above: wrong types are skipped without an error.
  // {"name": "Audio", "extensions": ["wav", 3]} becomes the filter Audio with wav alone, and an
  // object lacking both keys still adds a filter.
  if (auto f = options.find("filters"); f != options.end() && f->is_array()) {
    for (const auto& item : *f) {
      if (!item.is_object()) continue;
      OpenDialogSpec::Filter filter;
      if (auto n = item.find("name"); n != item.end() && n->is_string()) filter.name = n->get<std::string>();
      if (auto e = item.find("extensions"); e != item.end() && e->is_array()) {
        for (const auto& ext : *e) {
          if (ext.is_string()) filter.extensions.push_back(ext.get<std::string>());
        }
      }
      spec.filters.push_back(std::move(filter));
    }
  }
  return spec;
}

class DialogPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }

  void initialise(ShellServices& shell, PluginCommands& commands) override {
    // The command keeps this pointer, so the window host must outlive it.
    WindowHost* host = &shell.windows();
    auto app = shell.app();
    // The dialog is modal and answers later: the invocation is kept until
    // the user has chosen.
    commands.add(name(), "open", [host, app](app::Invocation inv) {
      auto responder = inv.responder;
      app::Call c(app, inv);
      auto options = c.arg<app::json>("options");
      if (!options) {
        // Options left out: the defaults.
        options = app::json();
      }
      auto spec = read_options(*options);
      if (!spec) {
        responder->settle(app::Answer::error(spec.error()));
        return;
      }
      // Copied out because the callback may run after `spec` has gone.
      const bool multiple = spec->multiple;
      host->open_dialog("main", *spec, [responder, multiple](std::optional<std::vector<std::string>> chosen) {
        // No choice and an empty one both answer null. The shape otherwise follows the request,
        // not the number chosen: a single "/a/b.wav" is answered as ["/a/b.wav"] when `multiple`
        // was set and as the plain string when not.
        if (!chosen || chosen->empty()) {
          responder->settle(app::Answer::ok_json(app::json()));
        } else if (multiple) {
          responder->settle(app::Answer::ok_json(app::json(*chosen)));
        } else {
          responder->settle(app::Answer::ok_json(app::json(chosen->front())));
        }
      });
    });
  }
};

}  // namespace

std::unique_ptr<Plugin> dialog() { return std::make_unique<DialogPlugin>(); }

}  // namespace sonvex::shell::plugins
