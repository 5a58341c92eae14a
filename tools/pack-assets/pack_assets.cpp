// Build-time packer: turns the front end's output folder into the embedded
// asset table. Every file becomes one Brotli stream (22-bit window) in a single
// blob that an assembly file pulls in with .incbin; a generated .cpp holds the
// keys, offsets, a perfect hash over the keys, the script hashes and the
// default window icon decoded from icon.ico.
//
// usage: tess_pack_assets --dist DIR --icon ICO --out-cpp FILE --out-asm FILE
//                         --out-blob FILE [--quality N] [--large-quality N]

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "context/asset_hash.h"

namespace fs = std::filesystem;
using context::detail::asset_key_hash;

namespace {

// Files above this size are compressed at the large-file quality: quality 11
// on the big vendor chunks costs seconds for a percent or two.
constexpr std::size_t kLargeFile = 128 * 1024;
constexpr int kWindowBits = 22;
constexpr std::uint32_t kMaxDisplace = 1u << 22;

struct Asset {
  std::string key;
  fs::path path;
  std::string raw;
  std::string packed;
};

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Writes next to the target and renames, so a failed run never leaves a
// half-written output that the build would take as up to date.
void write_all(const fs::path& path, const std::string& bytes) {
  fs::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) fail("cannot write " + tmp.string());
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) fail("cannot write " + tmp.string());
  }
  fs::rename(tmp, path);
}

