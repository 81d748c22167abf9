#pragma once
// The page's event listeners and the delivery of native events to them.
//
// The page registers a callback with its bridge and then calls
// "plugin:event|listen" {event, handler: <callback id>}, which answers an
// event id; "plugin:event|unlisten" {event, eventId} ends it. An event is
// delivered by one script in the page:
//
//   window.__SONVEX_IPC__.deliver([[<handler>, <event id>], …], "<name>", <payload>)
//
// which calls each callback with {event: name, id: event id, payload}.
// Listeners belong to one document: the shell forgets them all when the web
// view commits a new one. Used on the main thread only.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace sonvex::shell {

inline constexpr std::string_view kBridgeObject = "__SONVEX_IPC__";

struct EventTarget {
  std::uint64_t handler;  // the page's callback id
  std::uint64_t id;       // the event id answered by listen
  bool operator==(const EventTarget&) const = default;
};

class EventListeners {
 public:
  std::uint64_t listen(std::string event, std::uint64_t handler);
  // Unknown ids are ignored.
  void unlisten(std::string_view event, std::uint64_t id);
  // In the order they were registered.
  std::vector<EventTarget> targets(std::string_view event) const;
  void clear();

 private:
  std::map<std::string, std::vector<EventTarget>, std::less<>> m_listeners;
  std::uint64_t m_next_id = 1;
};

// The script that delivers one event; `payload_json` is the payload as JSON
// text.
std::string event_delivery_script(std::string_view event, std::string_view payload_json,
                                  const std::vector<EventTarget>& targets);

}  // namespace sonvex::shell
