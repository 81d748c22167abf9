#pragma once
// Containers for key material. Everything they ever allocated is overwritten
// with zeros (by OPENSSL_cleanse, which the optimiser may not remove) before
// it is released: on destruction, on reallocation and on assignment.

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace sonvex {

inline void wipe(void* p, std::size_t n) {
  if (p != nullptr && n != 0) OPENSSL_cleanse(p, n);
}

// Allocator that zero-fills the whole allocation when it is given back.
template <class T>
struct ZeroingAllocator {
  using value_type = T;
  ZeroingAllocator() noexcept = default;
  template <class U>
  ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}  // NOLINT
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    wipe(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <class U>
  bool operator==(const ZeroingAllocator<U>&) const noexcept { return true; }
};

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Heap bytes that wipe themselves.
using SecureBytes = std::vector<std::uint8_t, ZeroingAllocator<std::uint8_t>>;

// Text that wipes itself. The allocator covers heap buffers; the destructor
// also clears the in-object buffer that short strings live in.
class SecureString {
 public:
  using string_type = std::basic_string<char, std::char_traits<char>, ZeroingAllocator<char>>;
  SecureString() = default;
  explicit SecureString(std::string_view s) : m_s(s.data(), s.size()) {}
  SecureString(const SecureString&) = default;
  SecureString& operator=(const SecureString& o) {
    if (this != &o) { clear(); m_s = o.m_s; }
    return *this;
  }
  SecureString(SecureString&& o) noexcept : m_s(std::move(o.m_s)) { o.clear(); }
  SecureString& operator=(SecureString&& o) noexcept {
    if (this != &o) { clear(); m_s = std::move(o.m_s); o.clear(); }
    return *this;
  }
  ~SecureString() { clear(); }

  void clear() {
    wipe(m_s.data(), m_s.capacity());
    m_s.clear();
  }
  string_type& str() { return m_s; }
  const string_type& str() const { return m_s; }
  std::string_view view() const { return {m_s.data(), m_s.size()}; }
  const char* data() const { return m_s.data(); }
  std::size_t size() const { return m_s.size(); }
  bool empty() const { return m_s.empty(); }
  void append(std::string_view s) { m_s.append(s.data(), s.size()); }
  void push_back(char c) { m_s.push_back(c); }
  void reserve(std::size_t n) { m_s.reserve(n); }

 private:
  string_type m_s;
};

// A fixed-size secret kept in place, wiped on destruction and when moved from.
template <std::size_t N>
class SecretArray {
 public:
  SecretArray() { m_b.fill(0); }
  explicit SecretArray(std::span<const std::uint8_t, N> from) {
    std::copy(from.begin(), from.end(), m_b.begin());
  }
  SecretArray(const SecretArray&) = default;
  SecretArray& operator=(const SecretArray&) = default;
  SecretArray(SecretArray&& o) noexcept : m_b(o.m_b) { o.clear(); }
  SecretArray& operator=(SecretArray&& o) noexcept {
    if (this != &o) { m_b = o.m_b; o.clear(); }
    return *this;
  }
  ~SecretArray() { clear(); }

  void clear() { wipe(m_b.data(), N); }
  std::uint8_t* data() { return m_b.data(); }
  const std::uint8_t* data() const { return m_b.data(); }
  static constexpr std::size_t size() { return N; }
  std::span<std::uint8_t, N> span() { return std::span<std::uint8_t, N>(m_b); }
  std::span<const std::uint8_t, N> span() const { return std::span<const std::uint8_t, N>(m_b); }
  std::uint8_t& operator[](std::size_t i) { return m_b[i]; }
  const std::uint8_t& operator[](std::size_t i) const { return m_b[i]; }
  bool operator==(const SecretArray& o) const { return CRYPTO_memcmp(m_b.data(), o.m_b.data(), N) == 0; }

 private:
  std::array<std::uint8_t, N> m_b;
};

using Key32 = SecretArray<32>;

inline ByteView as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

inline std::string_view as_text(ByteView b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

}  // namespace sonvex
