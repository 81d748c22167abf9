/*
 * Remembers the link the program was last opened with, first from its own arguments and then from
 * later launches. The page can ask for it with "get_current" or learn of a new one by event. A
 * launch without a link changes nothing and sends no event.
 */
#include <mutex>

#include "shell/core/deep_link.hpp"
#include "shell/plugins/plugins.hpp"

namespace sonvex::shell::plugins {

namespace {

class DeepLinkPlugin final : public Plugin {
 public:
  DeepLinkPlugin(std::vector<std::string> schemes, std::vector<std::string> own_args)
      : m_schemes(std::move(schemes)), m_own_args(std::move(own_args)) {}

  std::string_view name() const override { return "deep-link"; }

  void initialise(ShellServices& shell, PluginCommands& commands) override {
    // The program's own launch, by the same rule as a forwarded one.
    if (auto link = link_of(m_own_args)) m_current = std::vector<std::string>{*link};
    // The handler captures `this`, so the plugin must outlive the registered command. It answers
    // null until a link is known.
    commands.add(name(), "get_current", run_at_once(shell.app(), [this](app::Call&) -> app::CommandResult {
                   std::lock_guard lock(m_mutex);
                   if (!m_current) return app::Reply::null();
                   return app::Reply(app::json(*m_current));
                 }));
  }

  void on_second_instance(ShellServices& shell, const platform::Launch& launch) override {
    auto link = link_of(launch.args);
    if (!link) return;
    std::lock_guard lock(m_mutex);
    // Kept as a list of one, so the command and the event both give the page an array, such as
    // ["foo:bar"].
    m_current = std::vector<std::string>{*link};
    shell.app().emit("deep-link://new-url", app::json(*m_current));
  }

 private:
  std::optional<std::string> link_of(const std::vector<std::string>& args) const {
    // These views point into m_schemes and serve only for this call.
    std::vector<std::string_view> schemes(m_schemes.begin(), m_schemes.end());
    return launch_link(args, schemes);
  }

  std::vector<std::string> m_schemes;
  std::vector<std::string> m_own_args;
  std::mutex m_mutex;
  std::optional<std::vector<std::string>> m_current;
};

}  // namespace

std::unique_ptr<Plugin> deep_link(std::vector<std::string> schemes, std::vector<std::string> own_args) {
  return std::make_unique<DeepLinkPlugin>(std::move(schemes), std::move(own_args));
}

}  // namespace sonvex::shell::plugins
