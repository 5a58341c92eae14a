#include "telemetry/text.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace telemetry {

namespace {
std::mutex& line_mutex() {
  static std::mutex m;
  return m;
}
void write_line(FILE* f, std::string_view line) {
  std::lock_guard<std::mutex> lock(line_mutex());
  std::fwrite(line.data(), 1, line.size(), f);
  std::fputc('\n', f);
  std::fflush(f);
}
}  // namespace

void out_line(std::string_view line) { write_line(stdout, line); }
void err_line(std::string_view line) { write_line(stderr, line); }

std::string rfc3339_local(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  time_t secs = static_cast<time_t>(ns / 1'000'000'000);
  long frac = static_cast<long>(ns % 1'000'000'000);
  if (frac < 0) {
    frac += 1'000'000'000;
    secs -= 1;
  }
  tm local{};
  localtime_r(&secs, &local);
  char buf[64];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  std::string out(buf);
  if (frac != 0) {
    char f[16];
    if (frac % 1'000'000 == 0) std::snprintf(f, sizeof f, ".%03ld", frac / 1'000'000);
    else if (frac % 1'000 == 0) std::snprintf(f, sizeof f, ".%06ld", frac / 1'000);
    else std::snprintf(f, sizeof f, ".%09ld", frac);
    out += f;
  }
  long off = local.tm_gmtoff;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  char o[16];
  std::snprintf(o, sizeof o, "%c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
  out += o;
  return out;
}

std::string rfc3339_local_now() { return rfc3339_local(std::chrono::system_clock::now()); }

std::vector<std::string> ports_to_text(const std::vector<uint16_t>& ports) {
  std::vector<std::string> out;
  out.reserve(ports.size());
  for (auto p : ports) out.push_back(std::to_string(p));
  return out;
}

std::string join_ports(const std::vector<uint16_t>& ports) {
  std::string out;
  for (const auto& t : ports_to_text(ports)) {
    if (!out.empty()) out += ", ";
    out += t;
  }
  return out;
}

std::string bracket_ports(const std::vector<uint16_t>& ports) { return "[" + join_ports(ports) + "]"; }

std::string debug_optional(const std::optional<uint64_t>& v) {
  return v ? "Some(" + std::to_string(*v) + ")" : "None";
}

}  // namespace telemetry
