#pragma once
// The handle through which commands reach the running application: its
// directories, event emission to the page, the managed states and the async
// runtime. Cheap to copy and safe to move to other threads.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/config.hpp"
#include "app/json_decode.hpp"
#include "app/runtime.hpp"
#include "app/state_registry.hpp"
#include "common/result.hpp"

namespace sonvex::app {

inline constexpr std::string_view kAppIdentifier = config::kIdentifier;

// Delivers an event to every view of the application. Failures are the
// sink's own business; callers never hear of them.
using EventSink = std::function<void(std::string_view name, const json& payload)>;

struct AppContext {
  StateRegistry states;
  AsyncRuntime runtime;
  EventSink events;
};

class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<AppContext> ctx) : m_ctx(std::move(ctx)) {}

  // The data and cache directories joined with the identifier.
  Result<std::filesystem::path> app_data_dir() const;
  Result<std::filesystem::path> app_cache_dir() const;

  void emit(std::string_view name, const json& payload) const {
    if (m_ctx->events) m_ctx->events(name, payload);
  }

  template <class T>
  std::shared_ptr<T> state() const {
    return m_ctx->states.get<T>();
  }
  StateRegistry& states() const { return m_ctx->states; }
  AsyncRuntime& runtime() const { return m_ctx->runtime; }

 private:
  std::shared_ptr<AppContext> m_ctx;
};

}  // namespace sonvex::app
