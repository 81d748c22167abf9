#include <pthread.h>

#include <exception>
#include <optional>

#include "platform/io_error.hpp"
#include "shell/core/fatal.hpp"
#include "shell/desktop/startup.hpp"

namespace sonvex::desktop {

namespace {

constexpr std::size_t kStackSize = 8 * 1024 * 1024;

struct Job {
  const app::AssetTableData* assets;
  std::optional<app::GeneratedContext> context;
};

void* thread_body(void* data) {
  auto* job = static_cast<Job*>(data);
  try {
    job->context.emplace(context_thread_main(*job->assets));
  } catch (...) {
    job->context.reset();
  }
  return nullptr;
}

}  // namespace

app::GeneratedContext context_thread_main(const app::AssetTableData& assets) { return app::build_app_context(assets); }

app::GeneratedContext build_context_on_startup_thread(const app::AssetTableData& assets) {
  Job job{&assets, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kStackSize);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, thread_body, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) shell::fatal("unable to create thread with 8MiB stack: " + platform::IoError::from_errno(rc).text());
  // Linux keeps thread names to 15 characters.
  pthread_setname_np(thread, "sonvex-context");
  pthread_join(thread, nullptr);
  if (!job.context) shell::fatal("the generated application context panicked during creation");
  return std::move(*job.context);
}

}  // namespace sonvex::desktop
