#include "support/data_home.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

namespace test_support {

namespace fs = std::filesystem;

bool is_test_data_home(const fs::path& home) {
  std::error_code ec;
  return fs::is_regular_file(home / kDataHomeMark, ec);
}

namespace {

bool mark(const fs::path& home) {
  std::error_code ec;
  fs::create_directories(home, ec);
  std::ofstream(home / kDataHomeMark) << "made by the tests; they may empty this folder\n";
  return is_test_data_home(home);
}

fs::path& temporary_home() {
  static fs::path path;
  return path;
}

void remove_temporary_home() {
  std::error_code ec;
  if (!temporary_home().empty()) fs::remove_all(temporary_home(), ec);
}

[[noreturn]] void refuse(const std::string& why) {
  std::fprintf(stderr, "test data folder: %s\n", why.c_str());
  std::fflush(stderr);
  std::_Exit(2);
}

struct DataHomeGuard {
  DataHomeGuard() {
    const char* env = std::getenv("XDG_DATA_HOME");
    if (!env || !*env) {
      std::string tmpl = (fs::temp_directory_path() / "tess-test-data-XXXXXX").string();
      if (!mkdtemp(tmpl.data()) || !mark(tmpl)) refuse("cannot make a temporary folder");
      temporary_home() = tmpl;
      std::atexit(remove_temporary_home);
      setenv("XDG_DATA_HOME", tmpl.c_str(), 1);
      return;
    }
    const fs::path home(env);
    if (is_test_data_home(home)) return;
    std::error_code ec;
    if (!fs::exists(home, ec) || fs::is_empty(home, ec)) {
      if (!mark(home)) refuse("cannot mark " + home.string());
      return;
    }
    refuse("refusing to run on XDG_DATA_HOME=" + home.string() + ": the tests did not make it (no " +
           kDataHomeMark + " in it) and would empty it. Unset XDG_DATA_HOME or name an empty folder.");
  }
};

const DataHomeGuard guard;

}  // namespace

}  // namespace test_support
