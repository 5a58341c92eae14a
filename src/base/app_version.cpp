// The only file the build hands the version to, so a new version rebuilds
// this file alone.
#include "base/app_version.h"

namespace base {

std::string_view app_version() { return TESS_APP_VERSION; }

VersionNumbers app_version_numbers() {
  return {TESS_APP_VERSION_MAJOR, TESS_APP_VERSION_MINOR, TESS_APP_VERSION_PATCH};
}

}  // namespace base
