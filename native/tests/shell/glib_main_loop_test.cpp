/*
 * Checks that jobs posted from several threads at once run on the loop's own thread, and that the
 * jobs of each posting thread keep their order.
 */
#include <gtest/gtest.h>
#include <glib.h>

#include <atomic>
#include <thread>
#include <vector>

#include "shell/gtk/glib_main_loop.hpp"

using sonvex::shell::gtk::GlibMainLoop;

TEST(GlibMainLoop, JobsFromOtherThreadsRunOnTheLoopThreadInPostingOrder) {
  GlibMainLoop loop;
  constexpr int kThreads = 4;
  constexpr int kJobs = 500;
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> done{0};
  std::atomic<bool> off_main{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      if (loop.on_main_thread()) off_main = true;
      for (int i = 0; i < kJobs; ++i) {
        loop.post([&, t, i] {
          if (!loop.on_main_thread()) off_main = true;
          // Needs no lock, because the jobs are expected to run one after another on the loop
          // thread.
          seen[t].push_back(i);
          ++done;
        });
      }
    });
  }
  // The loop is not turned until all posting is over, so 4 × 500 = 2000 jobs are waiting by then.
  for (auto& th : threads) th.join();
  const gint64 deadline = g_get_monotonic_time() + 120 * G_USEC_PER_SEC;
  while (done < kThreads * kJobs && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
  ASSERT_EQ(done.load(), kThreads * kJobs);
  EXPECT_FALSE(off_main.load());
  for (int t = 0; t < kThreads; ++t) {
    std::vector<int> want(kJobs);
    for (int i = 0; i < kJobs; ++i) want[i] = i;
    EXPECT_EQ(seen[t], want) << "thread " << t;
  }
}
