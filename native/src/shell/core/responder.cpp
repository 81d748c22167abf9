/*
 * Builds a responder that delivers directly when settled on the main thread and otherwise posts
 * the delivery to the main loop.
 */
#include "shell/core/responder.hpp"

namespace sonvex::shell {

std::shared_ptr<app::Responder> main_thread_responder(std::shared_ptr<MainLoop> loop,
                                                      std::function<void(app::Answer)> deliver) {
  return std::make_shared<app::Responder>(
      [loop = std::move(loop), deliver = std::move(deliver)](app::Answer answer) mutable {
        if (loop->on_main_thread()) {
          deliver(std::move(answer));
          return;
        }
        // Moving deliver out leaves nothing for a second call, so this relies on the responder
        // passing on only the first answer.
        loop->post([deliver = std::move(deliver), answer = std::move(answer)]() mutable { deliver(std::move(answer)); });
      });
}

}  // namespace sonvex::shell
