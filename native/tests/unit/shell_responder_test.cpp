/*
 * Checks that a responder delivers one answer, on the main thread, whichever thread settles it.
 * TestLoop takes posted jobs under a mutex, and the test thread drains them when it chooses, so a
 * test can look at the state before and after the hop. Delivered records each answer with the
 * thread it arrived on; it has no lock because delivery is expected on the test thread alone.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "app/dispatcher.hpp"
#include "shell/core/responder.hpp"

using namespace sonvex;
using namespace sonvex::shell;
using sonvex::app::json;

namespace {

// A main loop run by the test's own thread.
class TestLoop final : public MainLoop {
 public:
  void post(std::function<void()> job) override {
    std::lock_guard lock(m_mutex);
    m_jobs.push_back(std::move(job));
    m_cv.notify_all();
  }
  // The main thread is whichever one constructed the loop, so a test must build it on the thread
  // that later calls run_pending().
  bool on_main_thread() const override { return std::this_thread::get_id() == m_main; }

  std::size_t pending() {
    std::lock_guard lock(m_mutex);
    return m_jobs.size();
  }
  // Waits until at least one job is there (generous: a loaded machine).
  bool wait_for_job() {
    std::unique_lock lock(m_mutex);
    // The predicate is checked before sleeping, so a job posted earlier isn't missed. After the
    // timeout this returns false, and the test fails instead of hanging.
    return m_cv.wait_for(lock, std::chrono::seconds(120), [&] { return !m_jobs.empty(); });
  }
  void run_pending() {
    // The queue is swapped out under the lock and run without it, so a job may call post() without
    // deadlocking. What it posts waits for the next run.
    std::deque<std::function<void()>> jobs;
    {
      std::lock_guard lock(m_mutex);
      jobs.swap(m_jobs);
    }
    for (auto& j : jobs) j();
  }

 private:
  std::thread::id m_main = std::this_thread::get_id();
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<std::function<void()>> m_jobs;
};

// Both vectors grow together, so the same index in each belongs to one delivery.
struct Delivered {
  std::vector<app::Answer> answers;
  std::vector<std::thread::id> threads;
};

// The callback holds a reference to out, which must therefore outlive every job still queued in
// the loop.
std::shared_ptr<app::Responder> responder(const std::shared_ptr<TestLoop>& loop, Delivered& out) {
  return main_thread_responder(loop, [&out](app::Answer a) {
    out.answers.push_back(std::move(a));
    out.threads.push_back(std::this_thread::get_id());
  });
}

}  // namespace

TEST(MainThreadResponder, OnTheMainThreadItAnswersAtOnceAndOnce) {
  auto loop = std::make_shared<TestLoop>();
  Delivered out;
  auto r = responder(loop, out);
  EXPECT_TRUE(r->settle(app::Answer::ok_json(json(1))));
  // The losing settle reports false and its answer is dropped, which the size check below
  // confirms.
  EXPECT_FALSE(r->settle(app::Answer::error("late")));
  EXPECT_EQ(loop->pending(), 0u);
  ASSERT_EQ(out.answers.size(), 1u);
  EXPECT_EQ(out.answers[0].json_text, "1");
}

TEST(MainThreadResponder, RacingSettlesFromPoolThreadsDeliverOneAnswerOnTheMainThread) {
  auto loop = std::make_shared<TestLoop>();
  Delivered out;
  auto r = responder(loop, out);
  std::atomic<int> won{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      if (r->settle(app::Answer::ok_json(json(i)))) ++won;
    });
  }
  // Joining first makes the counts below final: no settle can still be running or posting.
  for (auto& t : threads) t.join();
  EXPECT_EQ(won.load(), 1);
  // Nothing reaches the page until the main thread runs the hop.
  EXPECT_TRUE(out.answers.empty());
  EXPECT_EQ(loop->pending(), 1u);
  loop->run_pending();
  ASSERT_EQ(out.answers.size(), 1u);
  EXPECT_EQ(out.threads[0], std::this_thread::get_id());
}

TEST(MainThreadResponder, TaskCommandsAnswerOnTheMainThreadAfterTheDispatcherReturned) {
  app::CommandTable table;
  table.add("slow", app::Runs::Task, [](app::Call& c) -> app::CommandResult {
    SONVEX_TRY(args, c.arg<std::string>("args"));
    return app::Reply(json("done " + args));
  });
  table.add("slow_decoding", app::Runs::Task, [](app::Call& c) -> app::CommandResult {
    SONVEX_TRY(args, c.arg<std::string>("args"));
    return app::Reply(json(args));
  });
  auto ctx = std::make_shared<app::AppContext>();
  app::Dispatcher dispatcher(app::AppHandle(ctx), table);
  auto loop = std::make_shared<TestLoop>();

  struct Case {
    const char* name;
    json payload;
    app::Answer::Kind kind;
    // A Json answer carries serialized text, so the string keeps its quotes; an Error carries the
    // bare message.
    std::string text;
  } cases[] = {
      {"slow", json{{"args", "x"}}, app::Answer::Kind::Json, "\"done x\""},
      // A decoding failure of a task is answered by the task.
      {"slow_decoding", json::object(), app::Answer::Kind::Error,
       "invalid args `args` for command `slow_decoding`: command slow_decoding missing required key args"},
  };
  for (const auto& c : cases) {
    // Fresh for each case, while the loop is shared, so the posted job has to run before this goes
    // out of scope.
    Delivered out;
    app::Invocation inv{c.name, c.payload, {}, responder(loop, out)};
    ASSERT_TRUE(dispatcher.invoke(std::move(inv)));
    ASSERT_TRUE(loop->wait_for_job()) << c.name;
    loop->run_pending();
    ASSERT_EQ(out.answers.size(), 1u) << c.name;
    EXPECT_EQ(out.answers[0].kind, c.kind) << c.name;
    EXPECT_EQ(out.answers[0].json_text, c.text) << c.name;
    EXPECT_EQ(out.threads[0], std::this_thread::get_id());
  }
  ctx->runtime.shutdown();
}
