#include "base/backoff.h"

#include <algorithm>

namespace base {

std::chrono::milliseconds failure_delay(size_t recent_failures) {
  using namespace std::chrono_literals;
  constexpr size_t kFree = 3;
  if (recent_failures < kFree) return 0ms;
  const size_t doublings = std::min<size_t>(recent_failures - kFree, 5);
  return std::min<std::chrono::milliseconds>(250ms * (size_t{1} << doublings), 4000ms);
}

}  // namespace base
