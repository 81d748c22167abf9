#pragma once
// The shell's plugins. "event" and "app" belong to the shell itself and are
// always there; the program registers the others in its start-up order.

#include <memory>

#include "shell/core/plugin.hpp"

namespace sonvex::shell::plugins {

// listen, unlisten: the page's subscriptions to native events.
std::unique_ptr<Plugin> event();
// version: the application's version.
std::unique_ptr<Plugin> app();
// open_url: hands an http, https, mailto or tel address to the desktop's
// default handler. Its page script opens links with target "_blank" (or
// clicked with Ctrl or Shift) the same way.
std::unique_ptr<Plugin> opener();

}  // namespace sonvex::shell::plugins
