#pragma once
// The page's calls over the shell's IPC scheme, as the web view delivers
// them, and the answers going back.
//
//   POST svxipc://localhost/<command, percent-encoded>
//   Content-Type: application/json           body: the JSON arguments
//             or application/octet-stream    body: raw bytes
//   any other headers: passed to the command (x-upload-token, …)
//
//   200  application/json          the result as JSON
//   200  application/octet-stream  the result as raw bytes
//   400  application/json          the failure: a JSON string with the message
//
// Every answer carries Access-Control-Allow-Origin with the application
// origin (the page and the IPC scheme are different origins).

#include <optional>
#include <string>
#include <string_view>

#include "app/invocation.hpp"
#include "shell/core/url.hpp"

namespace sonvex::shell {

inline constexpr std::string_view kIpcScheme = "svxipc";
inline constexpr std::string_view kIpcBase = "svxipc://localhost/";

// One request on the IPC scheme, as the web view reports it.
struct IpcRequest {
  std::string method;
  std::string uri;           // "svxipc://localhost/keys_local_id"
  app::Headers headers;      // names lower case, in arrival order
  Bytes body;
};

// What the shell knows about who sent a request.
struct IpcCaller {
  bool from_main_view = false;  // sent by the main window's web view
  std::string page_url;         // the URL that web view shows
};

// Whether a request may reach any command at all: a POST from the main
// window's web view, whose page is at the application origin and whose
// Origin header is exactly the application origin. Anything else (another
// view, a foreign page or frame, an opaque origin, a navigation) is refused
// before anything is decoded.
bool admit_ipc_caller(const IpcRequest& request, const IpcCaller& caller, const AppOrigin& app);

// The command name and payload of an admitted request; the headers move
// into the invocation unchanged. Failures are answered to the page as they
// are.
struct IpcCall {
  std::string name;
  app::Payload payload;
  app::Headers headers;
};
Result<IpcCall> decode_ipc_request(IpcRequest request);

struct IpcResponse {
  int status = 200;
  std::string content_type;
  Bytes body;
};
IpcResponse encode_ipc_answer(app::Answer answer);

// Percent-decoding of a URL path segment; none for a malformed escape.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace sonvex::shell
