// How long a guess waits after earlier wrong ones: the one rule for every
// place that checks a password, a recovery code or a secret.
#pragma once

#include <chrono>
#include <cstddef>

namespace base {

// Nothing for the first three failures, then 0.25 s doubling to at most 4 s.
std::chrono::milliseconds failure_delay(size_t recent_failures);

}  // namespace base
