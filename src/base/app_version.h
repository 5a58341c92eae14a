// The application's one version number, as the build names it: the
// application's identity and every text that quotes the version read it here.
#pragma once

#include <string_view>

namespace base {

struct VersionNumbers {
  int major = 0;
  int minor = 0;
  int patch = 0;
};

// "1.2.1"
std::string_view app_version();
// The same number in its three parts.
VersionNumbers app_version_numbers();

}  // namespace base
