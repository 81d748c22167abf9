/*
 * Checks which commands a window may call and which URLs may be fetched. Two helpers flatten a
 * result into one string, either "allowed" or the error text, so a comparison pins the wording of
 * a refusal together with the decision. Command checks take the window label, a local flag and the
 * command name; URL checks also give back the URL in the form to be fetched. The URL cases are
 * built from the configured site domain, so they follow whatever domain the build carries.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app/access_list.hpp"
#include "app/config.hpp"

using namespace sonvex;
using namespace sonvex::app;

namespace {

std::string refusal(std::string_view window, bool local, std::string_view command) {
  auto s = access_list::check_command(window, local, command);
  return s.ok() ? "allowed" : s.error();
}

std::string http(const std::string& url) {
  auto r = access_list::check_http_url(url);
  return r.ok() ? "allowed " + *r : r.error();
}

}  // namespace

TEST(AccessList, ResolvesTo109PluginCommands) {
  const auto commands = access_list::allowed_commands();
  // The size is pinned exactly, so a command added to or dropped from the list fails here until
  // the number is changed with it.
  EXPECT_EQ(commands.size(), 109u);
  EXPECT_TRUE(std::is_sorted(commands.begin(), commands.end()));
  for (auto c : commands) {
    EXPECT_TRUE(c.starts_with("plugin:") && c.find('|') != std::string_view::npos) << c;
  }
  EXPECT_EQ(access_list::window(), "main");
}

TEST(AccessList, AllowsWhatThePageCallsAndRefusesTheRest) {
  const char* allowed[] = {
      "plugin:window|minimize",        "plugin:window|toggle_maximize", "plugin:window|close",
      "plugin:window|start_dragging",  "plugin:window|unminimize",      "plugin:window|show",
      "plugin:window|set_focus",       "plugin:window|inner_size",      "plugin:app|version",
      "plugin:deep-link|get_current",  "plugin:dialog|open",            "plugin:event|listen",
      "plugin:event|unlisten",         "plugin:http|fetch",             "plugin:http|fetch_read_body",
      "plugin:opener|open_url",        "plugin:process|restart",        "plugin:resources|close",
      "plugin:updater|check",          "plugin:updater|download_and_install", "plugin:menu|popup",
      "plugin:tray|set_tooltip",       "plugin:path|resolve_directory", "plugin:image|rgba",
      "plugin:webview|webview_size",
  };
  for (const char* c : allowed) EXPECT_EQ(refusal("main", true, c), "allowed") << c;

  // Names are compared whole and byte for byte, so a trailing space, another letter case, an empty
  // half or a second '|' part makes a different name. The near misses keep the "plugin:" prefix,
  // which keeps them subject to the list even without a '|'.
  const char* refused[] = {
      "plugin:window|set_title", "plugin:window|set_size", "plugin:window|hide", "plugin:window|maximize",
      "plugin:window|create", "plugin:window|destroy", "plugin:app|name", "plugin:app|exit",
      "plugin:process|exit", "plugin:deep-link|register", "plugin:deep-link|unregister",
      "plugin:deep-link|is_registered", "plugin:dialog|save", "plugin:dialog|message", "plugin:fs|read_file",
      "plugin:shell|execute",
      // Near misses of allowed names.
      "plugin:window|minimize ", "plugin:Window|minimize", "plugin:window|MINIMIZE", "plugin:window|",
      "plugin:|minimize", "plugin:window|minimize|x", "plugin:windowminimize", "plugin:",
  };
  for (const char* c : refused) {
    EXPECT_EQ(refusal("main", true, c), std::string("Command ") + c + " not allowed by ACL") << c;
  }
}

// Three conditions must hold together: the label is exactly "main", the page is local and the
// command is listed. The refusal names only the command, so its text does not tell which condition
// failed.
TEST(AccessList, AppliesToTheMainWindowsOwnPagesOnly) {
  EXPECT_EQ(refusal("main", true, "plugin:window|minimize"), "allowed");
  EXPECT_EQ(refusal("other", true, "plugin:window|minimize"), "Command plugin:window|minimize not allowed by ACL");
  EXPECT_EQ(refusal("Main", true, "plugin:window|minimize"), "Command plugin:window|minimize not allowed by ACL");
  EXPECT_EQ(refusal("main", false, "plugin:window|minimize"), "Command plugin:window|minimize not allowed by ACL");
}

// A name without the "plugin:" prefix passes this check from any window and origin tried here,
// even "no_such_command". An unknown name is turned down later, when the dispatcher looks it up.
TEST(AccessList, LeavesTheProgramsOwnCommandsToTheDispatcher) {
  for (const char* c : {"device_info", "debug_log", "playback_open", "upload_append", "no_such_command"}) {
    EXPECT_FALSE(access_list::is_plugin_command(c));
    EXPECT_EQ(refusal("main", true, c), "allowed") << c;
    EXPECT_EQ(refusal("other", false, c), "allowed") << c;
  }
}

TEST(AccessList, HttpScopeIsHttpsOnTheSiteDomainWithOrWithoutWww) {
  const std::string d(config::kSiteDomain);
  ASSERT_FALSE(d.empty());
  const std::string upper = [&] {
    std::string u = d;
    // The parameter is unsigned char because std::toupper is undefined for negative values, which
    // a plain char can hold.
    std::transform(u.begin(), u.end(), u.begin(), [](unsigned char c) { return std::toupper(c); });
    return u;
  }();
  EXPECT_EQ(access_list::http_allow().size(), 2u);

  const std::pair<std::string, std::string> allowed[] = {
      {"https://" + d + "/api/search", "https://" + d + "/api/search"},
      {"https://www." + d + "/api/search", "https://www." + d + "/api/search"},
      {"https://www." + d + "/api/search?q=a", "https://www." + d + "/api/search?q=a"},
      {"https://www." + d + "/api/tracks/42/waveform", "https://www." + d + "/api/tracks/42/waveform"},
      {"https://www." + d, "https://www." + d + "/"},
      {"https://www." + d + ":443/api/profile", "https://www." + d + "/api/profile"},
      {"HTTPS://WWW." + upper + "/api/search", "https://WWW." + upper + "/api/search"},
  };
  for (const auto& [url, fetched] : allowed) EXPECT_EQ(http(url), "allowed " + fetched) << url;

  const std::string refused[] = {
      "http://" + d + "/api/search",
      "http://www." + d + "/api/search",
      "https://example.com/api/search",
      "https://api." + d + "/api/search",
      "https://www.www." + d + "/api/search",
      "https://" + d + ".example.com/api/search",
      "https://evil" + d + "/api/search",
      "https://www." + d + ":8443/api/search",
      "https://" + d + ":80/api/search",
      "https://user@www." + d + "/api/search",
      "https://user:pw@" + d + "/api/search",
      "https://" + d + "@example.com/api/search",
      "https://example.com\\@" + d + "/api/search",
      "https://example.com#@" + d + "/",
      "wss://" + d + "/api/search",
      "ftp://" + d + "/api/search",
      "//" + d + "/api/search",
      "/api/search",
      "www." + d + "/api/search",
      "",
      "https:// www." + d + "/api/search",
      std::string("https://www.") + d + std::string("\0.example.com/", 14),
  };
  for (const auto& url : refused) {
    EXPECT_EQ(http(url), "url not allowed on the configured scope: " + url) << url;
  }
}
