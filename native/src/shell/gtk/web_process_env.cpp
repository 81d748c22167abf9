#include "shell/gtk/web_process_env.hpp"

#include <array>
#include <string_view>

namespace sonvex::shell::gtk {

namespace {

struct Setting {
  const char* name;
  const char* value;
};

constexpr std::array<Setting, 4> kSettings = {{
    // No optimizing tier: its profiles and compiles cost the page more
    // memory than the speed it brings to a page of this size gives back.
    {"JSC_useDFGJIT", "false"},
    // The baseline compiler on the page's own thread, not one of its own.
    {"JSC_useConcurrentJIT", "false"},
    // One marking thread for a heap of a few megabytes.
    {"JSC_numberOfGCMarkers", "1"},
    // glibc's trim threshold held at where it starts (128 KiB), and with it
    // the mmap threshold: left to themselves they rise with the first large
    // block freed, and the heap then keeps megabytes freed at start-up for
    // good.
    {"GLIBC_TUNABLES", "glibc.malloc.trim_threshold=131072"},
}};

}  // namespace

void set_web_process_environment() {
  for (const Setting& s : kSettings) g_setenv(s.name, s.value, FALSE);
}

void drop_web_process_environment(GAppLaunchContext* launch) {
  for (const Setting& s : kSettings) {
    const char* now = g_getenv(s.name);
    // A value of the launcher's own stays theirs to pass on.
    if (now != nullptr && std::string_view(now) == s.value) g_app_launch_context_unsetenv(launch, s.name);
  }
}

}  // namespace sonvex::shell::gtk
