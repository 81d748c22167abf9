/*
 * Puts the four upload commands into the command table as thin lambdas. Each one fetches the
 * shared UploadState, reads what else it needs from the call and hands over to the function that
 * does the work. The token that upload_begin answers with is what upload_append and upload_cancel
 * look up later.
 */
#include "app/command_modules.hpp"
#include "app/dispatcher.hpp"
#include "commands/upload/finish.hpp"
#include "commands/upload/staging.hpp"

namespace sonvex::commands::upload {

void register_commands(app::CommandTable& table) {
  using app::Call;
  using app::CommandResult;
  using app::Reply;
  using app::Runs;

  table.add("upload_begin", Runs::AtOnce, [](Call& c) -> CommandResult {
    SONVEX_TRY(state, c.state<UploadState>());
    SONVEX_TRY(token, upload_begin(c.app(), *state));
    return Reply(app::json(token));
  });
  table.add("upload_append", Runs::AtOnce, [](Call& c) -> CommandResult {
    SONVEX_TRY(state, c.state<UploadState>());
    // A Status carries no value to reply with, so a failure is moved out by hand and success goes
    // on to the null reply.
    if (auto st = upload_append(*state, c.payload(), c.headers()); !st) return std::move(st).take_error();
    return Reply::null();
  });
  table.add("upload_cancel", Runs::AtOnce, [](Call& c) -> CommandResult {
    SONVEX_TRY(state, c.state<UploadState>());
    SONVEX_TRY(token, c.text("token"));
    // Nothing comes back from this call, so an unknown token gets the null reply too.
    upload_cancel(*state, token);
    return Reply::null();
  });
  table.add("upload_finish", Runs::Task, [](Call& c) -> CommandResult {
    SONVEX_TRY(state, c.state<UploadState>());
    SONVEX_TRY(args, c.arg<FinishArgs>("args"));
    SONVEX_TRY(result, upload_finish(c.app(), *state, args));
    return Reply(result.to_json());
  });
}

}  // namespace sonvex::commands::upload
