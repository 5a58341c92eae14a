#include "memory/records.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace memory {

float narrow_to_float(double d) {
  if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
  // Halfway between the largest float and the next power of two rounds away
  // to infinity under round-to-nearest-even.
  constexpr double kOverflow = 0x1.ffffffp127;
  if (d >= kOverflow) return std::numeric_limits<float>::infinity();
  if (d <= -kOverflow) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

}  // namespace memory

namespace base {

Result<memory::Confidence> JsonIo<memory::Confidence>::read(const Json& v, const ReadCtx& ctx) {
  if (!v.is_number()) return detail::invalid_type(ctx, v, "f32");
  return memory::Confidence{memory::narrow_to_float(v.get<double>())};
}

Json JsonIo<memory::Confidence>::write(const memory::Confidence& c) {
  if (!std::isfinite(c.value)) return nullptr;
  // The shortest text that reads back as this float, carried as the double
  // nearest to that text: the JSON writer's shortest double form is then the
  // same digits.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, c.value);
  double d = std::strtod(std::string(buf, res.ptr).c_str(), nullptr);
  return d;
}

}  // namespace base
