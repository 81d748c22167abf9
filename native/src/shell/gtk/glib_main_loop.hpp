#pragma once
// MainLoop over GLib's default main context, which GTK runs.

#include <thread>

#include "shell/core/main_loop.hpp"

namespace sonvex::shell::gtk {

class GlibMainLoop final : public MainLoop {
 public:
  // Made on the thread that runs the loop.
  GlibMainLoop() : m_main(std::this_thread::get_id()) {}
  void post(std::function<void()> job) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == m_main; }

 private:
  std::thread::id m_main;
};

}  // namespace sonvex::shell::gtk
