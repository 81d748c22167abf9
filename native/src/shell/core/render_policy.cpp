#include "shell/core/render_policy.hpp"

#include <array>
#include <string_view>

#include "common/ascii.hpp"

namespace sonvex::shell {

namespace {

bool mesa_true(std::string_view v) {
  for (std::string_view on : {"1", "true", "yes", "y"}) {
    if (ascii_iequals(v, on)) return true;
  }
  return false;
}

// Gallium's software drivers, named exactly as Mesa matches them. One named
// here is taken as meant even where a GPU is there too.
constexpr std::array<std::string_view, 3> kSoftwareDrivers = {"llvmpipe", "softpipe", "swr"};

}  // namespace

bool software_gl(const GlFacts& facts) {
  if (facts.always_software && mesa_true(*facts.always_software)) return true;
  if (facts.gallium_driver) {
    for (std::string_view d : kSoftwareDrivers) {
      if (*facts.gallium_driver == d) return true;
    }
  }
  return !facts.render_node;
}

}  // namespace sonvex::shell
