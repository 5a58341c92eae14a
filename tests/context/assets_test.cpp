#include "context/assets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

const fs::path kDist = TESS_UI_DIST;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::set<std::string> dist_keys() {
  std::set<std::string> keys;
  for (const auto& e : fs::recursive_directory_iterator(kDist)) {
    if (e.is_regular_file()) keys.insert("/" + fs::relative(e.path(), kDist).generic_string());
  }
  return keys;
}

std::string first_key_with_suffix(std::string_view suffix) {
  for (auto k : context::asset_keys()) {
    if (k.starts_with("/assets/") && k.ends_with(suffix)) return std::string(k);
  }
  return {};
}

}  // namespace

TEST(Assets, TableHoldsExactlyTheFilesOfTheBuild) {
  std::set<std::string> table;
  for (auto k : context::asset_keys()) table.insert(std::string(k));
  EXPECT_EQ(table, dist_keys());
  EXPECT_TRUE(table.count("/index.html"));
  EXPECT_TRUE(table.count("/logo.png"));
}

TEST(Assets, EveryStoredStreamDecompressesToItsFile) {
  std::size_t stored = 0, raw = 0;
  for (auto key : context::asset_keys()) {
    SCOPED_TRACE(std::string(key));
    auto bytes = context::asset_bytes(key);
    ASSERT_TRUE(bytes.has_value());
    const std::string on_disk = read_file(kDist / std::string(key.substr(1)));
    EXPECT_EQ(*bytes, on_disk);
    stored += *context::asset_stored_size(key);
    raw += on_disk.size();
  }
  // Text dominates the build, so the table is well under half the files' size.
  EXPECT_LT(stored * 2, raw);
}

TEST(Assets, PerfectHashFindsEveryKeyAndRejectsOthers) {
  const auto keys = context::asset_keys();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto found = context::find_asset(keys[i]);
    ASSERT_TRUE(found.has_value()) << keys[i];
    EXPECT_EQ(*found, i);
  }
  const std::string_view foreign_keys[] = {"/nope.js", "index.html", "/index.htm", "/INDEX.HTML", "", "/",
                                           "/assets/", "/logo.png/", std::string_view("/index.html\0x", 13)};
  for (std::string_view foreign : foreign_keys) {
    EXPECT_FALSE(context::find_asset(foreign).has_value()) << foreign;
    EXPECT_FALSE(context::asset_bytes(foreign).has_value()) << foreign;
  }
}

TEST(Assets, ScriptHashesCoverEveryScript) {
  std::size_t scripts = 0;
  for (auto k : context::asset_keys()) scripts += k.ends_with(".js");
  ASSERT_GT(scripts, 0u);
  const auto hashes = context::script_hashes();
  ASSERT_EQ(hashes.size(), scripts);
  for (auto h : hashes) {
    // "'sha256-" + 44 Base64 characters of a 32-byte digest + "'"
    EXPECT_TRUE(h.starts_with("'sha256-")) << h;
    EXPECT_TRUE(h.ends_with("='")) << h;
    EXPECT_EQ(h.size(), 8u + 44u + 1u) << h;
  }
}

TEST(Assets, PathsThatServeTheIndexPage) {
  const std::string index = read_file(kDist / "index.html");
  for (std::string_view path : {"/", "", "/index.html", "/index.html?x=1", "/settings", "/settings/",
                                "/devices/abc?tab=1", "/assets/nope.js", "/%69ndex.html"}) {
    SCOPED_TRACE(std::string(path));
    auto served = context::serve_asset(path);
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->key, "/index.html");
    EXPECT_EQ(served->content_type, "text/html");
    EXPECT_EQ(served->body, index);
  }
}

TEST(Assets, LogoIsServedByteForByte) {
  auto served = context::serve_asset("/logo.png");
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->key, "/logo.png");
  EXPECT_EQ(served->content_type, "image/png");
  EXPECT_EQ(served->body, read_file(kDist / "logo.png"));
}

TEST(Assets, ScriptsAndStylesCarryTheirTypes) {
  const std::string js = first_key_with_suffix(".js");
  ASSERT_FALSE(js.empty());
  auto served = context::serve_asset(js + "?v=2");
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->key, js);
  EXPECT_EQ(served->content_type, "text/javascript");
  EXPECT_EQ(served->body, read_file(kDist / js.substr(1)));

  const std::string css = first_key_with_suffix(".css");
  ASSERT_FALSE(css.empty());
  EXPECT_EQ(context::serve_asset(css)->content_type, "text/css");
}

TEST(Assets, ContentTypesByExtension) {
  struct Case {
    std::string_view key, type;
  };
  for (const Case& c : {Case{"/a.html", "text/html"}, Case{"/a.js", "text/javascript"},
                        Case{"/a.css", "text/css"}, Case{"/a.png", "image/png"},
                        Case{"/a.svg", "image/svg+xml"}, Case{"/a.json", "application/json"},
                        Case{"/a.woff2", "font/woff2"}, Case{"/a.ico", "image/x-icon"},
                        Case{"/A.PNG", "image/png"}, Case{"/a.bin", "application/octet-stream"},
                        Case{"/assets.d/noext", "application/octet-stream"}}) {
    EXPECT_EQ(context::content_type_for(c.key), c.type) << c.key;
  }
}
