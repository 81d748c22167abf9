/*
 * Checks how a system description is put together from os-release text, firmware files and values
 * of the running kernel. The cases that need files write them under a fresh temporary directory
 * and pass the paths to describe_system through SystemSources, so the expected names do not depend
 * on the machine's own files. The architecture and the fallback name do come from the machine, and
 * are compared with what uname prints through run_hidden.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "fs_test_util.hpp"
#include "platform/run_hidden.hpp"
#include "platform/system_info.hpp"

using namespace sonvex;
using platform::SystemSources;

namespace {

// What coreutils' uname prints, the independent source of these two values.
std::string uname_says(const char* option) {
  const std::string args[] = {option};
  auto out = platform::run_hidden("uname", args);
  // Throws because ASSERT macros need a function returning void; GoogleTest reports the exception
  // as a failure of the calling test.
  if (!out) throw std::runtime_error("uname printed nothing");
  return *out;
}

void put(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  // The temporary stream closes at the end of this statement, so the text is on file before
  // describe_system reads it.
  std::ofstream(p, std::ios::binary) << text;
}

struct Fixture {
  // Must stay declared before sources, whose initializer builds its paths from it.
  test::TempDir dir;
  SystemSources sources{{dir / "etc/os-release", dir / "usr/lib/os-release"}, dir / "dmi"};
};

}  // namespace

// Made by tests/vectors/os_release.py (python3's own os-release reader).
TEST(SystemInfo, OsReleaseValuesReadAsPythonReadsThem) {
  // A missing key and an empty value both give an empty string, and an opening quote without its
  // partner stays in the value.
  const std::pair<std::string, std::string> rows[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n", "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME='Fedora Linux 39 (Workstation Edition)'\n", "Fedora Linux 39 (Workstation Edition)"},
      {"PRETTY_NAME=Arch\n", "Arch"},
      {"PRETTY_NAME=\"A \\\"quoted\\\" \\$HOME \\\\ \\`x\\` name\"\n", "A \"quoted\" $HOME \\ `x` name"},
      {"# PRETTY_NAME=\"commented out\"\nPRETTY_NAME=\"kept\"\n", "kept"},
      {"PRETTY_NAME=\"first\"\nPRETTY_NAME=\"last\"\n", "last"},
      {"NAME=\"No pretty name\"\nPRETTY_NAME_EXTRA=\"x\"\n", ""},
      {"PRETTY_NAME=\"\"\n", ""},
      {"PRETTY_NAME=\"unterminated\n", "\"unterminated"},
  };
  for (const auto& [text, expected] : rows) EXPECT_EQ(platform::os_release_value(text, "PRETTY_NAME"), expected) << text;
}

TEST(SystemInfo, ValuesFromTheFilesAndUname) {
  Fixture f;
  put(f.dir / "etc/os-release", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
  put(f.dir / "usr/lib/os-release", "PRETTY_NAME=\"not read\"\n");
  put(f.dir / "dmi/sys_vendor", "LENOVO\n");
  put(f.dir / "dmi/product_name", "20XW0055GE\n");
  const auto d = platform::describe_system(f.sources);
  EXPECT_EQ(d.os_version, "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(d.model, "LENOVO 20XW0055GE");
  EXPECT_EQ(d.arch, uname_says("-m"));
}

TEST(SystemInfo, TheKernelReleaseStandsInForAMissingOrBlankName) {
  const std::string kernel = uname_says("-r");
  struct Row {
    const char* etc;  // nullptr: no such file
    const char* usr;
    std::string expected;
  };
  const Row rows[] = {
      {nullptr, nullptr, kernel},
      {nullptr, "PRETTY_NAME=\"From usr/lib\"\n", "From usr/lib"},
      {"NAME=Debian\n", "PRETTY_NAME=\"From usr/lib\"\n", kernel},  // the first file that exists is the only one read
      {"PRETTY_NAME=\"   \"\n", nullptr, kernel},
      {"PRETTY_NAME=\"  Padded\t\"\n", nullptr, "Padded"},
      {"", nullptr, kernel},
  };
  for (const auto& r : rows) {
    // A new directory for each row, or a file from an earlier row would stand in for one marked
    // nullptr.
    Fixture f;
    if (r.etc) put(f.dir / "etc/os-release", r.etc);
    if (r.usr) put(f.dir / "usr/lib/os-release", r.usr);
    EXPECT_EQ(platform::describe_system(f.sources).os_version, r.expected) << (r.etc ? r.etc : "-") << (r.usr ? r.usr : "-");
  }
}

TEST(SystemInfo, ModelFromWhatTheFirmwareTells) {
  struct Row {
    const char* vendor;  // nullptr: no such file
    const char* product;
    const char* expected;
  };
  // Each part is trimmed, and a space joins them only when both have text: "QEMU" alone gets no
  // trailing space.
  const Row rows[] = {
      {nullptr, nullptr, ""},
      {" \n", "\t\n", ""},  // blank values, as some boards ship them
      {"QEMU\n", nullptr, "QEMU"},
      {nullptr, "Standard PC (Q35 + ICH9, 2009)\n", "Standard PC (Q35 + ICH9, 2009)"},
      {"  Dell Inc.  \n", "\nXPS 13 9310\n\n", "Dell Inc. XPS 13 9310"},
      {"Vendor\xFF\n", "Board", "Vendor\xEF\xBF\xBD Board"},  // invalid UTF-8 replaced
  };
  for (const auto& r : rows) {
    Fixture f;
    // Made even when the row writes no file, so the first row covers an empty directory, unlike
    // the last check below.
    std::filesystem::create_directories(f.dir / "dmi");
    if (r.vendor) put(f.dir / "dmi/sys_vendor", r.vendor);
    if (r.product) put(f.dir / "dmi/product_name", r.product);
    EXPECT_EQ(platform::describe_system(f.sources).model, r.expected);
  }
  Fixture none;  // no DMI directory at all
  EXPECT_EQ(platform::describe_system(none.sources).model, "");
}
