#include "device/salted_text.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "base/base64.h"
#include "base/fs.h"
#include "base/ids.h"
#include "base/json.h"

namespace device {
namespace {

constexpr bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The page's atob: ASCII blanks anywhere are skipped, one or two '=' end a
// text whose length is a multiple of four, and leftover bits are dropped.
bool forgiving_base64(std::string_view in, std::string& out) {
  static const std::array<int8_t, 256> kValue = [] {
    std::array<int8_t, 256> v{};
    v.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) v[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
    return v;
  }();
  size_t n = 0;  // characters that are not blanks
  for (char c : in) n += !is_blank(c);
  // Where the padding starts, counted in characters that are not blanks.
  size_t keep = n;
  if (n % 4 == 0) {
    size_t dropped = 0;
    for (size_t i = in.size(); i-- > 0 && dropped < 2;) {
      if (is_blank(in[i])) continue;
      if (in[i] != '=') break;
      ++dropped;
    }
    keep = n - dropped;
  }
  if (keep % 4 == 1) return false;
  out.resize(keep / 4 * 3 + 2);
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  size_t w = 0, seen = 0;
  uint32_t bits = 0;
  int count = 0;
  for (char c : in) {
    if (is_blank(c)) continue;
    if (seen++ == keep) break;
    const int v = kValue[static_cast<uint8_t>(c)];
    if (v < 0) return false;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    if (++count == 4) {
      o[w++] = static_cast<unsigned char>(bits >> 16);
      o[w++] = static_cast<unsigned char>(bits >> 8);
      o[w++] = static_cast<unsigned char>(bits);
      bits = 0;
      count = 0;
    }
  }
  if (count == 3) {
    o[w++] = static_cast<unsigned char>(bits >> 10);
    o[w++] = static_cast<unsigned char>(bits >> 2);
  } else if (count == 2) {
    o[w++] = static_cast<unsigned char>(bits >> 4);
  }
  out.resize(w);
  return true;
}

// Well-formed UTF-8 as a fatal decoder accepts it (no overlong forms, no
// surrogates, nothing past U+10FFFF).
bool is_utf8(const unsigned char* p, size_t n) {
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t extra;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (n - i <= extra) return false;
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    for (size_t k = 2; k <= extra; ++k)
      if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
    i += extra + 1;
  }
  return true;
}

struct CipherFree {
  void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
};
struct MdFree {
  void operator()(EVP_MD* m) const { EVP_MD_free(m); }
};
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

constexpr char kMagic[8] = {'S', 'a', 'l', 't', 'e', 'd', '_', '_'};

// Key and IV (EVP_BytesToKey's D1‖D2 and D3), wiped when a text is done.
struct KeyIv {
  unsigned char d[48];
  ~KeyIv() { OPENSSL_cleanse(d, sizeof d); }
};

// EVP_BytesToKey with MD5 and one iteration: Di = MD5(Di-1 ‖ pass ‖ salt).
bool derive_key_iv(EVP_MD_CTX* ctx, const EVP_MD* md, const unsigned char* pass, size_t pass_len,
                   const unsigned char* salt, KeyIv& k) {
  for (int i = 0; i < 3; ++i) {
    unsigned int n = 0;
    if (EVP_DigestInit_ex2(ctx, md, nullptr) != 1 || (i > 0 && EVP_DigestUpdate(ctx, k.d + 16 * (i - 1), 16) != 1) ||
        EVP_DigestUpdate(ctx, pass, pass_len) != 1 || EVP_DigestUpdate(ctx, salt, 8) != 1 ||
        EVP_DigestFinal_ex(ctx, k.d + 16 * i, &n) != 1 || n != 16)
      return false;
  }
  return true;
}

// One cipher, digest and their contexts for a whole list: OpenSSL 3 pays for
// every fetch and context set-up, so a list reuses them.
class Reader {
 public:
  Reader(std::string_view passphrase)
      : pass_(reinterpret_cast<const unsigned char*>(passphrase.data())),
        pass_len_(passphrase.size()),
        cipher_(EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr)),
        md_(EVP_MD_fetch(nullptr, "MD5", nullptr)),
        ctx_(EVP_CIPHER_CTX_new()),
        md_ctx_(EVP_MD_CTX_new()) {
    ready_ = cipher_ && md_ && ctx_ && md_ctx_ && EVP_DecryptInit_ex2(ctx_.get(), cipher_.get(), nullptr, nullptr, nullptr) == 1;
  }
  bool ready() const { return ready_; }

