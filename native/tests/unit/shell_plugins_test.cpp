#include <gtest/gtest.h>

#include "shell/core/events.hpp"
#include "shell/plugins/plugins.hpp"

using namespace sonvex;
using namespace sonvex::shell;
using sonvex::app::json;

namespace {

class NoLoop final : public MainLoop {
 public:
  void post(std::function<void()> job) override { job(); }
  bool on_main_thread() const override { return true; }
};

class RecordingOpener final : public SystemOpener {
 public:
  Status open_url(std::string_view url) override {
    opened.emplace_back(url);
    if (fail_with) return fail(*fail_with);
    return {};
  }
  std::vector<std::string> opened;
  std::optional<std::string> fail_with;
};

// Records what is done to its windows.
class FakeWindow final : public WindowControl {
 public:
  explicit FakeWindow(std::vector<std::string>& log) : m_log(log) {}
  WindowFacts facts() const override { return state; }
  void minimize() override { m_log.push_back("minimize"), state.minimized = true; }
  void unminimize() override { m_log.push_back("unminimize"), state.minimized = false; }
  void toggle_maximize() override { m_log.push_back("toggle_maximize"), state.maximized = !state.maximized; }
  void close() override { m_log.push_back("close"); }
  void show() override { m_log.push_back("show"); }
  void focus() override { m_log.push_back("focus"); }
  void start_dragging() override { m_log.push_back("start_dragging"); }
  WindowFacts state;

 private:
  std::vector<std::string>& m_log;
};

class FakeWindows final : public WindowHost {
 public:
  WindowControl* window(std::string_view label) override { return label == "main" ? &main : nullptr; }
  std::vector<std::string> labels() const override { return {"main"}; }
  void open_dialog(std::string_view parent, const OpenDialogSpec& spec,
                   std::function<void(std::optional<std::vector<std::string>>)> done) override {
    dialogs.push_back({std::string(parent), spec});
    pending = std::move(done);
  }
  std::vector<std::string> log;
  FakeWindow main{log};
  std::vector<std::pair<std::string, OpenDialogSpec>> dialogs;
  std::function<void(std::optional<std::vector<std::string>>)> pending;
};

class FakeShell final : public ShellServices {
 public:
  app::AppHandle app() const override { return app::AppHandle(ctx); }
  MainLoop& loop() override { return main; }
  SystemOpener& opener() override { return opener_; }
  EventListeners& listeners() override { return listeners_; }
  WindowHost& windows() override { return windows_; }
  ResourceTable& resources() override { return resources_; }
  void send_to_callback(std::uint64_t callback, const json& payload) override {
    sent.emplace_back(callback, payload);
  }
  void second_instance(const platform::Launch& launch) override {
    for (auto* p : second_instance_plugins) p->on_second_instance(*this, launch);
  }
  void restart() override { ++restarts; }

  std::shared_ptr<app::AppContext> ctx = std::make_shared<app::AppContext>();
  NoLoop main;
  RecordingOpener opener_;
  EventListeners listeners_;
  FakeWindows windows_;
  ResourceTable resources_;
  std::vector<std::pair<std::uint64_t, json>> sent;
  std::vector<Plugin*> second_instance_plugins;
  int restarts = 0;
};

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto* p : {&event, &app, &opener}) (*p)->initialise(shell, commands);
  }

  // Calls a plugin command and returns its answer.
  app::Answer call(const std::string& name, json payload) {
    const PluginHandler* h = commands.find(name);
    EXPECT_NE(h, nullptr) << name;
    std::optional<app::Answer> got;
    auto r = std::make_shared<app::Responder>([&](app::Answer a) { got = std::move(a); });
    if (h) (*h)(app::Invocation{name, std::move(payload), {}, r});
    EXPECT_TRUE(got) << name;
    return got ? *got : app::Answer::error("no answer");
  }

  FakeShell shell;
  PluginCommands commands;
  std::unique_ptr<Plugin> event = plugins::event();
  std::unique_ptr<Plugin> app = plugins::app();
  std::unique_ptr<Plugin> opener = plugins::opener();
};

}  // namespace

