/*
 * Builds the application context on a thread with a large stack of its own and returns it, or
 * reports a fatal error. The job writes to a local optional by reference, which works because
 * run_on_own_thread joins the thread before it returns.
 */
#include <optional>

#include "shell/core/fatal.hpp"
#include "shell/core/startup_thread.hpp"
#include "shell/desktop/startup.hpp"

namespace sonvex::desktop {

namespace {
// The fatal message for a thread that can't be created spells this size out, so change both
// together.
constexpr std::size_t kStackSize = 8 * 1024 * 1024;
}  // namespace

app::GeneratedContext context_thread_main(const app::AssetTableData& assets) { return app::build_app_context(assets); }

app::GeneratedContext build_context_on_startup_thread(const app::AssetTableData& assets) {
  std::optional<app::GeneratedContext> context;
  const auto run = shell::run_on_own_thread(kStackSize, "sonvex-context",
                                            [&] { context.emplace(context_thread_main(assets)); });
  switch (run.outcome) {
    case shell::ThreadRun::Outcome::NotCreated:
      shell::fatal("unable to create thread with 8MiB stack: " + run.error);
    case shell::ThreadRun::Outcome::Panicked:
      shell::fatal("the generated application context panicked during creation");
    case shell::ThreadRun::Outcome::Done:
      break;
  }
  // Done means the job finished without throwing, so the optional holds a value here.
  return std::move(*context);
}

}  // namespace sonvex::desktop
