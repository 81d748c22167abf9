/*
 * Adds the web copy upload to the command table as a task; its handler decodes the arguments, runs
 * the upload and answers null on success.
 */
#include "app/command_modules.hpp"
#include "app/dispatcher.hpp"
#include "commands/sharing/web_copy.hpp"

namespace sonvex::commands::sharing {

void register_commands(app::CommandTable& table) {
  using app::Call;
  using app::CommandResult;
  using app::Reply;
  using app::Runs;

  table.add("web_copy_upload", Runs::Task, [](Call& c) -> CommandResult {
    SONVEX_TRY(args, c.arg<WebCopyArgs>("args"));
    if (auto st = web_copy_upload(c.app(), args); !st) return std::move(st).take_error();
    return Reply::null();
  });
}

}  // namespace sonvex::commands::sharing