std::string compress(const std::string& raw, int quality) {
  std::size_t out_size = BrotliEncoderMaxCompressedSize(raw.size());
  if (out_size == 0) out_size = raw.size() + 1024;
  std::string out(out_size, '\0');
  if (!BrotliEncoderCompress(quality, kWindowBits, BROTLI_MODE_GENERIC, raw.size(),
                             reinterpret_cast<const std::uint8_t*>(raw.data()), &out_size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    fail("brotli compression failed");
  }
  out.resize(out_size);
  return out;
}

std::string script_hash(const std::string& raw) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(raw.data(), raw.size(), digest, &len, EVP_sha256(), nullptr) != 1) {
    fail("sha-256 failed");
  }
  std::string b64(4 * ((len + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(len));
  b64.resize(static_cast<std::size_t>(n));
  return "'sha256-" + b64 + "'";
}

std::uint32_t le32(const std::string& b, std::size_t at) {
  if (at + 4 > b.size()) fail("icon.ico is truncated");
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
std::uint16_t le16(const std::string& b, std::size_t at) {
  if (at + 2 > b.size()) fail("icon.ico is truncated");
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}

// The first image of the icon file, as 32 x 32 RGBA. It must be a 32-bit BMP.
std::string decode_icon(const fs::path& path) {
  const std::string ico = read_all(path);
  if (le16(ico, 0) != 0 || le16(ico, 2) != 1 || le16(ico, 4) == 0) fail(path.string() + " is not an icon file");
  const std::size_t size = le32(ico, 6 + 8);
  const std::size_t offset = le32(ico, 6 + 12);
  if (offset + size > ico.size()) fail(path.string() + ": first image lies outside the file");
  const std::string dib = ico.substr(offset, size);
  if (dib.rfind("\x89PNG", 0) == 0) fail(path.string() + ": the first image must be a 32-bit BMP, not PNG");
  const std::uint32_t header = le32(dib, 0);
  const auto width = static_cast<std::int32_t>(le32(dib, 4));
  const auto height2 = static_cast<std::int32_t>(le32(dib, 8));
  const std::uint16_t bpp = le16(dib, 14);
  if (width != 32 || height2 != 64 || bpp != 32 || le32(dib, 16) != 0) {
    fail(path.string() + ": the first image must be an uncompressed 32x32 32-bit BMP");
  }
  if (header + 32 * 32 * 4 > dib.size()) fail(path.string() + ": first image is truncated");
  std::string rgba(32 * 32 * 4, '\0');
  for (int y = 0; y < 32; ++y) {
    const std::size_t src_row = header + static_cast<std::size_t>(31 - y) * 32 * 4;  // bottom-up
    for (int x = 0; x < 32; ++x) {
      const std::size_t s = src_row + static_cast<std::size_t>(x) * 4;
      const std::size_t d = (static_cast<std::size_t>(y) * 32 + static_cast<std::size_t>(x)) * 4;
      rgba[d + 0] = dib[s + 2];
      rgba[d + 1] = dib[s + 1];
      rgba[d + 2] = dib[s + 0];
      rgba[d + 3] = dib[s + 3];
    }
  }
  return rgba;
}

struct PerfectHash {
  std::vector<std::uint32_t> displace;  // per bucket
  std::vector<std::uint32_t> slots;     // asset index or UINT32_MAX
};

PerfectHash build_perfect_hash(const std::vector<Asset>& assets) {
  const std::size_t n = assets.size();
  for (std::size_t slot_count = std::max<std::size_t>(n, 1);; ++slot_count) {
    const std::size_t bucket_count = std::max<std::size_t>(n, 1);
    std::vector<std::vector<std::uint32_t>> buckets(bucket_count);
    for (std::uint32_t i = 0; i < n; ++i) buckets[asset_key_hash(assets[i].key, 0) % bucket_count].push_back(i);
    std::vector<std::size_t> order(bucket_count);
    for (std::size_t b = 0; b < bucket_count; ++b) order[b] = b;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

    PerfectHash ph;
    ph.displace.assign(bucket_count, 0);
    ph.slots.assign(slot_count, UINT32_MAX);
    bool ok = true;
    for (std::size_t b : order) {
      if (buckets[b].empty()) break;
      bool placed = false;
      for (std::uint32_t d = 1; d < kMaxDisplace && !placed; ++d) {
        std::vector<std::size_t> taken;
        bool fits = true;
        for (std::uint32_t i : buckets[b]) {
          const std::size_t s = asset_key_hash(assets[i].key, d) % slot_count;
          if (ph.slots[s] != UINT32_MAX || std::find(taken.begin(), taken.end(), s) != taken.end()) {
            fits = false;
            break;
          }
          taken.push_back(s);
        }
        if (!fits) continue;
        for (std::size_t k = 0; k < taken.size(); ++k) ph.slots[taken[k]] = buckets[b][k];
        ph.displace[b] = d;
        placed = true;
      }
      if (!placed) {
        ok = false;
        break;
      }
    }
    if (ok) return ph;
  }
}

std::string c_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

template <class T>
std::string number_list(const std::vector<T>& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    out += std::to_string(values[i]);
    out += (i + 1) % 16 == 0 ? ",\n  " : ", ";
  }
  return out;
}

std::string generate_cpp(const std::vector<Asset>& assets, const PerfectHash& ph,
                         const std::vector<std::string>& hashes, const std::string& icon,
                         std::size_t blob_size) {
  std::ostringstream o;
  o << "// Generated by tess_pack_assets. Do not edit.\n"
       "#include \"context/asset_table.h\"\n\n"
       "extern \"C\" const unsigned char tess_asset_blob[];\n\n"
       "namespace context::detail {\nnamespace {\n\n"
       "using namespace std::string_view_literals;\n\n"
       "constexpr PackedAsset kAssets[] = {\n";
  std::size_t offset = 0;
  for (const Asset& a : assets) {
    o << "  {" << c_string(a.key) << "sv, " << offset << ", " << a.packed.size() << ", " << a.raw.size() << "},\n";
    offset += a.packed.size();
  }
  if (assets.empty()) o << "  {\"\"sv, 0, 0, 0},\n";
  o << "};\n\nconstexpr std::uint32_t kDisplace[] = {\n  " << number_list(ph.displace) << "\n};\n\n";
  o << "constexpr std::uint32_t kSlots[] = {\n  " << number_list(ph.slots) << "\n};\n\n";
  o << "constexpr std::string_view kScriptHashes[] = {\n";
  for (const std::string& h : hashes) o << "  " << c_string(h) << "sv,\n";
  if (hashes.empty()) o << "  \"\"sv,\n";
  o << "};\n\nconstexpr unsigned char kIcon[] = {\n  ";
  std::vector<unsigned> icon_bytes(icon.begin(), icon.end());
  for (auto& b : icon_bytes) b &= 0xff;
  o << number_list(icon_bytes) << "\n};\n\n}  // namespace\n\n";
  o << "const PackedTable& packed_table() {\n"
       "  static constexpr PackedTable table{kAssets, "
    << assets.size() << ", kDisplace, " << ph.displace.size() << ", kSlots, " << ph.slots.size()
    << ", tess_asset_blob, " << blob_size << ", kScriptHashes, " << hashes.size()
    << ", kIcon, sizeof kIcon};\n  return table;\n}\n\n}  // namespace context::detail\n";
  return o.str();
}

std::string generate_asm(const fs::path& blob) {
  std::string quoted;
  for (char c : fs::absolute(blob).string()) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return "/* Generated by tess_pack_assets. Do not edit. */\n"
         "    .section .rodata.tess_assets,\"a\",@progbits\n"
         "    .balign 16\n"
         "    .globl tess_asset_blob\n"
         "    .hidden tess_asset_blob\n"
         "    .type tess_asset_blob, @object\n"
         "tess_asset_blob:\n"
         "    .incbin \"" + quoted + "\"\n"
         "    .byte 0\n"
         "    .size tess_asset_blob, . - tess_asset_blob\n"
         "    .section .note.GNU-stack,\"\",@progbits\n";
}

int run(int argc, char** argv) {
  std::map<std::string, std::string> opt;
  for (int i = 1; i + 1 < argc; i += 2) opt[argv[i]] = argv[i + 1];
  for (const char* need : {"--dist", "--icon", "--out-cpp", "--out-asm", "--out-blob"}) {
    if (!opt.count(need)) fail(std::string("missing option ") + need);
  }
  const int quality = opt.count("--quality") ? std::stoi(opt["--quality"]) : 11;
  const int large_quality = opt.count("--large-quality") ? std::stoi(opt["--large-quality"]) : quality;
  const fs::path dist = opt["--dist"];
  if (!fs::is_regular_file(dist / "index.html")) {
    fail(dist.string() + "/index.html does not exist: build the front end first (cd ui && npm ci && npm run build)");
  }
  const auto started = std::chrono::steady_clock::now();

  std::vector<Asset> assets;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    Asset a;
    a.path = entry.path();
    a.key = "/" + fs::relative(entry.path(), dist).generic_string();
    assets.push_back(std::move(a));
  }
  std::sort(assets.begin(), assets.end(), [](const Asset& x, const Asset& y) { return x.key < y.key; });
  for (Asset& a : assets) a.raw = read_all(a.path);

  // Compress in parallel; the biggest files first so the threads finish together.
  std::vector<std::size_t> order(assets.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return assets[a].raw.size() > assets[b].raw.size(); });
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  const unsigned threads = std::max(1u, std::min({std::thread::hardware_concurrency(), 4u, static_cast<unsigned>(assets.size())}));
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (std::size_t k; (k = next++) < order.size();) {
        Asset& a = assets[order[k]];
        try {
          a.packed = compress(a.raw, a.raw.size() > kLargeFile ? large_quality : quality);
        } catch (...) {
          failed = true;
        }
      }
    });
  }
  for (auto& t : pool) t.join();
  if (failed) fail("brotli compression failed");

  std::vector<std::string> hashes;
  std::string blob;
  std::size_t raw_total = 0;
  for (const Asset& a : assets) {
    if (a.key.size() > 3 && a.key.compare(a.key.size() - 3, 3, ".js") == 0) hashes.push_back(script_hash(a.raw));
    blob += a.packed;
    raw_total += a.raw.size();
  }
  const PerfectHash ph = build_perfect_hash(assets);
  const std::string icon = decode_icon(opt["--icon"]);

  write_all(opt["--out-blob"], blob);
  write_all(opt["--out-cpp"], generate_cpp(assets, ph, hashes, icon, blob.size()));
  write_all(opt["--out-asm"], generate_asm(opt["--out-blob"]));

  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  std::cout << "pack-assets: " << assets.size() << " files, " << raw_total << " bytes -> " << blob.size()
            << " bytes (quality " << quality << "/" << large_quality << ") in " << ms << " ms\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "pack-assets: " << e.what() << "\n";
    return 1;
  }
}
