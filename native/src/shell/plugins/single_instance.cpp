/*
 * Makes a later start hand its launch to the instance already running, and lets the first one
 * receive such launches. All of this happens in initialise: find the meeting directory, claim it,
 * then either exit or keep the claim and listen.
 */
#include <cstdio>

#include "shell/core/fatal.hpp"
#include "shell/plugins/plugins.hpp"

namespace sonvex::shell::plugins {

namespace {

// How long a later start waits for the running one to take its launch.
constexpr auto kForwardWait = std::chrono::seconds(10);

class SingleInstancePlugin final : public Plugin {
 public:
  SingleInstancePlugin(std::string identifier, platform::Launch own, SecondInstanceCallback callback)
      : m_identifier(std::move(identifier)), m_own(std::move(own)), m_callback(std::move(callback)) {}

  std::string_view name() const override { return "single-instance"; }

  void initialise(ShellServices& shell, PluginCommands&) override {
    auto dir = platform::instance_directory(m_identifier);
    if (!dir) {
      // Without a private directory there is no safe place to meet: this
      // start runs on its own.
      std::fprintf(stderr, "single instance: %s\n", dir.error().c_str());
      return;
    }
    auto claim = platform::claim_instance(*dir, m_own, kForwardWait);
    if (!claim) fatal("single instance: " + claim.error());
    // The other instance has taken the launch, so this process ends before `primary` is used.
    if (claim->forwarded) exit_process(0);
    m_primary = std::move(claim->primary);
    ShellServices* s = &shell;
    auto started = m_primary->listen([s, cb = m_callback](platform::Launch launch) {
      // Moves the work onto the shell's loop. The plugins hear of the launch first, then the
      // program's callback, which may be empty.
      s->loop().post([s, cb, launch = std::move(launch)] {
        s->second_instance(launch);
        if (cb) cb(*s, launch);
      });
    });
    if (!started) std::fprintf(stderr, "single instance: %s\n", started.error().c_str());
  }

 private:
  std::string m_identifier;
  platform::Launch m_own;
  SecondInstanceCallback m_callback;
  // Kept as a member so that listening lasts beyond initialise; null when no directory was found.
  std::unique_ptr<platform::PrimaryInstance> m_primary;
};

}  // namespace

std::unique_ptr<Plugin> single_instance(std::string identifier, platform::Launch own, SecondInstanceCallback callback) {
  return std::make_unique<SingleInstancePlugin>(std::move(identifier), std::move(own), std::move(callback));
}

}  // namespace sonvex::shell::plugins
