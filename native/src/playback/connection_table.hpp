#pragma once
// The playback endpoint's connections, for its cap on how many it serves at
// once. Each connection's thread holds a Place in the table for as long as
// the connection lives. A connection makes progress when a byte moves either
// way on it, or when it finishes an answer; at the cap, the one that has
// made no progress the longest gives way, whether it is answering a request
// or waiting for one:
//
//   fewer than `capacity` connections  -> the new one is taken
//   at capacity                        -> the one without progress the
//                                         longest is shut down (its thread
//                                         sees the end of the stream or a
//                                         broken pipe and leaves) and the
//                                         new one is taken
//
// So clients that only wait, dribble requests for unknown tokens, or ask for
// a track and then read nothing cannot keep the page's requests out, while a
// track being played, whose answer keeps moving, is the last to be cut off.
// Connections being shut down are counted apart; while as many as the
// capacity are still leaving, a new one waits for one of them to go (a few
// seconds at most, then it is closed), so threads and descriptors stay
// within twice the capacity whatever clients do.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>

#include "platform/socket_stream.hpp"

namespace sonvex::playback {

// Made with std::make_shared: each place keeps a share of its table.
class ConnectionTable : public std::enable_shared_from_this<ConnectionTable> {
 public:
  using Clock = std::chrono::steady_clock;

  class Place {
   public:
    ~Place();  // leaves the table, then closes the socket
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

    platform::SocketStream& socket() { return m_socket; }
    // The connection starts answering a request for a known session. False
    // when it has been shut down to make room: the thread should end it.
    bool set_busy();
    // The answer is over, which counts as progress at `now`.
    void set_idle(Clock::time_point now = Clock::now());

   private:
    friend class ConnectionTable;
    Place(std::shared_ptr<ConnectionTable> table, int fd, Clock::time_point now)
        : m_table(std::move(table)), m_socket(fd), m_idle_since(now) {}

    const std::shared_ptr<ConnectionTable> m_table;
    platform::SocketStream m_socket;
    // Guarded by the table's mutex.
    bool m_listed = false;
    bool m_busy = false;
    bool m_leaving = false;  // shut down to make room
    Clock::time_point m_idle_since;  // admitted, or the last answer ended

    std::list<Place*>::iterator m_at;
  };

  explicit ConnectionTable(std::size_t capacity) : m_capacity(capacity > 0 ? capacity : 1) {}
  ConnectionTable(const ConnectionTable&) = delete;
  ConnectionTable& operator=(const ConnectionTable&) = delete;

  // Takes over the connected socket `fd`: its place, or null when it was
  // refused (the socket is closed then). Called by the one accepting thread;
  // it may wait for connections shut down earlier to leave.
  std::shared_ptr<Place> admit(int fd, Clock::time_point now = Clock::now());
  // Places held, those being shut down included.
  std::size_t size() const;

 private:
  void leave(Place& place);
  static Clock::time_point progress_of(const Place& place);

  // How long a new connection waits for one of those shut down to leave.
  static constexpr std::chrono::seconds kLeavingWait{5};

  const std::size_t m_capacity;
  mutable std::mutex m_mutex;
  std::condition_variable m_left;
  std::list<Place*> m_places;
  std::size_t m_leaving = 0;
};

}  // namespace sonvex::playback