  std::optional<std::string> read(std::string_view text) {
    if (!forgiving_base64(text, bytes_)) return std::nullopt;
    if (bytes_.size() < 32 || (bytes_.size() - 16) % 16 != 0 || std::memcmp(bytes_.data(), kMagic, 8) != 0)
      return std::nullopt;
    const auto* raw = reinterpret_cast<const unsigned char*>(bytes_.data());
    KeyIv k;
    if (!derive(raw + 8, k)) return std::nullopt;
    if (EVP_DecryptInit_ex2(ctx_.get(), nullptr, k.d, k.d + 32, nullptr) != 1) return std::nullopt;
    const int in_len = static_cast<int>(bytes_.size() - 16);
    std::string plain(static_cast<size_t>(in_len) + 16, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    int len = 0, tail = 0;
    if (EVP_DecryptUpdate(ctx_.get(), out, &len, raw + 16, in_len) != 1 ||
        EVP_DecryptFinal_ex(ctx_.get(), out + len, &tail) != 1) {
      OPENSSL_cleanse(plain.data(), plain.size());
      return std::nullopt;
    }
    plain.resize(static_cast<size_t>(len + tail));
    if (!is_utf8(reinterpret_cast<const unsigned char*>(plain.data()), plain.size())) {
      OPENSSL_cleanse(plain.data(), plain.size());
      return std::nullopt;
    }
    if (plain.size() >= 3 && plain.compare(0, 3, "\xEF\xBB\xBF") == 0) plain.erase(0, 3);
    return plain;
  }

 private:
  bool derive(const unsigned char* salt, KeyIv& k) {
    return derive_key_iv(md_ctx_.get(), md_.get(), pass_, pass_len_, salt, k);
  }

  const unsigned char* pass_;
  size_t pass_len_;
  std::unique_ptr<EVP_CIPHER, CipherFree> cipher_;
  std::unique_ptr<EVP_MD, MdFree> md_;
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx_;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md_ctx_;
  bool ready_ = false;
  std::string bytes_;
};

}  // namespace

base::Result<std::vector<std::string>> encrypt_salted_texts(std::string_view passphrase,
                                                            const std::vector<std::string>& texts) {
  constexpr const char* kNoCipher = "无法在核心中加密设备凭据: OpenSSL 缺少 AES-256-CBC 或 MD5。";
  std::unique_ptr<EVP_CIPHER, CipherFree> cipher(EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr));
  std::unique_ptr<EVP_MD, MdFree> md(EVP_MD_fetch(nullptr, "MD5", nullptr));
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md_ctx(EVP_MD_CTX_new());
  if (!cipher || !md || !ctx || !md_ctx) return base::err(kNoCipher);
  const auto* pass = reinterpret_cast<const unsigned char*>(passphrase.data());
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const auto& plain : texts) {
    if (plain.empty()) {
      out.emplace_back();
      continue;
    }
    TESS_ASSIGN(auto salt, base::os_random_bytes(8));
    KeyIv k;
    if (!derive_key_iv(md_ctx.get(), md.get(), pass, passphrase.size(), salt.data(), k) ||
        EVP_EncryptInit_ex2(ctx.get(), cipher.get(), k.d, k.d + 32, nullptr) != 1)
      return base::err(kNoCipher);
    std::string bytes(16 + plain.size() + 16, '\0');
    std::memcpy(bytes.data(), kMagic, 8);
    std::memcpy(bytes.data() + 8, salt.data(), 8);
    auto* o = reinterpret_cast<unsigned char*>(bytes.data() + 16);
    int len = 0, tail = 0;
    if (EVP_EncryptUpdate(ctx.get(), o, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), o + len, &tail) != 1)
      return base::err("无法在核心中加密设备凭据。");
    bytes.resize(16 + static_cast<size_t>(len + tail));
    out.push_back(base::base64_encode(bytes));
  }
  return out;
}

std::string device_passphrase(const std::filesystem::path& data_dir) {
  auto text = base::read_regular_file(data_dir / "branding.json", 1 << 20, "branding.json 过大。");
  if (!text.ok()) return kShippedDevicePassphrase;
  auto parsed = base::parse_json(text.value());
  if (!parsed.ok() || !parsed->is_object()) return kShippedDevicePassphrase;
  auto it = parsed->find("defaultEncryptionKey");
  if (it == parsed->end() || !it->is_string() || it->get_ref<const std::string&>().empty())
    return kShippedDevicePassphrase;
  return it->get<std::string>();
}

base::Result<std::vector<std::optional<std::string>>> decrypt_salted_texts(std::string_view passphrase,
                                                                           const std::vector<std::string>& texts) {
  Reader reader(passphrase);
  if (!reader.ready()) return base::err("无法在核心中解密设备凭据: OpenSSL 缺少 AES-256-CBC 或 MD5。");
  std::vector<std::optional<std::string>> out;
  out.reserve(texts.size());
  for (const auto& text : texts) out.push_back(reader.read(text));
  return out;
}

}  // namespace device
