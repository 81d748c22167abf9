#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/runtime.hpp"

using namespace sonvex;
using sonvex::app::AsyncRuntime;

namespace {

constexpr auto kGenerous = std::chrono::seconds(60);

// Opened by the test, never by time.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(m_mutex);
      m_open = true;
    }
    m_cv.notify_all();
  }
  void wait() {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [&] { return m_open; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_open = false;
};

// Opens a gate when the scope ends, also when an assertion leaves early, so
// that the runtime's shutdown does not wait for ever.
class OpenAtEnd {
 public:
  explicit OpenAtEnd(Gate& gate) : m_gate(gate) {}
  OpenAtEnd(const OpenAtEnd&) = delete;
  OpenAtEnd& operator=(const OpenAtEnd&) = delete;
  ~OpenAtEnd() { m_gate.open(); }

 private:
  Gate& m_gate;
};

// Counts up and lets the test wait for a count.
class Counter {
 public:
  void add() {
    {
      std::lock_guard lock(m_mutex);
      ++m_n;
    }
    m_cv.notify_all();
  }
  int value() {
    std::lock_guard lock(m_mutex);
    return m_n;
  }
  bool wait_for(int n) {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, kGenerous, [&] { return m_n >= n; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  int m_n = 0;
};

// Runs `fn` as a task; its value comes through the future. The promise
// lives with the task, so a value set at its very end is no race.
template <class F>
auto on_task(AsyncRuntime& rt, F fn) -> std::future<std::invoke_result_t<F>> {
  auto p = std::make_shared<std::promise<std::invoke_result_t<F>>>();
  auto f = p->get_future();
  rt.spawn([p, fn = std::move(fn)]() mutable { p->set_value(fn()); });
  return f;
}

template <class Pred>
bool eventually(Pred pred) {
  const auto end = std::chrono::steady_clock::now() + kGenerous;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

// Tasks waiting for jobs that wait on a stalled server, more of them than
// there are task places or than the blocking pool ever had threads, must not
// hold up a task whose job needs only a moment.
TEST(AsyncRuntime, WaitingTasksDoNotHoldUpOthers) {
  constexpr int kStalled = 40;
  Gate server;
  Counter in_job;
  AsyncRuntime rt;  // 8 task places
  const OpenAtEnd opener(server);
  std::vector<std::future<Result<int>>> stalled;
  for (int i = 0; i < kStalled; ++i) {
    stalled.push_back(on_task(rt, [&, i] {
      return rt.run_blocking([&, i]() -> Result<int> {
        in_job.add();
        server.wait();
        return i;
      });
    }));
  }
  // Every one of them got a job thread.
  ASSERT_TRUE(in_job.wait_for(kStalled)) << in_job.value();

  auto local = on_task(rt, [&] { return rt.run_blocking([]() -> Result<std::string> { return std::string("read"); }); });
  ASSERT_EQ(local.wait_for(kGenerous), std::future_status::ready);
  server.open();
  EXPECT_EQ(*local.get(), "read");
  for (int i = 0; i < kStalled; ++i) {
    auto r = stalled[i].get();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, i);
  }
}

// Tasks that run (and do not wait for a job) still take at most the task
// places: the third of three tasks on two places starts once one ended.
TEST(AsyncRuntime, RunningTasksKeepToTheirPlaces) {
  Gate release;
  Counter started, finished;
  AsyncRuntime rt(2);
  const OpenAtEnd opener(release);
  for (int i = 0; i < 2; ++i) {
    rt.spawn([&] {
      started.add();
      release.wait();
      finished.add();
    });
  }
  ASSERT_TRUE(started.wait_for(2));
  auto third_saw = on_task(rt, [&] { return finished.value(); });
  release.open();
  ASSERT_EQ(third_saw.wait_for(kGenerous), std::future_status::ready);
  EXPECT_GE(third_saw.get(), 1);
}

TEST(AsyncRuntime, JobsThatThrowAreAnsweredAsFailedTasks) {
  AsyncRuntime rt;
  struct Case {
    const char* name;
    std::function<Result<int>()> job;
    std::string message;
  };
  const Case cases[] = {
      {"exception", []() -> Result<int> { throw std::runtime_error("boom"); }, "task panicked with message \"boom\""},
      {"anything else", []() -> Result<int> { throw 7; }, "task panicked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // From a task, and from a thread that is none of the runtime's.
    auto r = on_task(rt, [&] { return rt.run_blocking(c.job); }).get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.message);
    auto direct = rt.run_blocking(c.job);
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error(), c.message);
  }
  // The threads that saw the failures still work.
  EXPECT_EQ(*on_task(rt, [&] { return rt.run_blocking([]() -> Result<int> { return 3; }); }).get(), 3);
}

TEST(AsyncRuntime, IdleThreadsEndAndComeBack) {
  Counter done;
  AsyncRuntime rt(8, std::chrono::milliseconds(20));
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    for (int i = 0; i < 4; ++i) {
      rt.spawn([&] {
        (void)rt.run_blocking([]() -> Status { return {}; });
        done.add();
      });
    }
    ASSERT_TRUE(done.wait_for(4 * round));
    EXPECT_TRUE(eventually([&] { return rt.task_thread_count() == 0 && rt.blocking_thread_count() == 0; }))
        << rt.task_thread_count() << " task threads, " << rt.blocking_thread_count() << " blocking threads";
  }
}

TEST(AsyncRuntime, ShutdownRunsWhatIsQueued) {
  Gate release;
  Counter started;
  std::atomic<int> ran{0};
  AsyncRuntime rt(1);
  const OpenAtEnd opener(release);
  rt.spawn([&] {
    started.add();
    release.wait();
    ++ran;
  });
  ASSERT_TRUE(started.wait_for(1));
  for (int i = 0; i < 3; ++i) {
    rt.spawn([&] { ran += rt.run_blocking([]() -> Result<int> { return 1; }).value(); });
  }
  release.open();
  rt.shutdown();
  EXPECT_EQ(ran.load(), 4);
  EXPECT_EQ(rt.task_thread_count(), 0u);
  EXPECT_EQ(rt.blocking_thread_count(), 0u);

  // Afterwards work runs on the caller rather than never.
  std::thread::id task_thread, job_thread;
  rt.spawn([&] { task_thread = std::this_thread::get_id(); });
  EXPECT_EQ(task_thread, std::this_thread::get_id());
  auto r = rt.run_blocking([&]() -> Status {
    job_thread = std::this_thread::get_id();
    return {};
  });
  EXPECT_TRUE(r);
  EXPECT_EQ(job_thread, std::this_thread::get_id());
}

// The application's last handle may go with a task; the runtime then ends
// from inside one of its own threads.
TEST(AsyncRuntime, EndsFromInsideItsOwnTask) {
  Gate release;
  auto gone = std::make_shared<std::promise<void>>();
  auto f = gone->get_future();
  auto rt = std::shared_ptr<AsyncRuntime>(new AsyncRuntime(), [gone](AsyncRuntime* p) {
    delete p;
    gone->set_value();
  });
  AsyncRuntime* raw = rt.get();
  raw->spawn([&release, keep = rt] {
    release.wait();
    (void)keep->run_blocking([]() -> Status { return {}; });
  });
  rt.reset();
  release.open();
  EXPECT_EQ(f.wait_for(kGenerous), std::future_status::ready);
}
