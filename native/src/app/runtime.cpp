#include "app/runtime.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace sonvex::app::detail {
namespace {

// The pool whose thread this is, if any, and whether the work running on it
// has left its place (a wait inside a wait leaves it only once).
thread_local const void* t_pool = nullptr;
thread_local bool t_left = false;

}  // namespace

// Shared by the pool and its threads, so that a thread outlives the pool
// safely when the pool is destroyed from inside one of its own jobs.
struct ElasticPool::Shared {
  Shared(std::size_t l, std::chrono::milliseconds k) : limit(l), keep_alive(k) {}

  const std::size_t limit;
  const std::chrono::milliseconds keep_alive;

  mutable std::mutex mutex;
  std::condition_variable wake;   // work came, or the pool stops
  std::condition_variable ended;  // a thread left
  std::deque<std::function<void()>> queue;
  std::size_t running = 0;  // threads running work that counts against the limit
  std::size_t idle = 0;     // threads waiting for work
  bool stopping = false;
  std::unordered_map<std::thread::id, std::thread> live;
  std::vector<std::thread> finished;  // left their loop; joined by whoever comes next
};

ElasticPool::ElasticPool(std::size_t limit, std::chrono::milliseconds keep_alive)
    : m_shared(std::make_shared<Shared>(limit, keep_alive)) {}

ElasticPool::~ElasticPool() { stop(); }

bool ElasticPool::wake_or_start(const std::shared_ptr<Shared>& s) {
  if (s->queue.empty() || s->running >= s->limit) return true;
  if (s->idle > 0) {
    s->wake.notify_one();
    return true;
  }
  try {
    std::thread t(worker, s);
    const auto id = t.get_id();
    s->live.emplace(id, std::move(t));  // before the thread can look for itself: it needs the lock first
    return true;
  } catch (const std::system_error&) {
    return false;  // out of threads or memory
  }
}

bool ElasticPool::try_post(std::function<void()>& work, bool at_once) {
  const auto& s = m_shared;
  std::vector<std::thread> reaped;
  {
    std::lock_guard lock(s->mutex);
    if (s->stopping) return false;
    if (at_once && s->running >= s->limit) return false;
    reaped.swap(s->finished);
    s->queue.push_back(std::move(work));
    if (!wake_or_start(s) && (at_once || s->live.empty())) {
      work = std::move(s->queue.back());
      s->queue.pop_back();
      return false;
    }
  }
  for (auto& t : reaped) t.join();
  return true;
}

bool ElasticPool::leave_limit() {
  const auto& s = m_shared;
  if (t_pool != s.get() || t_left) return false;
  std::lock_guard lock(s->mutex);
  t_left = true;
  --s->running;
  (void)wake_or_start(s);  // a queued task with no thread now waits for the next free one
  return true;
}

void ElasticPool::rejoin_limit() {
  const auto& s = m_shared;
  std::lock_guard lock(s->mutex);
  t_left = false;
  // Over the limit for a moment, maybe: the thread takes no new work until
  // the count is below it again.
  ++s->running;
}

void ElasticPool::worker(std::shared_ptr<Shared> s) {
  t_pool = s.get();
  std::unique_lock lock(s->mutex);
  for (;;) {
    if (!s->queue.empty() && s->running < s->limit) {
      std::function<void()> work = std::move(s->queue.front());
      s->queue.pop_front();
      ++s->running;
      // A second post may have woken this same thread; pass the rest on.
      (void)wake_or_start(s);
      if (s->stopping && s->queue.empty()) s->wake.notify_all();  // the idle may leave now
      lock.unlock();
      work();
      work = nullptr;  // what the work holds goes before it counts as done
      lock.lock();
      --s->running;
      continue;
    }
    if (s->stopping && s->queue.empty()) break;
    ++s->idle;
    const bool woken = s->wake.wait_for(lock, s->keep_alive, [&] {
      return (s->stopping && s->queue.empty()) || (!s->queue.empty() && s->running < s->limit);
    });
    --s->idle;
    if (!woken) break;  // nothing to do for keep_alive
  }
  if (auto it = s->live.find(std::this_thread::get_id()); it != s->live.end()) {
    s->finished.push_back(std::move(it->second));
    s->live.erase(it);
  }
  s->ended.notify_all();
}

void ElasticPool::stop() {
  const auto& s = m_shared;
  std::vector<std::thread> threads;
  {
    std::unique_lock lock(s->mutex);
    s->stopping = true;
    s->wake.notify_all();
    // Stopped from inside one of its own jobs, the pool cannot wait for
    // that thread; it leaves on its own once the job returns.
    const auto self = std::this_thread::get_id();
    s->ended.wait(lock, [&] { return s->live.empty() || (s->live.size() == 1 && s->live.count(self) == 1); });
    threads.swap(s->finished);
    if (!s->live.empty()) {
      threads.push_back(std::move(s->live.begin()->second));
      s->live.clear();
    }
  }
  for (auto& t : threads) {
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
}

std::size_t ElasticPool::thread_count() const {
  std::lock_guard lock(m_shared->mutex);
  return m_shared->live.size();
}

}  // namespace sonvex::app::detail
