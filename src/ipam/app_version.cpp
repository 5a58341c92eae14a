// The application's one version number, as the build names it (kept in a
// file of its own: it alone carries the definition).
#include "ipam/sync_import.h"

namespace ipam {

std::string_view app_version() { return TESS_APP_VERSION; }

}  // namespace ipam
