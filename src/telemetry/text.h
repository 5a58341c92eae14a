// Small texts of the telemetry area: log lines, timestamps, port lists.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telemetry {

// One whole line on standard output / standard error.
void out_line(std::string_view line);
void err_line(std::string_view line);

// Local time in RFC 3339 with the local offset (never "Z"); the fraction is
// left out when zero, else 3, 6 or 9 digits, the fewest that hold it.
std::string rfc3339_local(std::chrono::system_clock::time_point t);
std::string rfc3339_local_now();

// The decimal texts of the ports, in order.
std::vector<std::string> ports_to_text(const std::vector<uint16_t>& ports);
// "22, 161"
std::string join_ports(const std::vector<uint16_t>& ports);
// "[22, 161]"
std::string bracket_ports(const std::vector<uint16_t>& ports);
// The debug form of an optional number: "Some(12)" or "None".
std::string debug_optional(const std::optional<uint64_t>& v);

}  // namespace telemetry
