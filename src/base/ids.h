// Identifiers, clocks and random bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace base {

// Random UUID v4, 36 lowercase hexadecimal characters in 8-4-4-4-12 groups.
std::string uuid_v4();
// Bytes from the operating system's random source.
Result<std::vector<unsigned char>> os_random_bytes(size_t n);

int64_t unix_seconds();
int64_t unix_millis();
// "2026-12-15T18:12:33.123456Z"-style UTC text (RFC 3339).
std::string rfc3339_now();
std::string rfc3339_from_unix(int64_t seconds);
// Local time "%Y-%m-%d %H:%M:%S".
std::string local_time_text();

}  // namespace base
