/*
 * Finds a command's argument in its payload and words the failure when it cannot; arg() calls
 * lookup() first and then decodes the value it points at.
 */
#include "app/call.hpp"

namespace sonvex::app {

Error Call::wrap(std::string_view key, const std::string& reason) const {
  return fail("invalid args `" + std::string(key) + "` for command `" + m_inv.name + "`: " + reason);
}

Result<const json*> Call::lookup(std::string_view key, bool optional) const {
  if (std::holds_alternative<Bytes>(m_inv.payload)) {
    return wrap(key, "command " + m_inv.name + " expected a value for key " + std::string(key) +
                         " but the IPC call used a bytes payload");
  }
  const json& body = std::get<json>(m_inv.payload);
  const json* found = nullptr;
  if (body.is_object()) {
    auto it = body.find(key);
    if (it != body.end()) found = &*it;
  }
  // A null under a required key counts as found, so the type's decoder decides whether to accept
  // it.
  if (found == nullptr || (optional && found->is_null())) {
    if (optional) return static_cast<const json*>(nullptr);
    return wrap(key, "command " + m_inv.name + " missing required key " + std::string(key));
  }
  // Points into the invocation's payload, so it is valid only while that stays unchanged.
  return found;
}

}  // namespace sonvex::app
