#pragma once
// The async runtime: the asynchronous commands run as tasks, and their
// blocking file and network work as jobs on a pool of its own.
//
// Both pools are elastic: a thread starts when work is waiting and no thread
// is free for it, and a thread that has had nothing to do for `keep_alive`
// ends. At most `task_threads` tasks run at once, but a task that waits in
// run_blocking for its job does not count while it waits, so the tasks
// queued behind it get threads. Jobs have no such limit: each belongs to a
// task that waits for it, and a job that only reads a local file must never
// queue behind jobs that wait on a stalled server.

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>

#include "common/result.hpp"

namespace sonvex::app {
namespace detail {

// Threads started on demand, retired when idle. At most `limit` of them run
// work at once; one that waits inside its work (leave_limit .. rejoin_limit)
// does not count meanwhile.
class ElasticPool {
 public:
  ElasticPool(std::size_t limit, std::chrono::milliseconds keep_alive);
  ElasticPool(const ElasticPool&) = delete;
  ElasticPool& operator=(const ElasticPool&) = delete;
  ~ElasticPool();

  // Queues `work` and sees that a thread takes it. False when no thread
  // ever could (the pool has stopped, or it has no thread and cannot start
  // one): `work` is left with the caller. With `at_once`, also false when
  // no thread is free for it now and none can be started.
  bool try_post(std::function<void()>& work, bool at_once);

  // Around a wait of the work running on the calling thread: while it
  // waits, it leaves its place to queued work. leave_limit is false (and
  // rejoin_limit must not follow) on a thread that is not this pool's.
  bool leave_limit();
  void rejoin_limit();

  // Runs what is queued, then ends every thread. Later work is refused.
  void stop();

  std::size_t thread_count() const;

 private:
  struct Shared;
  static void worker(std::shared_ptr<Shared> s);
  // Under the lock: wakes an idle thread or starts one while work waits and
  // there is room for it; false when a thread was needed and none started.
  static bool wake_or_start(const std::shared_ptr<Shared>& s);

  std::shared_ptr<Shared> m_shared;
};

}  // namespace detail

class AsyncRuntime {
 public:
  explicit AsyncRuntime(std::size_t task_threads = 8,
                        std::chrono::milliseconds keep_alive = std::chrono::seconds(10))
      : m_tasks(task_threads, keep_alive), m_blocking(kNoLimit, keep_alive) {}
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;
  ~AsyncRuntime() { shutdown(); }

  // Runs `task` on a task thread. Work that no thread can take (after
  // shutdown, or when no thread can be started) runs on the caller instead:
  // late rather than never answered.
  void spawn(std::function<void()> task) {
    if (!m_tasks.try_post(task, /*at_once=*/false)) task();
  }

  // Runs one job on the blocking pool and waits for its result. A job that
  // ends abnormally (throws) yields the description of the failed task.
  template <class F>
  auto run_blocking(F job) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(job));
    auto result = task->get_future();
    std::function<void()> work = [task] { (*task)(); };
    {
      const WaitingTask waiting(m_tasks);
      if (m_blocking.try_post(work, /*at_once=*/true)) {
        result.wait();
      } else {
        work();  // no thread is free for it: the caller, which would only wait, runs it
      }
    }
    try {
      return result.get();
    } catch (const std::exception& e) {
      return R(fail(std::string("task panicked with message \"") + e.what() + "\""));
    } catch (...) {
      return R(fail("task panicked"));
    }
  }

  // Waits for queued work and stops the threads.
  void shutdown() {
    m_tasks.stop();
    m_blocking.stop();
  }

  // Threads each pool holds at the moment.
  std::size_t task_thread_count() const { return m_tasks.thread_count(); }
  std::size_t blocking_thread_count() const { return m_blocking.thread_count(); }

 private:
  static constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);

  // A task that waits for its job leaves its place to queued tasks.
  class WaitingTask {
   public:
    explicit WaitingTask(detail::ElasticPool& tasks) : m_tasks(tasks), m_left(tasks.leave_limit()) {}
    WaitingTask(const WaitingTask&) = delete;
    WaitingTask& operator=(const WaitingTask&) = delete;
    ~WaitingTask() {
      if (m_left) m_tasks.rejoin_limit();
    }

   private:
    detail::ElasticPool& m_tasks;
    bool m_left;
  };

  detail::ElasticPool m_tasks;
  detail::ElasticPool m_blocking;
};

}  // namespace sonvex::app
