#include <gtest/gtest.h>

#include "shell/core/desktop_entry.hpp"

using namespace sonvex::shell;

// The Desktop Entry Specification's own examples of its rules: a literal
// backslash inside a quoted argument takes four backslashes in the file,
// '%' is written "%%". (The launcher-level check is the GIO test of the
// shell test suite.)
TEST(DesktopEntry, ExecQuotesTheExecutableAsTheFormatRequires) {
  struct Case {
    const char* path;
    const char* exec;
  } cases[] = {
      {"/usr/bin/sonvex", R"("/usr/bin/sonvex" %u)"},
      {"/opt/My Apps/sonvex", R"("/opt/My Apps/sonvex" %u)"},
      {R"(/opt/a\b/sonvex)", R"("/opt/a\\\\b/sonvex" %u)"},
      {R"(/opt/"q"/sonvex)", R"("/opt/\\"q\\"/sonvex" %u)"},
      {"/opt/$x/`y`/sonvex", R"("/opt/\\$x/\\`y\\`/sonvex" %u)"},
      {"/opt/100%/sonvex", R"("/opt/100%%/sonvex" %u)"},
      {"/opt/tab\there", R"("/opt/tab\there" %u)"},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_value(c.path), c.exec) << c.path;
}
