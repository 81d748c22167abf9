#pragma once
// The thread that runs the window and the page's calls. Work from other
// threads (answers of tasks, events) hops onto it through post(); jobs run
// in the order they were posted.

#include <functional>
#include <memory>

namespace sonvex::shell {

class MainLoop {
 public:
  virtual ~MainLoop() = default;
  virtual void post(std::function<void()> job) = 0;
  virtual bool on_main_thread() const = 0;
};

}  // namespace sonvex::shell
