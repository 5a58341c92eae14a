// The embedded front end: one compressed entry per file of ui/dist, looked up
// through a perfect hash and decompressed on every request.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace context {

// Decompressed bytes of the file under `key` ("/index.html", "/assets/x.js").
std::optional<std::string> asset_bytes(std::string_view key);

// Index of `key` in asset_keys(), or nothing when the table lacks it.
std::optional<std::size_t> find_asset(std::string_view key);

std::vector<std::string_view> asset_keys();

// Compressed size of the stored stream of `key`.
std::optional<std::size_t> asset_stored_size(std::string_view key);

// "'sha256-<base64>'" of every script file, in key order.
std::span<const std::string_view> script_hashes();

struct ServedAsset {
  std::string key;
  std::string body;
  std::string content_type;
};

// Answers a request path of the page's origin: query dropped, trailing "/"
// removed, percent-escapes decoded, then the path, path + ".html",
// path + "/index.html" and "/index.html" are tried in turn.
std::optional<ServedAsset> serve_asset(std::string_view request_path);

// Content type by the file name's extension.
std::string_view content_type_for(std::string_view key);

}  // namespace context
