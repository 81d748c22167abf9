#pragma once
// Hands an address to the desktop's default handler (browser, mail program,
// dialler). Only the shell's navigation guard and the opener plugin use it.

#include <string_view>

#include "common/result.hpp"

namespace sonvex::shell {

class SystemOpener {
 public:
  virtual ~SystemOpener() = default;
  virtual Status open_url(std::string_view url) = 0;
};

// The schemes the shell ever hands to the system: http, https, mailto and
// tel. Everything else (file:, smb:, custom handlers, the program's own
// deep-link scheme) is never opened on the page's behalf.
bool may_hand_to_system(std::string_view url);

}  // namespace sonvex::shell
