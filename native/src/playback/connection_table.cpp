#include "playback/connection_table.hpp"

#include "platform/unique_fd.hpp"

namespace sonvex::playback {

ConnectionTable::Place::~Place() { m_table->leave(*this); }

bool ConnectionTable::Place::set_busy() {
  std::lock_guard lock(m_table->m_mutex);
  if (m_leaving) return false;
  m_busy = true;
  return true;
}

void ConnectionTable::Place::set_idle(Clock::time_point now) {
  std::lock_guard lock(m_table->m_mutex);
  m_busy = false;
  m_idle_since = now;
}

std::shared_ptr<ConnectionTable::Place> ConnectionTable::admit(int fd, Clock::time_point now) {
  platform::UniqueFd owned(fd);  // until the place has it
  // Made before the lock: a refused place is closed after it is released.
  std::shared_ptr<Place> place(new Place(shared_from_this(), owned.release(), now));
  std::unique_lock lock(m_mutex);
  if (m_places.size() - m_leaving >= m_capacity && m_leaving >= m_capacity) {
    // Those shut down are on their way out and go as soon as their threads
    // run; on a busy machine that may take a moment, which must not cost
    // the new connection its place.
    m_left.wait_for(lock, kLeavingWait, [&] { return m_leaving < m_capacity; });
  }
  if (m_places.size() - m_leaving >= m_capacity) {
    Place* oldest = nullptr;
    Clock::time_point oldest_at{};
    if (m_leaving < m_capacity) {
      for (Place* p : m_places) {
        if (p->m_leaving) continue;
        const Clock::time_point at = progress_of(*p);
        // Of two as old, the idle one goes: it has no answer to cut short.
        if (oldest == nullptr || at < oldest_at || (at == oldest_at && oldest->m_busy && !p->m_busy)) {
          oldest = p;
          oldest_at = at;
        }
      }
    }
    if (oldest == nullptr) return nullptr;
    // Its descriptor is still open: a place closes its socket only after it
    // has left the table, under this lock.
    oldest->m_leaving = true;
    ++m_leaving;
    oldest->m_socket.shutdown();
  }
  place->m_at = m_places.insert(m_places.end(), place.get());
  place->m_listed = true;
  return place;
}

ConnectionTable::Clock::time_point ConnectionTable::progress_of(const Place& place) {
  const auto moved = place.m_socket.last_progress();
  return moved && *moved > place.m_idle_since ? *moved : place.m_idle_since;
}

std::size_t ConnectionTable::size() const {
  std::lock_guard lock(m_mutex);
  return m_places.size();
}

void ConnectionTable::leave(Place& place) {
  std::lock_guard lock(m_mutex);
  if (!place.m_listed) return;
  m_places.erase(place.m_at);
  if (place.m_leaving) {
    --m_leaving;
    m_left.notify_all();
  }
  place.m_listed = false;
}

}  // namespace sonvex::playback
