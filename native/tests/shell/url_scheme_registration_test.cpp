// The scheme registration, read back by GIO's own command-line tool: `gio
// open sonvex://…` must find our desktop entry as the default handler and
// start the executable with the link, whatever characters its path holds.

#include <gtest/gtest.h>
#include <glib.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/gtk/url_scheme_registration.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace sonvex;
namespace gtk = sonvex::shell::gtk;

namespace {

constexpr std::string_view kSchemes[] = {"sonvex"};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

class SchemeRegistration : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/sonvex-scheme-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root = tmpl;
    fs::create_directories(root / "system");
    // Only our directories: no handler of the machine can answer.
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root / "system").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (root / "system").c_str(), 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
  }
  void TearDown() override { fs::remove_all(root); }

  fs::path mimeapps() const { return root / "config" / "mimeapps.list"; }

  // A handler program at `dir_name` that writes the arguments it was started
  // with, each followed by a NUL, to `record`.
  fs::path handler(const std::string& dir_name, const fs::path& record) {
    const fs::path dir = root / "bin" / dir_name;
    fs::create_directories(dir);
    const fs::path exe = dir / "handler";
    write_file(exe, "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > '" + record.string() + ".part' && mv '" +
                        record.string() + ".part' '" + record.string() + "'\n");
    fs::permissions(exe, fs::perms::owner_all);
    return exe;
  }

  // Runs `gio open <url>` and returns the arguments the handler got.
  std::vector<std::string> open_with_gio(const std::string& url, const fs::path& record) {
    std::vector<std::string> args = {SONVEX_GIO, "open", url};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, SONVEX_GIO, nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "gio open " << url;
    // The handler runs on its own after gio has left; give a loaded machine
    // plenty of time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::vector<std::string> got;
    std::string all = read_file(record);
    std::size_t start = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i] == '\0') {
        got.push_back(all.substr(start, i - start));
        start = i + 1;
      }
    }
    return got;
  }

  fs::path root;
};

}  // namespace

TEST_F(SchemeRegistration, GioStartsTheExecutableWithTheLinkWhateverItsPath) {
  // A '%' in the path is written as the format requires ("%%"), but GLib
  // (2.74) tells whether an entry takes URLs from the first '%' of Exec
  // alone, so such a path is left out here.
  const std::string names[] = {
      "plain", "with space", "quote\"d", "single'quote", "dollar$HOME", "back\\slash",
      "tick`id`", "semi;colon&amp", "tab\there", "new\nline", "ümlaut", " leading-blank",
  };
  int i = 0;
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    const fs::path record = root / ("record-" + std::to_string(i++));
    const fs::path exe = handler(name, record);
    ASSERT_TRUE(gtk::register_url_schemes("Sonvex", kSchemes, exe).ok());
    const auto args = open_with_gio("sonvex://share/abc?x=1&y=%20z", record);
    EXPECT_EQ(args, (std::vector<std::string>{exe.string(), "sonvex://share/abc?x=1&y=%20z"}));
  }
}

TEST_F(SchemeRegistration, KeepsTheRestOfMimeappsListAndRewritesItsOwnEntry) {
  fs::create_directories(mimeapps().parent_path());
  write_file(mimeapps(),
             "# the user's own\n[Default Applications]\nx-scheme-handler/https=browser.desktop\n"
             "x-scheme-handler/sonvex=stale.desktop\n\n[Added Associations]\ntext/plain=editor.desktop;\n");
  const fs::path record = root / "record";
  const fs::path exe = handler("moved", record);
  ASSERT_TRUE(gtk::register_url_schemes("Sonvex", kSchemes, exe).ok());

  GKeyFile* list = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(list, mimeapps().c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr));
  auto value = [&](const char* group, const char* key) {
    gchar* v = g_key_file_get_string(list, group, key, nullptr);
    std::string out = v ? v : "<none>";
    g_free(v);
    return out;
  };
  EXPECT_EQ(value("Default Applications", "x-scheme-handler/https"), "browser.desktop");
  EXPECT_EQ(value("Default Applications", "x-scheme-handler/sonvex"), std::string(gtk::kUrlHandlerDesktopId));
  EXPECT_EQ(value("Added Associations", "text/plain"), "editor.desktop;");
  g_key_file_free(list);
  EXPECT_NE(read_file(mimeapps()).find("# the user's own"), std::string::npos);

  const auto entry = read_file(root / "data" / "applications" / gtk::kUrlHandlerDesktopId);
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/sonvex;\n"), std::string::npos);
  EXPECT_EQ(open_with_gio("sonvex://u/alice", record), (std::vector<std::string>{exe.string(), "sonvex://u/alice"}));
}

TEST_F(SchemeRegistration, LeavesAMimeappsListItCannotReadAlone) {
  fs::create_directories(mimeapps().parent_path());
  const std::string garbage = "this is not a key file\n\x01\x02";
  write_file(mimeapps(), garbage);
  EXPECT_FALSE(gtk::register_url_schemes("Sonvex", kSchemes, root / "bin" / "sonvex").ok());
  EXPECT_EQ(read_file(mimeapps()), garbage);
}
