#pragma once
// The responder the shell gives each call of the page: whichever thread
// settles it (the main thread for the commands that run at once, a pool
// thread for the tasks), the answer is delivered once, on the main thread.

#include <functional>
#include <memory>

#include "app/invocation.hpp"
#include "shell/core/main_loop.hpp"

namespace sonvex::shell {

// `deliver` runs on the main thread with the first answer; later settles are
// ignored by the responder itself.
std::shared_ptr<app::Responder> main_thread_responder(std::shared_ptr<MainLoop> loop,
                                                      std::function<void(app::Answer)> deliver);

}  // namespace sonvex::shell
