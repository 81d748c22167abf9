/*
 * Runs a job on a new pthread and waits for it, reporting how it went as an outcome. The Job lives
 * on the caller's stack and is shared with the thread; the join keeps it alive long enough and
 * makes panicked readable without a lock.
 */
#include "shell/core/startup_thread.hpp"

#include <pthread.h>

#include <cstring>

#include "platform/io_error.hpp"

namespace sonvex::shell {

namespace {

struct Job {
  const std::function<void()>* job;
  char name[16] = {};
  bool panicked = false;
};

void* body(void* data) {
  auto* j = static_cast<Job*>(data);
  // Named before the job runs, by the thread itself.
  pthread_setname_np(pthread_self(), j->name);
  try {
    (*j->job)();
  } catch (...) {
    // An exception leaving the thread's start function would end the process, so it becomes a
    // flag.
    j->panicked = true;
  }
  return nullptr;
}

}  // namespace

ThreadRun run_on_own_thread(std::size_t stack_size, const char* name, const std::function<void()>& job) {
  Job j{&job};
  // Copies at most 15 characters; the zeroed array supplies the closing null.
  std::strncpy(j.name, name, sizeof j.name - 1);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_size);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, body, &j);
  pthread_attr_destroy(&attr);
  // A stack size the system rejects also ends here, without a thread having been tried.
  if (rc != 0) return {ThreadRun::Outcome::NotCreated, platform::IoError::from_errno(rc).text()};
  pthread_join(thread, nullptr);
  return {j.panicked ? ThreadRun::Outcome::Panicked : ThreadRun::Outcome::Done, {}};
}

}  // namespace sonvex::shell
