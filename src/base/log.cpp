#include "base/log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace base {

namespace {
std::mutex& log_mutex() {
  static std::mutex m;
  return m;
}
}  // namespace

void log_line(std::string_view component, std::string_view text) {
  std::string line;
  line.reserve(component.size() + text.size() + 2);
  line.append(component).append(" ").append(text).push_back('\n');
  std::lock_guard<std::mutex> lock(log_mutex());
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void log_debug(std::string_view component, std::string_view text) {
  static const bool enabled = std::getenv("TESSALINE_DEBUG") != nullptr;
  if (enabled) log_line(component, text);
}

}  // namespace base
