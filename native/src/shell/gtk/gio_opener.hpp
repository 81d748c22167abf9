#pragma once
// The desktop's default handler for an address, through GIO (the handlers
// of x-scheme-handler/<scheme> in mimeapps.list and the desktop entries).

#include "shell/core/system_opener.hpp"

namespace sonvex::shell::gtk {

class GioOpener final : public SystemOpener {
 public:
  Status open_url(std::string_view url) override;
};

}  // namespace sonvex::shell::gtk
