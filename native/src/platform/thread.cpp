/*
 * Starts detached threads by passing a heap-allocated Start through pthread_create's single
 * pointer argument to run, which takes ownership, and caps the allocator's arenas.
 */
#include "platform/thread.hpp"

#include <malloc.h>
#include <pthread.h>

#include <memory>
#include <string>

#include "platform/io_error.hpp"

namespace sonvex::platform {
namespace {

struct Start {
  std::function<void()> body;
  std::string name;
};

void* run(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  if (!start->name.empty()) ::pthread_setname_np(::pthread_self(), start->name.c_str());
  // The body is moved out so that Start is freed before it runs, however long that takes.
  std::function<void()> body = std::move(start->body);
  start.reset();
  body();
  return nullptr;
}

}  // namespace

Status start_detached_thread(std::function<void()> body, std::string_view name) {
  // Linux allows 15 bytes and a terminator; a longer name would be rejected whole.
  auto start = std::make_unique<Start>(Start{std::move(body), std::string(name.substr(0, 15))});
  pthread_attr_t attr;
  if (int e = ::pthread_attr_init(&attr); e != 0) return fail(IoError::from_errno(e).text());
  ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int e = ::pthread_create(&thread, &attr, run, start.get());
  ::pthread_attr_destroy(&attr);
  if (e != 0) return fail(IoError::from_errno(e).text());
  // On failure above, `start` still owns the object and frees it.
  start.release();  // the thread owns it now
  return {};
}

void bound_allocator_arenas() { (void)::mallopt(M_ARENA_MAX, 2); }

}  // namespace sonvex::platform
