/*
 * Keeps the page's listeners by event name and writes the script that delivers an event to a list
 * of them.
 */
#include "shell/core/events.hpp"

#include <algorithm>

#include "app/json_decode.hpp"

namespace sonvex::shell {

std::uint64_t EventListeners::listen(std::string event, std::uint64_t handler) {
  // One counter serves all events and clear() does not reset it, so an id from an earlier document
  // never matches a newer listener.
  const std::uint64_t id = m_next_id++;
  m_listeners[std::move(event)].push_back({handler, id});
  return id;
}

void EventListeners::unlisten(std::string_view event, std::uint64_t id) {
  auto it = m_listeners.find(event);
  if (it == m_listeners.end()) return;
  std::erase_if(it->second, [&](const EventTarget& t) { return t.id == id; });
  if (it->second.empty()) m_listeners.erase(it);
}

std::vector<EventTarget> EventListeners::targets(std::string_view event) const {
  auto it = m_listeners.find(event);
  // The caller gets a copy, which later calls to listen or unlisten do not change.
  return it == m_listeners.end() ? std::vector<EventTarget>{} : it->second;
}

void EventListeners::clear() { m_listeners.clear(); }

std::string event_delivery_script(std::string_view event, std::string_view payload_json,
                                  const std::vector<EventTarget>& targets) {
  app::json list = app::json::array();
  for (const auto& t : targets) list.push_back(app::json::array({t.handler, t.id}));
  const auto lenient = app::json::error_handler_t::replace;
  std::string script = "window.";
  script += kBridgeObject;
  // In a page without the bridge object the script stops here instead of throwing.
  script += "&&window.";
  script += kBridgeObject;
  script += ".deliver(";
  script += list.dump();
  script += ",";
  // Dumping the name as JSON quotes it for the script; invalid UTF-8 is replaced, where the
  // default handler would throw.
  script += app::json(std::string(event)).dump(-1, ' ', false, lenient);
  script += ",";
  // Inserted as it is, so it must already be valid JSON.
  script += payload_json;
  script += ")";
  return script;
}

}  // namespace sonvex::shell
