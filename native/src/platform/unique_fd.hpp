#pragma once
// Sole owner of a file descriptor: closed when the owner goes, handed on by
// move, never copied. -1 is "none".

#include <utility>

namespace sonvex::platform {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : m_fd(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return m_fd; }
  explicit operator bool() const noexcept { return m_fd >= 0; }

  // Gives the descriptor up without closing it.
  int release() noexcept { return std::exchange(m_fd, -1); }
  // Closes the one held (if any) and holds `fd` instead.
  void reset(int fd = -1) noexcept;
  // Closes now, for callers that must hear of a failed close (a write that
  // only fails there): errno of the failure, 0 otherwise or when none is held.
  int close() noexcept;

 private:
  int m_fd = -1;
};

}  // namespace sonvex::platform
