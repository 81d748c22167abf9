#pragma once
// Detached threads that nobody joins, with the platform's default stack size.
// Starting one can fail (the process or the system is out of threads or
// memory); the failure is a value, never an exception.

#include <functional>
#include <string_view>

#include "common/result.hpp"

namespace sonvex::platform {

// Starts `body` on a new detached thread, named `name` when it is not empty
// (at most 15 bytes are kept). Fails with the system's error text, e.g.
// "Resource temporarily unavailable (os error 11)"; `body` has not run then.
Status start_detached_thread(std::function<void()> body, std::string_view name = {});

// Bounds the C library's allocator to two arenas for the whole process.
// Without a bound every thread that allocates while the others hold their
// arena's lock gets an arena of its own, and a server that starts a thread
// per connection leaves a trail of half-empty arenas behind: the resident
// memory grows with every burst of connections and never comes back. Call
// once at start-up, before the threads; later calls change nothing.
void bound_allocator_arenas();

}  // namespace sonvex::platform
