#pragma once
// Downloads the page starts (a link with a download name, on a blob: or
// data: address of its own): saved into the user's download folder (the
// XDG download directory, else ~/Downloads) under the suggested name, and
// never over an existing file: "name (1).ext" and so on instead.

typedef struct _WebKitWebContext WebKitWebContext;

namespace sonvex::shell {

void install_download_handler(WebKitWebContext* context);

}  // namespace sonvex::shell
