#pragma once
// The access list of the main window: which of the shell's and its plugins'
// commands the page may call, and which URLs the HTTP plugin may fetch. The
// program's own commands are outside it (the dispatcher answers them for any
// caller). Compiled in from config/access-list.json, with the HTTP scope
// built from the site-domain build setting.

#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace sonvex::app::access_list {

// The window the capability applies to.
std::string_view window();

// Every allowed shell and plugin command, "plugin:<plugin>|<command>", sorted.
std::span<const std::string_view> allowed_commands();

// The HTTP plugin's allowed URL patterns: "https://<host>/*".
std::span<const std::string_view> http_allow();

// Shell and plugin commands carry the "plugin:" prefix; everything else is
// one of the program's own commands.
bool is_plugin_command(std::string_view command);

// Whether a page may run `command`. `window` is the label of the calling
// window, `local_page` whether the calling page is one of the application's
// own embedded pages. The program's own commands always pass; a shell or
// plugin command passes only from the main window's own pages and only when
// listed. Refusal: "Command <command> not allowed by ACL".
Status check_command(std::string_view window, bool local_page, std::string_view command);

// Whether the HTTP plugin may fetch `url`: https, no user information, the
// default port, and a host of the scope; any path, query and fragment. On
// success the answer is the URL in the normalised form that was checked,
// which is the one to fetch (so the check and the request read the URL
// alike). Refusal: "url not allowed on the configured scope: <url>".
Result<std::string> check_http_url(std::string_view url);

// The same check against other "https://<host>/*" patterns (a test set-up's
// scope).
Result<std::string> check_http_url_in(std::span<const std::string> allow, std::string_view url);

}  // namespace sonvex::app::access_list
