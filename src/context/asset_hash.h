// The key hash shared by the asset packer (build time) and the look-up
// (run time); both sides must compute exactly the same values.
#pragma once

#include <cstdint>
#include <string_view>

namespace context::detail {

// FNV-1a over the key, started from a seed, with a final avalanche so that
// the low bits used for the modulus depend on every byte.
constexpr std::uint64_t asset_key_hash(std::string_view key, std::uint64_t seed) {
  std::uint64_t h = 14695981039346656037ull ^ (seed * 0x9E3779B97F4A7C15ull);
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

}  // namespace context::detail
