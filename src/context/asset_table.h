// Layout of the generated asset table (written by tools/pack-assets).
// Internal to the context area: other code uses context/assets.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace context::detail {

struct PackedAsset {
  std::string_view key;        // "/index.html", "/assets/index-abc.js"
  std::size_t offset;          // of the Brotli stream in the blob
  std::size_t stored_size;     // compressed size
  std::size_t size;            // decompressed size
};

// Hash-and-displace perfect hash: slot = asset_key_hash(key, displace[bucket])
// % slot_count, bucket = asset_key_hash(key, 0) % bucket_count; slots[slot]
// holds the asset index.
struct PackedTable {
  const PackedAsset* assets;
  std::size_t asset_count;
  const std::uint32_t* displace;
  std::size_t bucket_count;
  const std::uint32_t* slots;
  std::size_t slot_count;
  const unsigned char* blob;
  std::size_t blob_size;
  const std::string_view* script_hashes;
  std::size_t script_hash_count;
  const unsigned char* icon_rgba;  // 32 x 32 x 4 bytes, from icons/icon.ico
  std::size_t icon_size;
};

const PackedTable& packed_table();

}  // namespace context::detail
