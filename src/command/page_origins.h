// Shared state (AppHandle::state<PageOrigins>()): origins the page is served
// from besides the desktop scheme, such as the bridge's address. Servers of
// the core that the page dials accept only these and the desktop origin.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace command {

inline constexpr const char* kDesktopOrigin = "tessaline://localhost";

struct PageOrigins {
  std::mutex mutex;
  std::vector<std::string> origins;
};

}  // namespace command
