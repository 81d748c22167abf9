#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/core/navigation_guard.hpp"

using namespace sonvex;
using namespace sonvex::shell;

namespace {

const AppOrigin kEmbedded{"svxapp", "localhost", std::nullopt};
const AppOrigin kDevServer{"http", "localhost", 3100};

class RecordingOpener final : public SystemOpener {
 public:
  Status open_url(std::string_view url) override {
    opened.emplace_back(url);
    return fail("no handler");  // the guard must not care
  }
  std::vector<std::string> opened;
};

struct GuardCase {
  const char* url;
  NavigationVerdict verdict;
};

constexpr auto Stay = NavigationVerdict::Stay;
constexpr auto HandOff = NavigationVerdict::HandOff;
constexpr auto Refuse = NavigationVerdict::Refuse;

void check(const AppOrigin& app, const GuardCase& c) {
  SCOPED_TRACE(c.url);
  EXPECT_EQ(classify_navigation(c.url, app), c.verdict);
  RecordingOpener opener;
  const bool allowed = navigation_guard(c.url, app, opener);
  EXPECT_EQ(allowed, c.verdict == Stay);
  if (c.verdict == HandOff) {
    EXPECT_EQ(opener.opened, std::vector<std::string>{c.url});
  } else {
    EXPECT_TRUE(opener.opened.empty());
  }
}

}  // namespace

TEST(NavigationGuard, EmbeddedOrigin) {
  const GuardCase cases[] = {
      // The application's own pages, at exactly the application origin.
      {"svxapp://localhost/", Stay},
      {"svxapp://localhost", Stay},
      {"svxapp://localhost/home/?id=1#top", Stay},
      {"svxapp://user@localhost/tracks/", Stay},
      {"SVXAPP://localhost/", Stay},  // a URL parser lower-cases the scheme
      // A custom scheme's host is not case-folded, so this is someone else's.
      {"svxapp://LOCALHOST/", Refuse},
      {"svxapp://localhost.evil/", Refuse},
      {"svxapp://evil.localhost/", Refuse},
      {"svxapp://localhost:8080/", Refuse},
      {"svxapp:localhost", Refuse},
      {"svxapp:///index.html", Refuse},
      // In-page address kinds.
      {"about:blank", Stay},
      {"about:srcdoc", Stay},
      {"blob:svxapp://localhost/7d6b6f1c-1d8e-4a4e-9a55-0f3e1b8f0a11", Stay},
      {"data:text/html,<p>hello</p>", Stay},
      // Away from the application: to the system, and the page stays.
      {"https://www.sonvex.invalid/help", HandOff},
      {"https://accounts.example.com/authorize?client=1", HandOff},
      {"http://example.com/", HandOff},
      {"HTTPS://WWW.SONVEX.INVALID/", HandOff},
      {"mailto:support@sonvex.invalid?subject=Bug", HandOff},
      {"tel:+49301234567", HandOff},
      // An http address on loopback is not an application page either.
      {"http://localhost/", HandOff},
      {"http://svxapp.localhost/index.html", HandOff},
      {"http://localhost:3100/", HandOff},
      // Never opened on the page's behalf.
      {"file:///etc/passwd", Refuse},
      {"file:///home/user/Music/track.mp3", Refuse},
      {"smb://fileserver/share", Refuse},
      {"sonvex://share/abc", Refuse},
      {"svxipc://localhost/keys_local_id", Refuse},
      {"javascript:alert(1)", Refuse},
      {"ftp://example.com/file", Refuse},
      {"steam://run/1", Refuse},
      {"", Refuse},
      {"no scheme here", Refuse},
      {"://localhost/", Refuse},
  };
  for (const auto& c : cases) check(kEmbedded, c);
}

TEST(NavigationGuard, DevelopmentServerOrigin) {
  const GuardCase cases[] = {
      {"http://localhost:3100/", Stay},
      {"http://localhost:3100/sign-in/?next=%2Fhome", Stay},
      // http hosts are case-folded by a URL parser, and so is the scheme.
      {"HTTP://LOCALHOST:3100/home/", Stay},
      // One label more before or after the host, another port or scheme:
      // foreign.
      {"http://xlocalhost:3100/", HandOff},
      {"http://app.localhost:3100/", HandOff},
      {"http://localhost.evil.example:3100/", HandOff},
      {"http://localhost:3101/", HandOff},
      {"http://localhost/", HandOff},
      {"https://localhost:3100/", HandOff},
      // The host is what follows the user information.
      {"http://localhost:3100@evil.example/", HandOff},
      // A URL parser ends an http authority at a backslash.
      {"http://evil.example\\@localhost:3100/", HandOff},
      // The embedded origin is not the development build's.
      {"svxapp://localhost/", Refuse},
      {"http://localhost:99999/", Refuse},
  };
  for (const auto& c : cases) check(kDevServer, c);
}

TEST(NavigationGuard, HandsToTheSystemOnlyWebMailAndPhoneAddresses) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://www.sonvex.invalid/", true}, {"http://example.com", true}, {"mailto:a@b.example", true},
      {"tel:123", true},                    {"Tel:123", true},            {"file:///tmp/x", false},
      {"smb://host/share", false},          {"sonvex://u/alice", false},  {"x-custom:payload", false},
      {"about:blank", false},               {"data:,x", false},           {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(may_hand_to_system(c.url), c.allowed) << c.url;
}

TEST(AppOrigin, SerialisesAsTheBrowserDoes) {
  struct Case {
    const char* url;
    const char* origin;  // nullptr: none
  } cases[] = {
      {"http://localhost:3100/", "http://localhost:3100"},
      {"http://LocalHost:3100", "http://localhost:3100"},
      {"https://example.com:443/a", "https://example.com"},
      {"http://example.com:80/", "http://example.com"},
      {"svxapp://localhost/", "svxapp://localhost"},
      {"mailto:a@b.example", nullptr},
      {"http:///path", nullptr},
      {"http://host:port/", nullptr},
  };
  for (const auto& c : cases) {
    auto o = origin_of(c.url);
    if (c.origin == nullptr) {
      EXPECT_FALSE(o) << c.url;
    } else {
      ASSERT_TRUE(o) << c.url;
      EXPECT_EQ(o->text(), c.origin) << c.url;
    }
  }
}
