#pragma once
// The shell's plugins. "event", "app", "resources" and "window" belong to
// the shell itself and are always there; the program registers the others
// in its start-up order.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/updater/updater.hpp"
#include "platform/http_client.hpp"
#include "platform/single_instance.hpp"
#include "shell/core/plugin.hpp"

namespace sonvex::shell::plugins {

// listen, unlisten: the page's subscriptions to native events.
std::unique_ptr<Plugin> event();
// version: the application's version.
std::unique_ptr<Plugin> app();
// close: releases an object a plugin handed to the page by number.
std::unique_ptr<Plugin> resources();
// The window operations and queries (each on the window `label`, "main" when
// left out), and the page script of the drag region
// (data-sonvex-drag-region).
std::unique_ptr<Plugin> window();

// open_url: hands an http, https, mailto or tel address to the desktop's
// default handler. Its page script opens links with target "_blank" (or
// clicked with Ctrl or Shift) the same way.
std::unique_ptr<Plugin> opener();

// Run in the running instance, on the main thread, for each later start,
// after every plugin's own on_second_instance.
using SecondInstanceCallback = std::function<void(ShellServices& shell, const platform::Launch& launch)>;

// Makes this process the one instance of `identifier`, or hands `own` to the
// instance that runs and ends this process with exit code 0 while the shell
// is being built (no window, port or desktop entry exists then).
std::unique_ptr<Plugin> single_instance(std::string identifier, platform::Launch own, SecondInstanceCallback callback);

// get_current: the program's own launch link (see core/deep_link.hpp), or
// the last one a later start handed over; a handed-over link is announced
// with "deep-link://new-url" and a list of that one URL.
std::unique_ptr<Plugin> deep_link(std::vector<std::string> schemes, std::vector<std::string> own_args);

// restart: closes the windows and starts the program afresh.
std::unique_ptr<Plugin> process();

// open: the file or folder chooser, modal over the main window.
std::unique_ptr<Plugin> dialog();

// The check of a URL against the HTTP scope: the URL to fetch, or the
// refusal text.
using ScopeCheck = std::function<Result<std::string>(std::string_view url)>;

// fetch, fetch_send, fetch_read_body, fetch_cancel, fetch_cancel_body.
std::unique_ptr<Plugin> http(ScopeCheck scope, platform::HttpNetwork network = {});

// check, download_and_install.
std::unique_ptr<Plugin> updater(app::updater::UpdaterSettings settings);

}  // namespace sonvex::shell::plugins
