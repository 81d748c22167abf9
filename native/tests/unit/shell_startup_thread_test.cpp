/*
 * Checks that a job runs on a new thread with the requested stack and name, and that failures come
 * back as an outcome. The jobs write to locals of the test without a lock, which is sound only
 * because the call joins the thread before returning.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>
#include <thread>

#include "shell/core/startup_thread.hpp"

using namespace sonvex::shell;

TEST(StartupThread, RunsTheJobOnAThreadWithTheAskedStackAndJoinsIt) {
  std::size_t stack = 0;
  std::thread::id ran_on;
  // Linux limits thread names to 15 characters plus the terminator, so the longer name passed
  // below is expected cut to "sonvex-context-".
  char name[16] = {};
  const auto r = run_on_own_thread(8 * 1024 * 1024, "sonvex-context-thread", [&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    pthread_getname_np(pthread_self(), name, sizeof name);
    ran_on = std::this_thread::get_id();
  });
  EXPECT_EQ(r.outcome, ThreadRun::Outcome::Done);
  EXPECT_EQ(stack, 8u * 1024 * 1024);
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_STREQ(name, "sonvex-context-");
}

TEST(StartupThread, ReportsAThreadThatCannotBeMadeAndAJobThatThrows) {
  bool ran = false;
  // A stack of 2^62 bytes can't be mapped, so thread creation fails and the job must not run at
  // all.
  const auto too_big = run_on_own_thread(std::size_t(1) << 62, "x", [&] { ran = true; });
  EXPECT_EQ(too_big.outcome, ThreadRun::Outcome::NotCreated);
  EXPECT_FALSE(ran);
  EXPECT_NE(too_big.error.find("(os error "), std::string::npos) << too_big.error;

  // An exception leaving a thread's function would end the process, so it has to be caught on that
  // thread and reported.
  const auto thrown = run_on_own_thread(1 << 20, "x", [] { throw std::runtime_error("broken configuration"); });
  EXPECT_EQ(thrown.outcome, ThreadRun::Outcome::Panicked);
}
