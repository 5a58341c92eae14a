// Opening a path with the desktop's default application (xdg-open), waiting
// for the opener's answer so a caller can tell the user when nothing opened.
#pragma once

#include <string>

#include "base/result.h"

namespace base {

// Runs `xdg-open path` (found on PATH, the path one argument, never through a
// shell) and waits for it; an opener that cannot start or exits non-zero is
// an error naming why.
Status open_with_desktop(const std::string& path);

}  // namespace base
