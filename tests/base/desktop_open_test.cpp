// The desktop opener against stand-in xdg-open scripts on PATH: the answer
// follows the opener's exit, and the path reaches it as one argument.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/desktop_open.h"

namespace {

namespace fs = std::filesystem;

class DesktopOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tess-open-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    ::setenv("PATH", dir_.c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    fs::remove_all(dir_);
  }
  // An xdg-open that writes its arguments, one a line, and exits with `code`.
  void opener(int code) {
    const fs::path script = dir_ / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << (dir_ / "args").string()
                          << "'\nexit " << code << "\n";
    ::chmod(script.c_str(), 0755);
  }
  std::string args() {
    std::ifstream in(dir_ / "args");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
  std::string old_path_;
};

TEST_F(DesktopOpen, AnswersTheOpenersExit) {
  struct Case {
    int code;
    bool ok;
    const char* error;
  };
  for (const Case& c : {Case{0, true, ""}, Case{3, false, "xdg-open 退出码 3"}}) {
    opener(c.code);
    auto st = base::open_with_desktop("/data/my folder; rm -rf x");
    EXPECT_EQ(st.ok(), c.ok) << c.code;
    if (!c.ok) EXPECT_EQ(st.error(), c.error);
    EXPECT_EQ(args(), "/data/my folder; rm -rf x\n");
  }
}

TEST_F(DesktopOpen, NoOpenerIsAnError) {
  auto st = base::open_with_desktop("/tmp");
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().find("xdg-open 无法启动"), std::string::npos) << st.error();
}

}  // namespace
