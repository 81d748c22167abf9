/*
 * Handles a page's call at both ends: admit_ipc_caller decides whether a request may go on,
 * decode_ipc_request turns it into a command name, payload and headers, and encode_ipc_answer maps
 * the command's answer to a status and body. The functions share no state, and decoding does not
 * repeat the caller check, so admission has to come first.
 */
#include "shell/core/ipc.hpp"

#include "common/ascii.hpp"
#include "common/encoding.hpp"

namespace sonvex::shell {

namespace {

// The media type of a Content-Type value: before any ";", trimmed, lower case.
std::string media_type(std::string_view value) {
  value = value.substr(0, value.find(';'));
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return ascii_lowercase(value);
}

// Compares exactly, so it relies on header names being lower case already. The first match wins,
// and the pointer is valid only as long as `headers` is left alone.
const std::string* header(const app::Headers& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (h.name == name) return &h.value;
  }
  return nullptr;
}

std::string dump_lenient(const app::json& v) { return v.dump(-1, ' ', false, app::json::error_handler_t::replace); }

Bytes to_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // An escape needs two more characters: "%4" at the end is malformed, while "a%20b" gives 2 *
    // 16 + 0 = 32, a blank.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex_digit_value(text[i + 1]);
    const int lo = hex_digit_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

bool admit_ipc_caller(const IpcRequest& request, const IpcCaller& caller, const AppOrigin& app) {
  if (!caller.from_main_view || request.method != "POST") return false;
  if (!app.contains(caller.page_url)) return false;
  const std::string* origin = header(request.headers, "origin");
  // The page URL describes the view, not the sender; the Origin header also rules out a foreign
  // frame inside an application page. A missing header is refused.
  return origin != nullptr && *origin == app.text();
}

Result<IpcCall> decode_ipc_request(IpcRequest request) {
  std::string_view uri = request.uri;
  if (!uri.starts_with(kIpcBase)) return fail("invalid IPC request: unexpected address");
  std::string_view path = uri.substr(kIpcBase.size());
  // Cut before decoding, so an escaped "?" or "#" (%3F, %23) stays part of the name.
  path = path.substr(0, path.find_first_of("?#"));
  auto name = percent_decode(path);
  if (!name) return fail("invalid IPC request: malformed command name");

  IpcCall call;
  call.name = std::move(*name);
  const std::string* type = header(request.headers, "content-type");
  const std::string media = type ? media_type(*type) : std::string();
  if (media == "application/octet-stream") {
    call.payload = std::move(request.body);
  } else if (media == "application/json") {
    // With exceptions turned off, bad input, an empty body included, comes back as a discarded
    // value.
    auto parsed = app::json::parse(request.body.begin(), request.body.end(), nullptr, false);
    if (parsed.is_discarded()) return fail("invalid IPC request: the payload is not JSON");
    call.payload = std::move(parsed);
  } else {
    return fail("invalid IPC request: unsupported payload type");
  }
  // Moved last, because `type` points into these headers until the media type is settled.
  call.headers = std::move(request.headers);
  return call;
}

IpcResponse encode_ipc_answer(app::Answer answer) {
  using K = app::Answer::Kind;
  switch (answer.kind) {
    case K::Json:
      // A result is already JSON text and goes out unchanged, whereas the error message below is
      // plain text that must first become a JSON string.
      return {200, "application/json", to_bytes(answer.json_text)};
    case K::Bytes:
      return {200, "application/octet-stream", std::move(answer.bytes)};
    case K::Error:
      break;
  }
  return {400, "application/json", to_bytes(dump_lenient(app::json(answer.json_text)))};
}

}  // namespace sonvex::shell
