#pragma once
// Ending the process on a start-up failure: the text on the standard error
// stream, exit code 101. Nothing is unwound and no destructor runs, so
// threads that are still about (the runtime's pools, detached server
// threads) are never raced by static destruction.

#include <string_view>

namespace sonvex::shell {

inline constexpr int kFailureExitCode = 101;

[[noreturn]] void fatal(std::string_view text);

// The normal end once the event loop has stopped: output flushed, then the
// process exits with `code` the same way.
[[noreturn]] void exit_process(int code);

}  // namespace sonvex::shell
