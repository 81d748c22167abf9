#pragma once
// Managed states: one shared object per type, registered at start-up and
// handed to the commands that declare it.

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace sonvex::app {

class StateRegistry {
 public:
  // Registers the state of type T; a second registration of a type is ignored.
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    std::lock_guard lock(m_mutex);
    return m_states.emplace(std::type_index(typeid(T)), std::move(state)).second;
  }

  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(m_mutex);
    auto it = m_states.find(std::type_index(typeid(T)));
    if (it == m_states.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex m_mutex;
  std::unordered_map<std::type_index, std::shared_ptr<void>> m_states;
};

}  // namespace sonvex::app
