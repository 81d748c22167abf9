/*
 * Lets a function return a value or an Error with a plain return statement, as both convert to
 * Result. Callers test the Result first, then read the value or pass the error on with take_error,
 * which fits a Result of any other type. Result<void> has no value to hold and uses a flag in
 * place of the variant.
 */
#pragma once
// Failures are values: a Result holds either the value or the user-facing
// message that the command answers with.

#include <string>
#include <utility>
#include <variant>

namespace sonvex {

struct Error {
  std::string message;
};

inline Error fail(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : m_v(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : m_v(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return m_v.index() == 0; }
  explicit operator bool() const { return ok(); }

  // std::get throws std::bad_variant_access if the Result holds the error, so check ok() first.
  // The same goes for error() after a success.
  T& value() & { return std::get<0>(m_v); }
  const T& value() const& { return std::get<0>(m_v); }
  T&& value() && { return std::get<0>(std::move(m_v)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(m_v).message; }
  // Needs an rvalue, hence std::move(x).take_error() at the call.
  Error take_error() && { return std::get<1>(std::move(m_v)); }

 private:
  std::variant<T, Error> m_v;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : m_error(std::move(error.message)), m_failed(true) {}  // NOLINT

  bool ok() const { return !m_failed; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return m_error; }
  Error take_error() && { return Error{std::move(m_error)}; }

 private:
  std::string m_error;
  // Decides success by itself, so a failure with an empty message still counts as one.
  bool m_failed = false;
};

using Status = Result<void>;

}  // namespace sonvex
