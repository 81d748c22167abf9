/*
 * Checks two separate steps in deciding whether to draw in software. One is a function from two
 * environment values and a render node flag to a yes or no, run over a table. The other looks for
 * a render node in a directory, run on a temporary one, so the devices of the machine don't affect
 * the result.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "fs_test_util.hpp"
#include "platform/graphics.hpp"
#include "shell/core/render_policy.hpp"

using namespace sonvex;
using shell::GlFacts;

// Booleans as Mesa's environment parser reads them; a software Gallium
// driver by the name Mesa matches; no render node means no GPU to draw on.
TEST(RenderPolicy, SoftwareGlFromEnvironmentAndRenderNode) {
  // An empty optional is a variable that isn't set; one set to the empty string is a different
  // input and has its own row.
  const std::optional<std::string> unset;
  struct Case {
    std::optional<std::string> always_software;
    std::optional<std::string> gallium_driver;
    // A missing node decides alone: with "0" and no node, software is still expected.
    bool render_node;
    bool software;
  } cases[] = {
      {unset, unset, true, false},
      {unset, unset, false, true},
      {"1", unset, true, true},
      {"true", unset, true, true},
      {"TRUE", unset, true, true},
      {"yes", unset, true, true},
      {"y", unset, true, true},
      {"0", unset, true, false},
      {"false", unset, true, false},
      {"no", unset, true, false},
      {"", unset, true, false},
      {"2", unset, true, false},
      {"0", unset, false, true},
      {unset, "llvmpipe", true, true},
      {unset, "softpipe", true, true},
      {unset, "swr", true, true},
      {unset, "zink", true, false},
      {unset, "iris", true, false},
      {unset, "LLVMPIPE", true, false},
      {unset, "zink", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::software_gl(GlFacts{c.always_software, c.gallium_driver, c.render_node}), c.software)
        << "LIBGL_ALWAYS_SOFTWARE=" << c.always_software.value_or("(unset)")
        << " GALLIUM_DRIVER=" << c.gallium_driver.value_or("(unset)") << " render node " << c.render_node;
  }
}

TEST(RenderPolicy, RenderNodeIsARenderDEntry) {
  test::TempDir dir;
  EXPECT_FALSE(platform::has_render_node(dir / "missing"));
  const auto dri = dir / "dri";
  std::filesystem::create_directories(dri / "by-path");
  std::ofstream(dri / "card0");
  EXPECT_FALSE(platform::has_render_node(dri));  // a display node alone draws nothing off screen
  // An empty regular file is enough to be found, so the entry's name counts and not its file type.
  std::ofstream(dri / "renderD128");
  EXPECT_TRUE(platform::has_render_node(dri));
}
