#pragma once
// Objects that plugins hand to the page by number (an update on offer, an
// HTTP request under way) until the page closes them with
// "plugin:resources|close" {rid}. Thread-safe.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <typeinfo>

namespace sonvex::shell {

class ResourceTable {
 public:
  // None when the id is unknown or holds another type.
  template <class T>
  std::shared_ptr<T> get(std::uint64_t rid) const {
    std::lock_guard lock(m_mutex);
    auto it = m_items.find(rid);
    if (it == m_items.end() || it->second.type != &typeid(T)) return nullptr;
    return std::static_pointer_cast<T>(it->second.object);
  }

  template <class T>
  std::uint64_t add(std::shared_ptr<T> resource) {
    std::lock_guard lock(m_mutex);
    const std::uint64_t rid = m_next++;
    m_items.emplace(rid, Item{std::move(resource), &typeid(T)});
    return rid;
  }

  // False when the id was unknown.
  bool close(std::uint64_t rid) {
    std::shared_ptr<void> gone;  // released outside the lock
    std::lock_guard lock(m_mutex);
    auto it = m_items.find(rid);
    if (it == m_items.end()) return false;
    gone = std::move(it->second.object);
    m_items.erase(it);
    return true;
  }

 private:
  struct Item {
    std::shared_ptr<void> object;
    const std::type_info* type;
  };
  mutable std::mutex m_mutex;
  std::map<std::uint64_t, Item> m_items;
  std::uint64_t m_next = 1;
};

}  // namespace sonvex::shell
