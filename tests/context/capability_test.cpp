#include "context/capability.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using context::capability_allows;
using context::fs_path_allowed;

TEST(Capability, AllowsExactlyTheGrantedCalls) {
  struct Case {
    std::string_view call;
    bool allowed;
  };
  const Case cases[] = {
      {"plugin:window|show", true},
      {"plugin:window|hide", true},
      {"plugin:window|set_focus", true},
      {"plugin:window|minimize", true},
      {"plugin:window|unminimize", true},
      {"plugin:window|is_minimized", true},
      {"plugin:window|is_visible", true},
      {"plugin:window|title", true},
      {"plugin:window|close", false},
      {"plugin:window|destroy", false},
      {"plugin:window|set_title", false},
      {"plugin:window|maximize", false},
      {"plugin:app|version", true},
      {"plugin:app|name", true},
      {"plugin:app|identifier", true},
      {"plugin:app|app_show", false},
      {"plugin:event|listen", true},
      {"plugin:event|unlisten", true},
      {"plugin:event|emit", true},
      {"plugin:event|emit_to", true},
      {"plugin:menu|popup", true},
      {"plugin:tray|set_tooltip", true},
      {"plugin:store|load", true},
      {"plugin:store|get", true},
      {"plugin:store|set", true},
      {"plugin:store|save", true},
      {"plugin:store|entries", true},
      {"plugin:store|get_store", false},
      {"plugin:store|reload", false},
      {"plugin:dialog|open", true},
      {"plugin:dialog|save", true},
      {"plugin:dialog|message", true},
      {"plugin:dialog|ask", false},
      {"plugin:dialog|confirm", false},
      {"plugin:shell|open", true},
      {"plugin:shell|execute", false},
      {"plugin:shell|spawn", false},
      {"plugin:fs|read_file", true},
      {"plugin:fs|write_text_file", true},
      {"plugin:fs|mkdir", true},
      {"plugin:fs|exists", true},
      {"plugin:path|resolve_directory", false},
      {"plugin:image|new", false},
      {"plugin:resources|close", false},
      {"plugin:webview|print", false},
      {"plugin:webview|create_webview_window", false},
      {"plugin:core:window|show", false},  // the page uses the short namespace
      {"plugin:window|", false},
      {"plugin:|show", false},
      {"plugin:window", false},
      {"window|show", false},
      {"plugin:Window|show", false},
      {"plugin:window|show ", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(capability_allows(c.call), c.allowed) << c.call;
}

TEST(Capability, OnlyTheMainWindowIsAdmitted) {
  EXPECT_TRUE(capability_allows("plugin:window|show", "main"));
  EXPECT_FALSE(capability_allows("plugin:window|show", "other"));
  EXPECT_FALSE(capability_allows("plugin:window|show", ""));
}

TEST(Capability, GrantsOneHundredFifteenCommands) {
  const auto calls = context::allowed_calls();
  EXPECT_EQ(calls.size(), 115u);
  for (const auto& call : calls) EXPECT_TRUE(capability_allows(call)) << call;
  EXPECT_EQ(context::main_capability().identifier, "main-capability");
}

TEST(Capability, RefusalNamesTheCallAndTheCapability) {
  EXPECT_EQ(context::capability_refusal("plugin:store|get_store"),
            "plugin:store|get_store not allowed by the capability main-capability");
}

namespace {

const context::ScopeDirs kDirs{
    .home = "/home/eng",
    .desktop = "/home/eng/Desktop",
    .document = "/home/eng/Documents",
    .download = "/home/eng/Downloads",
    .appconfig = "/home/eng/.config/com.tessaline.app",
};

}  // namespace

TEST(FsScope, CommandScopesAndTheGlobalScope) {
  const std::set<std::string> none;
  struct Case {
    std::string_view command, path;
    bool allowed;
  };
  const Case cases[] = {
      {"read_file", "/home/eng/Documents/report.xlsx", true},
      {"plugin:fs|read_file", "/home/eng/Documents/report.xlsx", true},
      {"read_file", "/home/eng/.ssh/id_rsa", true},  // leading dots match like any name
      {"read_file", "/home/eng/a/b/c/d.txt", true},  // "**" reaches any depth
      {"read_file", "/etc/passwd", false},
      {"read_file", "/home/eng/../etc/passwd", false},
      {"read_file", "/home/eng/Documents/../../../etc/shadow", false},
      {"read_file", "/home/engineer/x", false},  // a sibling with the same prefix
      {"read_file", "/home/eng", false},
      {"read_file", "relative/file.txt", false},
      {"write_text_file", "/home/eng/Documents/report.txt", false},
      {"read_text_file", "/home/eng/Documents/report.txt", false},
      {"write_file", "/home/eng/Desktop/out.pdf", true},
      {"open", "/home/eng/Desktop/out.pdf", true},
      {"write", "/home/eng/Desktop/out.pdf", true},
      {"exists", "/home/eng/Downloads/a.csv", true},
      {"stat", "/home/eng/Downloads/a.csv", true},
      {"lstat", "/home/eng/Downloads/a.csv", false},
      {"mkdir", "/home/eng/newdir", false},
      {"remove", "/home/eng/Documents/x", false},
      {"mkdir", "/home/eng/.config/com.tessaline.app/cache", true},
      {"mkdir", "/home/eng/.config/com.tessaline.app", true},
      {"write_text_file", "/home/eng/.config/com.tessaline.app/settings.json", true},
      {"remove", "/home/eng/.config/com.tessaline.app/./old.json", true},
      {"write_text_file", "/home/eng/.config/com.tessaline.app/a/b.json", false},  // "*" is one level
      {"read_file", "/home/eng/.config/com.tessaline.app/../other/x", true},  // still under $HOME
      {"write_text_file", "/home/eng/.config/com.tessaline.app/../other.json", false},
      {"truncate", "/home/eng/.config/com.tessaline.app/x.log", true},
      {"execute", "/home/eng/.config/com.tessaline.app/x", false},  // not a granted command
      {"plugin:store|get", "/home/eng/.config/com.tessaline.app/x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fs_path_allowed(c.command, c.path, kDirs, none), c.allowed) << c.command << " " << c.path;
  }
}

TEST(FsScope, DialogPickedPathsAreAllowedForEveryFileCommand) {
  const std::string picked = "/home/eng/Documents/report.txt";
  std::set<std::string> dialog{picked, "/mnt/usb/export.csv"};
  EXPECT_FALSE(fs_path_allowed("write_text_file", picked, kDirs, {}));
  EXPECT_TRUE(fs_path_allowed("write_text_file", picked, kDirs, dialog));
  EXPECT_TRUE(fs_path_allowed("write_text_file", "/home/eng/Documents/./report.txt", kDirs, dialog));
  EXPECT_TRUE(fs_path_allowed("read_text_file", "/mnt/usb/export.csv", kDirs, dialog));
  EXPECT_FALSE(fs_path_allowed("read_text_file", "/mnt/usb/other.csv", kDirs, dialog));
  EXPECT_FALSE(fs_path_allowed("write_text_file", "/mnt/usb/export.csv/../../etc/passwd", kDirs, dialog));
}

TEST(FsScope, EmptyFoldersMatchNothing) {
  const context::ScopeDirs empty{};
  EXPECT_FALSE(fs_path_allowed("read_file", "/home/eng/x", empty, {}));
  EXPECT_FALSE(fs_path_allowed("mkdir", "/x", empty, {}));
}

TEST(FsScope, Normalisation) {
  EXPECT_EQ(context::normalize_scope_path("/a/./b//c/../d/"), "/a/b/d");
  EXPECT_EQ(context::normalize_scope_path("/../.."), "/");
  EXPECT_EQ(context::normalize_scope_path("a/b"), "");
  EXPECT_EQ(context::normalize_scope_path(""), "");
}

TEST(FsScope, FoldersFromUserDirs) {
  const std::string text =
      "# written by xdg-user-dirs-update\n"
      "XDG_DESKTOP_DIR=\"$HOME/桌面\"\n"
      "XDG_DOWNLOAD_DIR=\"/data/downloads\"\n"
      "XDG_DOCUMENTS_DIR=relative-is-ignored\n";
  const auto dirs = context::scope_dirs_from("/home/eng/", text, "/home/eng/.local/share/com.tessaline.app");
  EXPECT_EQ(dirs.home, "/home/eng");
  EXPECT_EQ(dirs.desktop, "/home/eng/桌面");
  EXPECT_EQ(dirs.document, "/home/eng/Documents");
  EXPECT_EQ(dirs.download, "/data/downloads");
  EXPECT_EQ(dirs.appconfig, "/home/eng/.local/share/com.tessaline.app");
  EXPECT_TRUE(fs_path_allowed("exists", "/data/downloads/a.csv", dirs, {}));
  EXPECT_TRUE(fs_path_allowed("write_text_file", "/home/eng/.local/share/com.tessaline.app/devices.json", dirs, {}));
}
