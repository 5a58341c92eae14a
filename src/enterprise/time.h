// Time texts of the enterprise records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace enterprise {

// UTC RFC 3339 with a numeric zero offset and 0, 3, 6 or 9 fraction digits
// (the fewest that hold it): "2026-12-16T08:00:01.5+00:00" is written
// "2026-12-16T08:00:01.500+00:00".
std::string rfc3339_text(int64_t unix_nanos);
std::string rfc3339_now_text();
int64_t now_unix_nanos();

// Nanoseconds since the epoch of an RFC 3339 date-time (T, t or a space
// between date and time; Z, z or a numeric offset), or nothing.
std::optional<int64_t> parse_rfc3339(std::string_view text);

}  // namespace enterprise
