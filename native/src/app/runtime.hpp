#pragma once
// The async runtime: a pool that runs the asynchronous commands as tasks and
// a larger pool for their blocking file and network work.

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <exception>
#include <functional>
#include <future>
#include <string>
#include <type_traits>

#include "common/result.hpp"

namespace sonvex::app {

class AsyncRuntime {
 public:
  AsyncRuntime(std::size_t task_threads = 8, std::size_t blocking_threads = 32)
      : m_tasks(task_threads), m_blocking(blocking_threads) {}
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;
  ~AsyncRuntime() { shutdown(); }

  void spawn(std::function<void()> task) { boost::asio::post(m_tasks, std::move(task)); }

  // Runs one job on the blocking pool and waits for its result. A job that
  // ends abnormally (throws) yields the description of the failed task.
  template <class F>
  auto run_blocking(F job) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    std::packaged_task<R()> task(std::move(job));
    auto fut = task.get_future();
    boost::asio::post(m_blocking, [t = std::make_shared<std::packaged_task<R()>>(std::move(task))] { (*t)(); });
    try {
      return fut.get();
    } catch (const std::exception& e) {
      return R(fail(std::string("task panicked with message \"") + e.what() + "\""));
    } catch (...) {
      return R(fail("task panicked"));
    }
  }

  // Waits for queued work and stops the threads.
  void shutdown() {
    m_tasks.join();
    m_blocking.join();
  }

 private:
  boost::asio::thread_pool m_tasks;
  boost::asio::thread_pool m_blocking;
};

}  // namespace sonvex::app
