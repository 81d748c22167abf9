#pragma once
#include "app/dispatcher.hpp"

namespace sonvex::tools {

// Adds the test-only command `reader_probe` (see reader_probe.cpp).
void add_reader_probe(app::CommandTable& table);

}  // namespace sonvex::tools
