/*
 * Ends the process at once, with or without a message.
 */
#include "shell/core/fatal.hpp"

#include <unistd.h>

#include <cstdio>

namespace sonvex::shell {

void exit_process(int code) {
  // _exit does not flush stdio, so buffered output would be lost without this.
  std::fflush(nullptr);
  ::_exit(code);
}

void fatal(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  exit_process(kFailureExitCode);
}

}  // namespace sonvex::shell
