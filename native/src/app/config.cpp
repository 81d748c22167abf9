/*
 * Gives access to the plugin settings and the icon bytes, both compiled into the program.
 */
#include "app/config.hpp"

namespace sonvex::app::config {

namespace {

constexpr std::uint8_t kWindowIcon[] = {
#include "app/window_icon.inc"
};

}  // namespace

// Parsed on the first call and kept until exit, so a pointer to the result stays valid.
const json& plugin_settings() {
  static const json settings = json::parse(kPluginSettingsJson);
  return settings;
}

ByteView window_icon_png() { return ByteView(kWindowIcon, sizeof kWindowIcon); }

}  // namespace sonvex::app::config
