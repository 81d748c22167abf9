/*
 * Pins the names, version and addresses the program is built with, and checks that settings kept
 * in more than one place agree. The updater endpoint must match the backend address, the site
 * origin the site domain, and the embedded icon the file on disk. The last test builds the whole
 * context from these settings and serves a page through it. A deliberate change to a setting has
 * to be made here as well.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/app_handle.hpp"
#include "app/config.hpp"
#include "app/generated_context.hpp"

using namespace sonvex;
using namespace sonvex::app;

TEST(AppConfig, Identity) {
  EXPECT_EQ(config::kProductName, "Sonvex");
  EXPECT_EQ(config::kVersion, "0.1.8");
  // The numbers are a separate constant from the version text, so a new version has to change
  // both.
  EXPECT_EQ(config::kVersionNumbers.major, 0u);
  EXPECT_EQ(config::kVersionNumbers.minor, 1u);
  EXPECT_EQ(config::kVersionNumbers.patch, 8u);
  EXPECT_EQ(config::kIdentifier, "app.sonvex.desktop");
  EXPECT_EQ(config::kIdentifier.size(), 18u);
  EXPECT_EQ(kAppIdentifier, config::kIdentifier);
  EXPECT_EQ(config::kPackageInfo.name, "Sonvex");
  EXPECT_EQ(config::kPackageInfo.description, "Sonvex desktop");
  EXPECT_EQ(config::kPackageInfo.package_name, "sonvex");
  EXPECT_EQ(config::kDevUrl, "http://localhost:3100/");
  EXPECT_EQ(config::kFrontendDist, "../ui/out");
}

TEST(AppConfig, PluginSettingsCarryTheBuildSettings) {
  // The reference is const, and operator[] on a const json object requires the key to exist; it
  // does not insert a missing one.
  const json& p = config::plugin_settings();
  EXPECT_EQ(p.size(), 2u);
  // Only the one scheme is registered, so no other reaches the program.
  EXPECT_EQ(p["deep-link"].dump(), R"({"desktop":{"schemes":["sonvex"]}})");
  ASSERT_EQ(std::size(config::kDeepLinkSchemes), 1u);
  EXPECT_EQ(config::kDeepLinkSchemes[0], "sonvex");

  const json& u = p["updater"];
  ASSERT_EQ(u["endpoints"].size(), 1u);
  const std::string endpoint = u["endpoints"][0];
  EXPECT_EQ(endpoint, std::string(config::kBackendUrl) + "/storage/v1/object/public/downloads/desktop/latest.json");
  EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
  // An unexpanded "${...}" placeholder in the address would be caught here.
  EXPECT_EQ(endpoint.find("${"), std::string::npos);
  EXPECT_EQ(config::kUpdaterEndpoints[0], endpoint);
  EXPECT_EQ(u["pubkey"], std::string(config::kUpdaterPubkey));
  EXPECT_EQ(u["windows"]["installMode"], "passive");
}

TEST(AppConfig, SiteSettingsAgree) {
  const std::string d(config::kSiteDomain);
  EXPECT_TRUE(config::kSiteOrigin == "https://www." + d || config::kSiteOrigin == "https://" + d)
      << config::kSiteOrigin;
  EXPECT_FALSE(config::kWebauthnRpId.empty());
}

TEST(AppConfig, WindowIconIsTheBundlePngWithAlpha) {
  const ByteView png = config::window_icon_png();
  std::ifstream in(std::filesystem::path(SONVEX_ICONS_DIR) / "128x128.png", std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  ASSERT_EQ(std::string(png.begin(), png.end()), s.str());

  // PNG signature, then IHDR: width, height (big-endian), bit depth 8,
  // colour type 6 (RGBA).
  ASSERT_GT(png.size(), 33u);
  const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), png.begin()));
  // The signature fills bytes 0 to 7 and the chunk length 8 to 11, so the type name starts at 12,
  // the width at 16 and the height at 20, followed by bit depth at 24 and colour type at 25.
  EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
  auto be32 = [&](std::size_t at) {
    // Each byte is widened to an unsigned 32-bit value before the shift; as a plain int, a top
    // byte of 0x80 or more would run into the sign bit. The bytes 00 00 00 80 give 128.
    return std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 | std::uint32_t{png[at + 2]} << 8 | png[at + 3];
  };
  EXPECT_EQ(be32(16), 128u);
  EXPECT_EQ(be32(20), 128u);
  EXPECT_EQ(png[24], 8);
  EXPECT_EQ(png[25], 6);
}

TEST(AppConfig, GeneratedContextCarriesTheSite) {
  const GeneratedContext ctx = build_app_context(embedded_site());
  EXPECT_EQ(ctx.product_name, "Sonvex");
  EXPECT_EQ(ctx.identifier, "app.sonvex.desktop");
  EXPECT_EQ(ctx.package.version.patch, 8u);
  EXPECT_EQ(ctx.access_window, "main");
  EXPECT_FALSE(ctx.window_icon_png.empty());
  EXPECT_TRUE(ctx.plugin_settings->contains("updater"));
  auto root = ctx.assets.serve("/");
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(root->path, "/index.html");
}
