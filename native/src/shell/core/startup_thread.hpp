#pragma once
// A thread that exists for one job: started with a stack of its own size,
// joined at once. Start-up builds the application context on one.

#include <cstddef>
#include <functional>
#include <string>

namespace sonvex::shell {

struct ThreadRun {
  enum class Outcome { Done, NotCreated, Panicked };
  Outcome outcome;
  std::string error;  // NotCreated: the system's error text
};

// `name` is cut to the 15 characters Linux keeps.
ThreadRun run_on_own_thread(std::size_t stack_size, const char* name, const std::function<void()>& job);

}  // namespace sonvex::shell
