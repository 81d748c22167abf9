#pragma once
// A command's view of its invocation: the page arguments decoded by key, the
// managed states, the application handle and, for the one command that needs
// it, the whole request. Every decoding failure comes back wrapped as
//   invalid args `<key>` for command `<name>`: <reason>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/app_handle.hpp"
#include "app/invocation.hpp"

namespace sonvex::app {

// What a command answers on success: a JSON value or raw bytes.
struct Reply {
  std::variant<json, Bytes> value;
  Reply(json v) : value(std::move(v)) {}  // NOLINT: implicit by design
  static Reply bytes(Bytes b) {
    Reply r{json()};
    r.value = std::move(b);
    return r;
  }
  static Reply null() { return Reply{json()}; }
};
using CommandResult = Result<Reply>;

class Call {
 public:
  Call(AppHandle app, Invocation& inv) : m_app(std::move(app)), m_inv(inv) {}

  const std::string& name() const { return m_inv.name; }
  const AppHandle& app() const { return m_app; }
  const Payload& payload() const { return m_inv.payload; }
  const Headers& headers() const { return m_inv.headers; }

  Result<std::string> text(std::string_view key) const { return arg<std::string>(key); }
  Result<bool> flag(std::string_view key) const { return arg<bool>(key); }
  Result<std::optional<std::string>> optional_text(std::string_view key) const {
    return arg<std::optional<std::string>>(key);
  }
  Result<std::uint64_t> u64(std::string_view key) const { return arg<std::uint64_t>(key); }
  Result<std::vector<std::string>> texts(std::string_view key) const { return arg<std::vector<std::string>>(key); }

  // Any type with a JsonDecode specialisation: records, lists of records.
  template <class T>
  Result<T> arg(std::string_view key) const {
    auto raw = lookup(key, is_optional<T>::value);
    if (!raw) return std::move(raw).take_error();
    const json* v = *raw;
    if (v == nullptr) return T{};  // optional and absent
    auto r = JsonDecode<T>::decode(*v);
    if (!r) return wrap(key, r.error());
    return r;
  }

  // A managed state, by type. `field` is the internal argument name used in
  // the failure text ("state", or "server" for the playback server).
  template <class S>
  Result<std::shared_ptr<S>> state(std::string_view field = "state") const {
    auto s = m_app.state<S>();
    if (!s) {
      return fail("state not managed for field `" + std::string(field) + "` on command `" + m_inv.name +
                  "`. You must call `.manage()` before using this command");
    }
    return s;
  }

 private:
  // The value under `key`, nullptr for an absent optional, or the failure.
  Result<const json*> lookup(std::string_view key, bool optional) const;
  Error wrap(std::string_view key, const std::string& reason) const;

  AppHandle m_app;
  Invocation& m_inv;
};

// Unwraps a Result into `var` or returns its failure from the enclosing
// command.
#define SONVEX_TRY(var, expr)                              \
  auto var##_result_ = (expr);                             \
  if (!var##_result_) return std::move(var##_result_).take_error(); \
  auto var = std::move(var##_result_).value()

}  // namespace sonvex::app