TEST_F(PluginTest, ListenAndUnlistenKeepThePagesSubscriptions) {
  auto a = call("plugin:event|listen", {{"event", "upload-progress"}, {"handler", 7}});
  auto b = call("plugin:event|listen", {{"event", "upload-progress"}, {"handler", 9}});
  auto c = call("plugin:event|listen", {{"event", "folder-sync://file"}, {"handler", 7}});
  ASSERT_EQ(a.kind, app::Answer::Kind::Json);
  const auto id_a = json::parse(a.json_text).get<std::uint64_t>();
  const auto id_b = json::parse(b.json_text).get<std::uint64_t>();
  const auto id_c = json::parse(c.json_text).get<std::uint64_t>();
  EXPECT_NE(id_a, id_b);
  EXPECT_NE(id_b, id_c);

  auto& l = shell.listeners();
  EXPECT_EQ(l.targets("upload-progress"), (std::vector<EventTarget>{{7, id_a}, {9, id_b}}));
  EXPECT_EQ(l.targets("folder-sync://file"), (std::vector<EventTarget>{{7, id_c}}));
  EXPECT_TRUE(l.targets("download-progress").empty());

  EXPECT_EQ(call("plugin:event|unlisten", {{"event", "upload-progress"}, {"eventId", id_a}}).json_text, "null");
  // Unknown ids and names are no failure.
  EXPECT_EQ(call("plugin:event|unlisten", {{"event", "upload-progress"}, {"eventId", 999}}).json_text, "null");
  EXPECT_EQ(call("plugin:event|unlisten", {{"event", "nothing"}, {"eventId", id_b}}).json_text, "null");
  EXPECT_EQ(l.targets("upload-progress"), (std::vector<EventTarget>{{9, id_b}}));

  l.clear();
  EXPECT_TRUE(l.targets("upload-progress").empty());
  EXPECT_TRUE(l.targets("folder-sync://file").empty());

  auto bad = call("plugin:event|listen", {{"event", "upload-progress"}, {"handler", -1}});
  EXPECT_EQ(bad.kind, app::Answer::Kind::Error);
  EXPECT_EQ(bad.json_text, "invalid args `handler` for command `plugin:event|listen`: invalid value: integer `-1`, "
                           "expected u64");
}

TEST_F(PluginTest, AppVersion) {
  auto v = call("plugin:app|version", json::object());
  EXPECT_EQ(v.kind, app::Answer::Kind::Json);
  EXPECT_EQ(v.json_text, "\"0.1.8\"");
}

TEST_F(PluginTest, OpenerHandsOnlyWebMailAndPhoneAddressesToTheSystem) {
  struct Case {
    const char* url;
    const char* error;  // nullptr: opened
  } cases[] = {
      {"https://www.sonvex.invalid/terms", nullptr},
      {"http://example.com/", nullptr},
      {"mailto:support@sonvex.invalid", nullptr},
      {"tel:+123", nullptr},
      {"file:///etc/passwd", "Not allowed to open url file:///etc/passwd"},
      {"smb://server/share", "Not allowed to open url smb://server/share"},
      {"sonvex://share/abc", "Not allowed to open url sonvex://share/abc"},
      {"relative/path", "Not allowed to open url relative/path"},
  };
  for (const auto& c : cases) {
    shell.opener_.opened.clear();
    auto a = call("plugin:opener|open_url", {{"url", c.url}});
    if (c.error == nullptr) {
      EXPECT_EQ(a.kind, app::Answer::Kind::Json) << c.url;
      EXPECT_EQ(shell.opener_.opened, std::vector<std::string>{c.url});
    } else {
      EXPECT_EQ(a.json_text, c.error);
      EXPECT_TRUE(shell.opener_.opened.empty()) << c.url;
    }
  }
  shell.opener_.fail_with = "no handler for this address";
  EXPECT_EQ(call("plugin:opener|open_url", {{"url", "https://x.example/"}}).json_text, "no handler for this address");
  EXPECT_EQ(call("plugin:opener|open_url", json::object()).json_text,
            "invalid args `url` for command `plugin:opener|open_url`: command plugin:opener|open_url missing required "
            "key url");
}

namespace {

class MorePluginsTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    for (auto* p : {&window, &deep_link, &dialog, &process, &resources}) (*p)->initialise(shell, commands);
    shell.second_instance_plugins = {deep_link.get()};
  }

  std::unique_ptr<Plugin> window = plugins::window();
  std::unique_ptr<Plugin> deep_link =
      plugins::deep_link({"sonvex"}, {"/opt/sonvex/sonvex", "sonvex://p/first"});
  std::unique_ptr<Plugin> dialog = plugins::dialog();
  std::unique_ptr<Plugin> process = plugins::process();
  std::unique_ptr<Plugin> resources = plugins::resources();
};

std::string ok_text(const app::Answer& a) {
  EXPECT_EQ(a.kind, app::Answer::Kind::Json) << a.json_text;
  return a.json_text;
}

}  // namespace

