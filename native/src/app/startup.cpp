#include "app/startup.hpp"

namespace sonvex::app {

void register_managed_states(const AppHandle& app) {
  (void)app;
}

}  // namespace sonvex::app
