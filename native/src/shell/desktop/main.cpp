#include <cstdlib>
#include <sstream>

#include "shell/desktop/startup.hpp"

#ifdef SONVEX_NETWORK_OVERRIDES
namespace {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || v[0] == '\0') return std::nullopt;
  return std::string(v);
}

// The end-to-end tests' program: a loopback TLS server stands in for the
// product web site and the update host, and --automation lets WebDriver in.
// Never built into the program that ships.
sonvex::desktop::TestOverrides overrides_from_environment() {
  sonvex::desktop::TestOverrides o;
  o.automation_switch = true;
  o.site_domain = env("SONVEX_TEST_SITE_DOMAIN");
  o.updater_endpoint = env("SONVEX_TEST_UPDATER_ENDPOINT");
  o.updater_pubkey = env("SONVEX_TEST_UPDATER_PUBKEY");
  o.network.ca_file = env("SONVEX_TEST_CA_FILE").value_or("");
  if (auto list = env("SONVEX_TEST_CONNECT_TO")) {
    std::stringstream in(*list);
    for (std::string item; std::getline(in, item, ',');) {
      if (!item.empty()) o.network.connect_to.push_back(item);
    }
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  sonvex::desktop::run(std::vector<std::string>(argv, argv + argc), overrides_from_environment());
}
#else
int main(int argc, char** argv) { sonvex::desktop::app_main(std::vector<std::string>(argv, argv + argc)); }
#endif