TEST_F(MorePluginsTest, WindowCommandsActOnTheNamedWindow) {
  for (const char* op : {"minimize", "unminimize", "toggle_maximize", "internal_toggle_maximize", "close", "show",
                         "set_focus", "start_dragging"}) {
    EXPECT_EQ(ok_text(call(std::string("plugin:window|") + op, json::object())), "null") << op;
  }
  EXPECT_EQ(shell.windows_.log, (std::vector<std::string>{"minimize", "unminimize", "toggle_maximize",
                                                           "toggle_maximize", "close", "show", "focus",
                                                           "start_dragging"}));
  shell.windows_.main.state.maximized = true;
  shell.windows_.main.state.inner_width = 2560;
  shell.windows_.main.state.inner_height = 1640;
  EXPECT_EQ(ok_text(call("plugin:window|is_maximized", {{"label", "main"}})), "true");
  EXPECT_EQ(ok_text(call("plugin:window|inner_size", json::object())), R"({"width":2560,"height":1640})");
  EXPECT_EQ(ok_text(call("plugin:window|get_all_windows", json::object())), R"(["main"])");
  EXPECT_EQ(call("plugin:window|minimize", {{"label", "other"}}).json_text, "window not found");
}

TEST_F(MorePluginsTest, DeepLinksOfTheLaunchAndOfLaterStarts) {
  EXPECT_EQ(ok_text(call("plugin:deep-link|get_current", json::object())), R"(["sonvex://p/first"])");
  std::vector<std::pair<std::string, json>> events;
  shell.ctx->events = [&](std::string_view name, const json& payload) { events.emplace_back(name, payload); };

  const std::vector<std::string> ignored[] = {
      {"/opt/sonvex/sonvex"},
      {"/opt/sonvex/sonvex", "https://www.sonvex.invalid/share/abc"},
      {"/opt/sonvex/sonvex", "sonvex://share/abc", "extra"},
      {"/opt/sonvex/sonvex", "not a url"},
      {"/opt/sonvex/sonvex", "sonvexx://share/abc"},
  };
  for (const auto& args : ignored) shell.second_instance({"/", args});
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(ok_text(call("plugin:deep-link|get_current", json::object())), R"(["sonvex://p/first"])");

  shell.second_instance({"/", {"/opt/sonvex/sonvex", "SONVEX://share/abc"}});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "deep-link://new-url");
  EXPECT_EQ(events[0].second, json::array({"SONVEX://share/abc"}));
  EXPECT_EQ(ok_text(call("plugin:deep-link|get_current", json::object())), R"(["SONVEX://share/abc"])");

  auto none = plugins::deep_link({"sonvex"}, {"/opt/sonvex/sonvex", "--x", "sonvex://p/first"});
  PluginCommands other;
  none->initialise(shell, other);
  std::optional<app::Answer> got;
  auto r = std::make_shared<app::Responder>([&](app::Answer a) { got = std::move(a); });
  (*other.find("plugin:deep-link|get_current"))(app::Invocation{"plugin:deep-link|get_current", json::object(), {}, r});
  EXPECT_EQ(got->json_text, "null");
}

TEST_F(MorePluginsTest, TheChooserAnswersWhenTheUserHasChosen) {
  struct Case {
    json options;
    std::optional<std::vector<std::string>> chosen;
    std::string answer;
  };
  const Case cases[] = {
      {{{"directory", true}, {"multiple", false}, {"title", "Choose a folder to sync"}},
       std::vector<std::string>{"/home/u/Music"}, R"("/home/u/Music")"},
      {{{"directory", true}}, std::nullopt, "null"},
      {{{"multiple", true}}, std::vector<std::string>{"/a", "/b"}, R"(["/a","/b"])"},
  };
  for (const auto& c : cases) {
    std::optional<app::Answer> got;
    auto r = std::make_shared<app::Responder>([&](app::Answer a) { got = std::move(a); });
    (*commands.find("plugin:dialog|open"))(app::Invocation{"plugin:dialog|open", json{{"options", c.options}}, {}, r});
    EXPECT_FALSE(got) << "answered before the user chose";
    ASSERT_TRUE(shell.windows_.pending);
    shell.windows_.pending(c.chosen);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->json_text, c.answer);
  }
  const auto& [parent, spec] = shell.windows_.dialogs.front();
  EXPECT_EQ(parent, "main");
  EXPECT_TRUE(spec.directory);
  EXPECT_FALSE(spec.multiple);
  EXPECT_EQ(spec.title, "Choose a folder to sync");
  EXPECT_EQ(call("plugin:dialog|open", {{"options", {{"directory", "yes"}}}}).json_text,
            "invalid args `options` for command `open`: `directory` is not a boolean");
}

TEST_F(MorePluginsTest, RestartAndResources) {
  EXPECT_EQ(ok_text(call("plugin:process|restart", json::object())), "null");
  EXPECT_EQ(shell.restarts, 1);
  const auto rid = shell.resources_.add(std::make_shared<int>(7));
  EXPECT_EQ(*shell.resources_.get<int>(rid), 7);
  EXPECT_EQ(shell.resources_.get<std::string>(rid), nullptr);
  EXPECT_EQ(ok_text(call("plugin:resources|close", {{"rid", rid}})), "null");
  EXPECT_EQ(shell.resources_.get<int>(rid), nullptr);
}
