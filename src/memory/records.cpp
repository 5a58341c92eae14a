#include "memory/records.h"

#include <cmath>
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
  // The f32 rule: a number beyond the float range is refused, not stored
  // as an infinity that reads back as null.
  const float f = memory::narrow_to_float(v.get<double>());
  if (!std::isfinite(f)) return detail::invalid_value(ctx, v, "f32");
  return memory::Confidence{f};
}

Json JsonIo<memory::Confidence>::write(const memory::Confidence& c) {
  // The float's own shortest digits, null when not finite.
  return JsonIo<float>::write(c.value);
}

}  // namespace base
