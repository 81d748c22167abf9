/*
 * Sends commands by name through the router and checks who ran and what was answered. Plugin names
 * meet the access list before the plugin table, and other names go to the program's own handler.
 * The handlers and the responder all write to the fixture's one Outcome, which route() clears
 * before each call and returns as a copy. This works because the handlers here settle before they
 * return.
 */
#include <gtest/gtest.h>

#include "app/access_list.hpp"
#include "shell/core/router.hpp"

using namespace sonvex;
using namespace sonvex::shell;
using sonvex::app::json;

namespace {

// An empty answer means nobody settled the call, which differs from an error answer.
struct Outcome {
  std::optional<app::Answer> answer;
  std::vector<std::string> ran;  // which handlers took the call
};

class RouterTest : public ::testing::Test {
 protected:
  RouterTest() {
    // Plugin commands: one the access list allows, one it refuses (which
    // must never run although it is registered).
    plugins.add("app", "version", [this](app::Invocation inv) {
      out.ran.push_back("plugin:app|version");
      inv.responder->settle(app::Answer::ok_json(json("0.1.8")));
    });
    plugins.add("window", "set_title", [this](app::Invocation inv) {
      out.ran.push_back("plugin:window|set_title");
      inv.responder->settle(app::Answer::ok_json(json()));
    });
    own = [this](app::Invocation inv) {
      // Returning false declines the command without settling it, which leaves the router to
      // answer "not found".
      if (inv.name != "keys_local_id") return false;
      out.ran.push_back("own:" + inv.name);
      inv.responder->settle(app::Answer::ok_json(json()));
      return true;
    };
  }

  // The default caller is the one allowed to use plugin commands, so a test names a caller only to
  // be refused.
  Outcome route(std::string name, Caller caller = {"main", true}) {
    out = {};
    auto responder = std::make_shared<app::Responder>([this](app::Answer a) { out.answer = std::move(a); });
    route_invocation(app::Invocation{std::move(name), json::object(), {}, responder}, caller, plugins, own);
    return out;
  }

  PluginCommands plugins;
  InvokeHandler own;
  Outcome out;
};

// A missing answer and a success both give "<no error>", so comparing with an expected message
// fails cleanly instead of reading an empty optional.
std::string error_of(const Outcome& o) {
  return o.answer && o.answer->kind == app::Answer::Kind::Error ? o.answer->json_text : "<no error>";
}

}  // namespace

TEST_F(RouterTest, PluginCommandsPassTheAccessListFirst) {
  auto refused = route("plugin:window|set_title");
  EXPECT_EQ(error_of(refused), "Command plugin:window|set_title not allowed by ACL");
  EXPECT_TRUE(refused.ran.empty());

  auto allowed = route("plugin:app|version");
  ASSERT_TRUE(allowed.answer);
  EXPECT_EQ(allowed.answer->json_text, "\"0.1.8\"");
  EXPECT_EQ(allowed.ran, std::vector<std::string>{"plugin:app|version"});

  // Allowed by the list, but no plugin of ours registered it.
  EXPECT_EQ(error_of(route("plugin:window|minimize")), "Command plugin:window|minimize not found");
  // The list compares exactly.
  EXPECT_EQ(error_of(route("plugin:app|Version")), "Command plugin:app|Version not allowed by ACL");
}

TEST_F(RouterTest, PluginCommandsOnlyForTheMainWindowsOwnPages) {
  // The same command passes for {"main", true}; each line changes one half of the caller, showing
  // that both are required.
  EXPECT_EQ(error_of(route("plugin:app|version", {"other", true})), "Command plugin:app|version not allowed by ACL");
  EXPECT_EQ(error_of(route("plugin:app|version", {"main", false})), "Command plugin:app|version not allowed by ACL");
}

TEST_F(RouterTest, TheProgramsOwnCommandsGoToItsHandler) {
  auto taken = route("keys_local_id");
  EXPECT_EQ(taken.ran, std::vector<std::string>{"own:keys_local_id"});
  ASSERT_TRUE(taken.answer);
  EXPECT_EQ(taken.answer->kind, app::Answer::Kind::Json);

  // Near misses in case and trailing space, an unknown name and an empty one must all be declined.
  // The message repeats the name exactly as sent, including the space.
  for (const char* name : {"Keys_local_id", "keys_local_id ", "no_such_command", ""}) {
    auto o = route(name);
    EXPECT_EQ(error_of(o), "Command " + std::string(name) + " not found") << name;
    EXPECT_TRUE(o.ran.empty());
  }
}
