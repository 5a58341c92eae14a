#include "context/assets.h"

#include <brotli/decode.h>

#include <cstdint>
#include <iterator>

#include "base/log.h"
#include "base/text.h"
#include "context/asset_hash.h"
#include "context/asset_table.h"

namespace context {
namespace {

using detail::packed_table;

}  // namespace

std::optional<std::size_t> find_asset(std::string_view key) {
  const auto& t = packed_table();
  if (t.asset_count == 0) return std::nullopt;
  const std::uint32_t d = t.displace[detail::asset_key_hash(key, 0) % t.bucket_count];
  const std::uint32_t index = t.slots[detail::asset_key_hash(key, d) % t.slot_count];
  if (index >= t.asset_count || t.assets[index].key != key) return std::nullopt;
  return index;
}

std::optional<std::string> asset_bytes(std::string_view key) {
  const auto index = find_asset(key);
  if (!index) return std::nullopt;
  const auto& t = packed_table();
  const auto& a = t.assets[*index];
  std::string out(a.size, '\0');
  std::size_t out_size = a.size;
  const auto result = BrotliDecoderDecompress(a.stored_size, t.blob + a.offset, &out_size,
                                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || out_size != a.size) {
    base::log_line("[Assets]", "stored stream of " + std::string(key) + " does not decompress");
    return std::nullopt;
  }
  return out;
}

std::vector<std::string_view> asset_keys() {
  const auto& t = packed_table();
  std::vector<std::string_view> keys;
  keys.reserve(t.asset_count);
  for (std::size_t i = 0; i < t.asset_count; ++i) keys.push_back(t.assets[i].key);
  return keys;
}

std::optional<std::size_t> asset_stored_size(std::string_view key) {
  const auto index = find_asset(key);
  if (!index) return std::nullopt;
  return packed_table().assets[*index].stored_size;
}

std::span<const std::string_view> script_hashes() {
  const auto& t = packed_table();
  return {t.script_hashes, t.script_hash_count};
}

std::string_view content_type_for(std::string_view key) {
  const auto slash = key.rfind('/');
  const auto dot = key.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  const std::string ext = base::ascii_lower(key.substr(dot + 1));
  struct Type {
    std::string_view ext, type;
  };
  static constexpr Type kTypes[] = {
      {"html", "text/html"},        {"htm", "text/html"},          {"js", "text/javascript"},
      {"mjs", "text/javascript"},   {"css", "text/css"},           {"png", "image/png"},
      {"svg", "image/svg+xml"},     {"json", "application/json"},  {"map", "application/json"},
      {"woff2", "font/woff2"},      {"woff", "font/woff"},         {"ttf", "font/ttf"},
      {"otf", "font/otf"},          {"ico", "image/x-icon"},       {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},       {"gif", "image/gif"},          {"webp", "image/webp"},
      {"avif", "image/avif"},       {"txt", "text/plain"},         {"wasm", "application/wasm"},
      {"xml", "application/xml"},   {"webmanifest", "application/manifest+json"},
  };
  for (const Type& t : kTypes) {
    if (t.ext == ext) return t.type;
  }
  return "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(std::string_view request_path) {
  std::string_view raw = request_path;
  if (const auto q = raw.find_first_of("?#"); q != std::string_view::npos) raw = raw.substr(0, q);
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  std::string path = base::percent_decode(raw);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";

  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                    "/index.html"};
  const std::size_t count = std::size(candidates);

  for (std::size_t i = 0; i < count; ++i) {
    if (auto body = asset_bytes(candidates[i])) {
      return ServedAsset{candidates[i], std::move(*body), std::string(content_type_for(candidates[i]))};
    }
    if (i + 1 < count) {
      base::log_debug("[Assets]", "asset " + candidates[i] + " not found, trying " + candidates[i + 1]);
    } else {
      base::log_debug("[Assets]", "asset " + candidates[i] + " not found, nothing left to try");
    }
  }
  return std::nullopt;
}

}  // namespace context
