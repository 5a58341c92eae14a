#include "context/app_context.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

TEST(AppContext, IdentityAndMainWindow) {
  const auto ctx = context::build_app_context();
  EXPECT_EQ(ctx.identity.display_name, "Tessaline");
  EXPECT_EQ(ctx.identity.version, "1.2.1");
  EXPECT_EQ(ctx.identity.semver.major, 1);
  EXPECT_EQ(ctx.identity.semver.minor, 2);
  EXPECT_EQ(ctx.identity.semver.patch, 1);
  EXPECT_EQ(ctx.identity.identifier, "com.tessaline.app");
  EXPECT_EQ(ctx.identity.package_name, "tessaline");

  ASSERT_EQ(ctx.windows.size(), 1u);
  const auto& w = context::main_window(ctx);
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Tessaline");
  EXPECT_EQ(w.width, 1200);
  EXPECT_EQ(w.height, 800);
  EXPECT_FALSE(w.center);
  EXPECT_TRUE(w.resizable);
  EXPECT_FALSE(w.min_width || w.min_height || w.max_width || w.max_height);
  EXPECT_FALSE(w.zoom_hotkeys_enabled);
  EXPECT_FALSE(w.use_https_scheme);
  EXPECT_TRUE(w.visible && w.decorations);
  EXPECT_FALSE(w.devtools.value_or(false));

  EXPECT_FALSE(ctx.security.content_security_policy.has_value());
  ASSERT_EQ(ctx.security.capabilities.size(), 1u);
  EXPECT_EQ(ctx.security.capabilities[0], "main-capability");
  EXPECT_EQ(ctx.bundle_icons.size(), 5u);
  EXPECT_FALSE(ctx.plugins.fs_require_literal_leading_dot);
}

TEST(AppContext, DefaultIconIsTheFirstImageOfTheIconFile) {
  const auto ctx = context::build_app_context();
  const auto& icon = ctx.default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);

  // The first entry of icon.ico is a bottom-up BGRA bitmap after a 40-byte header.
  std::ifstream in(TESS_ICON_ICO, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  const std::string ico = s.str();
  ASSERT_GT(ico.size(), 22u);
  auto le32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(ico[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(ico[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(ico[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(ico[at + 3])) << 24;
  };
  const std::size_t pixels = le32(18) + 40;
  for (std::size_t y : {0u, 5u, 16u, 31u}) {
    for (std::size_t x : {0u, 16u, 31u}) {
      const std::size_t src = pixels + ((31 - y) * 32 + x) * 4;
      const std::size_t dst = (y * 32 + x) * 4;
      EXPECT_EQ(icon.rgba[dst + 0], static_cast<unsigned char>(ico[src + 2]));
      EXPECT_EQ(icon.rgba[dst + 1], static_cast<unsigned char>(ico[src + 1]));
      EXPECT_EQ(icon.rgba[dst + 2], static_cast<unsigned char>(ico[src + 0]));
      EXPECT_EQ(icon.rgba[dst + 3], static_cast<unsigned char>(ico[src + 3]));
    }
  }
  // Not a blank image: the corner is transparent, the centre opaque.
  EXPECT_EQ(icon.rgba[3], 0);
  EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
}
