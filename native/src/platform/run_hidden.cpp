/*
 * Spawns a program with both output streams on pipes and returns its trimmed standard output. One
 * deadline, taken on entry, covers the spawn, the reading and the wait for the exit. Reading goes
 * on until both pipes end, then the child is polled until it can be reaped. A failure in either
 * stage sets `failed`, and both then share one exit that kills the process group and reaps the
 * child.
 */
#include "platform/run_hidden.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <thread>
#include <vector>

#include "common/utf8.hpp"
#include "platform/unique_fd.hpp"

extern char** environ;

namespace sonvex::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Both ends close on exec, so a child that another thread spawns at the same
// moment never holds them; the spawned program gets its copies through dup2.
bool make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return true;
}

int millis_until(Clock::time_point deadline) {
  // Rounds up so that 0 means the deadline has passed: 0.3 ms left gives 1, where rounding down
  // would give 0 and end the wait early. The cap is there because poll takes an int.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// Kills the program's whole group and reaps the program.
void kill_and_reap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::optional<std::string> run_hidden(std::string_view program, std::span<const std::string> args,
                                      std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;

  UniqueFd out_read, out_write, err_read, err_write;
  if (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write)) return std::nullopt;

  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
  posix_spawnattr_t attr;
  if (::posix_spawnattr_init(&attr) != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return std::nullopt;
  }
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, out_write.get(), STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, err_write.get(), STDERR_FILENO);
  // Its own process group (to kill everything it started), no signals
  // blocked, and SIGPIPE back to its default even where this process ignores it.
  sigset_t none, pipe_only;
  sigemptyset(&none);
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  ::posix_spawnattr_setpgroup(&attr, 0);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setsigdefault(&attr, &pipe_only);

  // posix_spawnp wants writable, NUL-terminated strings, which a string_view does not promise,
  // hence the copies. `argv` points into them, so neither may change before the spawn.
  std::string name(program);
  std::vector<std::string> owned(args.begin(), args.end());
  std::vector<char*> argv;
  argv.push_back(name.data());
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, name.c_str(), &actions, &attr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  if (spawned != 0) return std::nullopt;
  // The parent must drop its write ends, or the pipes would never report their end and the loop
  // below would run to the deadline.
  out_write.reset();
  err_write.reset();

  std::string output;
  bool failed = false;
  bool out_open = true;
  bool err_open = true;
  char buffer[65536];
  while ((out_open || err_open) && !failed) {
    const int wait_ms = millis_until(deadline);
    if (wait_ms == 0) {
      failed = true;
      break;
    }
    // poll skips an entry whose descriptor is -1, so a stream that has ended no longer wakes the
    // loop while the other is still open.
    pollfd fds[2] = {{out_open ? out_read.get() : -1, POLLIN, 0}, {err_open ? err_read.get() : -1, POLLIN, 0}};
    const int ready = ::poll(fds, 2, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      failed = true;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        failed = true;
      } else if (n == 0) {
        (i == 0 ? out_open : err_open) = false;
      } else if (i == 0 && output.size() < kRunHiddenMaxOutput) {
        // Only the part that still fits is kept: with 1,048,000 bytes stored, a read of 65,536
        // adds 576. Later reads are still made but dropped, because a full pipe would block the
        // program.
        output.append(buffer, std::min(static_cast<std::size_t>(n), kRunHiddenMaxOutput - output.size()));
      }
    }
  }
  out_read.reset();
  err_read.reset();

  // Both pipes ended; the program usually has too, or does so at once.
  while (!failed) {
    int status = 0;
    // WNOHANG keeps the deadline in force for a program that closes its outputs but runs on; a
    // blocking wait could not be cut short. A result of 0 means it is still running.
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno == ECHILD) return std::nullopt;  // reaped elsewhere: nothing left to kill
    if (r < 0 && errno != EINTR) {
      failed = true;
      break;
    }
    if (Clock::now() >= deadline) {
      failed = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (failed) {
    kill_and_reap(pid);
    return std::nullopt;
  }

  // Converted once over the whole output, so a character split between two reads stays intact.
  // `trimmed` points into `text`, hence the copy on return.
  const std::string text = utf8_lossy(output);
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace sonvex::platform
