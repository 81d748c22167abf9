#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "fs_test_util.hpp"
#include "platform/run_hidden.hpp"

using namespace sonvex;
using platform::run_hidden;

namespace {

std::optional<std::string> sh(const std::string& script,
                              std::chrono::milliseconds limit = std::chrono::seconds(120)) {
  const std::string args[] = {"-c", script};
  return run_hidden("sh", args, limit);
}

// True once the process is gone or a zombie (dead, not yet reaped by its new parent).
bool dead(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  if (text.empty()) return true;
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

}  // namespace

// Limits here are generous: only the time-limit case relies on one passing.
TEST(RunHidden, OutputIsTrimmedTextOrNone) {
  const std::optional<std::string> none;
  const std::pair<std::string, std::optional<std::string>> rows[] = {
      {"printf '\\n\\n  Microsoft Windows [Version 10]  \\r\\n\\n'", "Microsoft Windows [Version 10]"},
      {"printf ' \\n\\t \\r\\n'", none},                // only white space
      {"true", none},                                   // nothing at all
      {"echo out; echo err >&2; exit 3", "out"},        // stderr dropped, exit status ignored
      {"echo only-err >&2", none},
      {"printf 'a\\377b\\300\\257'", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD"},  // invalid UTF-8 replaced
      {"printf '\\342\\200\\203x\\343\\200\\200'", "x"},  // U+2003 and U+3000 are white space too
      {"kill -9 $$", none},                             // killed without a word
  };
  for (const auto& [script, expected] : rows) EXPECT_EQ(sh(script), expected) << script;
}

TEST(RunHidden, ArgumentsArePassedOneByOneWithoutAShell) {
  const std::string args[] = {"[%s][%s][%s]", "a b", "$HOME;*", ""};
  EXPECT_EQ(run_hidden("printf", args), "[a b][$HOME;*][]");
}

TEST(RunHidden, AMissingProgramGivesNone) {
  EXPECT_EQ(run_hidden("sonvex-no-such-program", {}), std::nullopt);
  EXPECT_EQ(run_hidden("/nonexistent/dir/prog", {}), std::nullopt);
}

// Standard error is drained while standard output is read: a program that
// fills the stderr pipe first would otherwise never get to its output.
TEST(RunHidden, BothPipesAreReadTogether) {
  EXPECT_EQ(sh("head -c 1000000 /dev/zero >&2; echo fine; head -c 1000000 /dev/zero >&2"), "fine");
  auto big = sh("head -c 300000 /dev/zero | tr '\\0' a");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->size(), 300000u);
  EXPECT_EQ(big->find_first_not_of('a'), std::string::npos);
}

TEST(RunHidden, OutputBeyondTheCapIsDropped) {
  auto big = sh("head -c 3000000 /dev/zero | tr '\\0' b");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->size(), platform::kRunHiddenMaxOutput);
}

// Standard input is at its end from the start, even when this process's own
// standard input is a pipe that never ends.
TEST(RunHidden, StandardInputIsEmpty) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int saved = ::dup(STDIN_FILENO);
  ASSERT_GE(saved, 0);
  ::dup2(fds[0], STDIN_FILENO);
  auto got = sh("if read line; then echo got-input; else echo at-end; fi");
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_EQ(got, "at-end");
}

// A program that outlives the limit gives none, and it and what it started
// are killed.
TEST(RunHidden, TheTimeLimitKillsTheWholeGroup) {
  test::TempDir dir;
  const auto pid_file = dir / "child.pid";
  auto got = sh("sleep 600 & echo $! > '" + pid_file.string() + "'; echo started; wait",
                std::chrono::milliseconds(3000));
  EXPECT_EQ(got, std::nullopt);
  const std::string pid_text = test::read_text(pid_file);
  ASSERT_FALSE(pid_text.empty()) << "the script did not start within the limit";
  const pid_t child = static_cast<pid_t>(std::stol(pid_text));
  // The kill is sent before run_hidden returns; its delivery is awaited here.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!dead(child) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(dead(child));
}
