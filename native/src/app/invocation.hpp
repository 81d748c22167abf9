#pragma once
// One call of the page, as the shell hands it to the dispatcher, and the
// responder that settles it exactly once.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/json_decode.hpp"
#include "common/secure.hpp"

namespace sonvex::app {

// JSON arguments, or raw bytes when the page passed a byte array.
using Payload = std::variant<json, Bytes>;

// Header values are byte strings; they may be read as text only when every
// byte is a TAB or visible ASCII.
struct Header {
  std::string name;  // lower case
  std::string value;
};
using Headers = std::vector<Header>;

// Looks a header up by name (case-insensitive) and returns its value as text,
// or nothing when it is absent or holds other bytes than TAB and 32..126.
std::optional<std::string> header_text(const Headers& headers, std::string_view name);

// What a call settles with.
struct Answer {
  enum class Kind { Json, Bytes, Error };
  Kind kind;
  std::string json_text;  // compact JSON (Json), or the message (Error)
  Bytes bytes;            // Bytes

  static Answer ok_json(const json& value) { return {Kind::Json, value.dump(), {}}; }
  static Answer ok_bytes(Bytes b) { return {Kind::Bytes, {}, std::move(b)}; }
  static Answer error(std::string message) { return {Kind::Error, std::move(message), {}}; }
};

// Settles the page's pending call. Only the first settle counts.
class Responder {
 public:
  using Sink = std::function<void(Answer)>;
  explicit Responder(Sink sink) : m_sink(std::move(sink)) {}
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  // Returns false when the call had already been settled.
  bool settle(Answer answer) {
    if (m_settled.exchange(true)) return false;
    m_sink(std::move(answer));
    return true;
  }
  bool settled() const { return m_settled.load(); }

 private:
  Sink m_sink;
  std::atomic<bool> m_settled{false};
};

struct Invocation {
  std::string name;
  Payload payload;
  Headers headers;
  std::shared_ptr<Responder> responder;
};

}  // namespace sonvex::app
