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

void check(const AppOrigin& app, const NavigationRequest& request, NavigationVerdict verdict) {
  EXPECT_EQ(classify_navigation(request, app), verdict);
  RecordingOpener opener;
  const bool allowed = navigation_guard(request, app, opener);
  EXPECT_EQ(allowed, verdict == Stay);
  if (verdict == HandOff) {
    EXPECT_EQ(opener.opened, std::vector<std::string>{std::string(request.url)});
  } else {
    EXPECT_TRUE(opener.opened.empty());
  }
}

// The address tables: each as the user's click in the top document.
void check(const AppOrigin& app, const GuardCase& c) {
  SCOPED_TRACE(c.url);
  check(app, NavigationRequest{c.url, true, true}, c.verdict);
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

TEST(NavigationGuard, OnlyTheTopDocumentOnTheUsersGestureReachesTheSystem) {
  struct Case {
    const char* what;
    NavigationRequest request;
    NavigationVerdict verdict;
  };
  const Case cases[] = {
      {"a link the user clicks", {"https://www.sonvex.invalid/help", true, true}, HandOff},
      {"a mail link the user clicks", {"mailto:support@sonvex.invalid", true, true}, HandOff},
      {"a new window the user asks for", {"https://www.sonvex.invalid/terms", true, true}, HandOff},
      // What a page does on its own, or a frame in it does, is refused.
      {"<iframe src=https://…>", {"https://www.sonvex.invalid/", false, false}, Refuse},
      {"<iframe src=mailto:…>", {"mailto:support@sonvex.invalid", false, false}, Refuse},
      {"a timed location.href change", {"https://www.sonvex.invalid/", true, false}, Refuse},
      {"a redirect of the top document", {"http://example.com/landing", true, false}, Refuse},
      {"a link the user clicks in a frame", {"https://www.sonvex.invalid/help", false, true}, Refuse},
      {"a phone link the user clicks in a frame", {"tel:+49301234567", false, true}, Refuse},
      {"a file the user clicks", {"file:///etc/passwd", true, true}, Refuse},
      // The application's own addresses load anywhere, clicked or not.
      {"a route changed by script", {"svxapp://localhost/home/", true, false}, Stay},
      {"a frame of the application", {"svxapp://localhost/embed/", false, false}, Stay},
      {"a srcdoc frame", {"about:srcdoc", false, false}, Stay},
      {"a data: frame", {"data:text/html,<p>x</p>", false, false}, Stay},
      {"a blob: document", {"blob:svxapp://localhost/7d6b6f1c-1d8e-4a4e-9a55-0f3e1b8f0a11", true, false}, Stay},
      {"another port of the application's host", {"svxapp://localhost:1/", true, true}, Refuse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    check(kEmbedded, c.request, c.verdict);
  }
}

TEST(NavigationGuard, TheFramePolicyAdmitsTheApplicationsOwnAddresses) {
  // As a Content-Security-Policy reads frame-src 'self' data: blob: (about:
  // is never checked): 'self' is exactly the page's origin.
  struct Case {
    const char* url;
    bool admitted;
  } cases[] = {
      {"svxapp://localhost/embed/", true},
      {"svxapp://localhost:8080/", false},
      {"svxapp://LOCALHOST/", false},
      {"about:blank", true},
      {"about:srcdoc", true},
      {"data:text/html,<p>x</p>", true},
      {"blob:svxapp://localhost/7d6b6f1c-1d8e-4a4e-9a55-0f3e1b8f0a11", true},
      {"https://www.sonvex.invalid/", false},
      {"mailto:support@sonvex.invalid", false},
      {"tel:123", false},
      {"file:///etc/passwd", false},
  };
  for (const auto& c : cases) EXPECT_EQ(frame_policy_admits(c.url, kEmbedded), c.admitted) << c.url;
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
