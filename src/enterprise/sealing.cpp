#include "enterprise/sealing.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <vector>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include "base/base64.h"
#include "base/json.h"

namespace enterprise {

namespace {

constexpr size_t kKeyBytes = 32;
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
constexpr std::string_view kSealPrefix = "v1.";
constexpr std::string_view kKeysInfo = "tessaline node keys v1";

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

std::string sha256(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), len);
}

std::string hmac(std::string_view key, std::string_view message) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), bytes(message), message.size(), out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

base::Result<std::string> hkdf(std::string_view ikm, std::string_view salt, std::string_view info, size_t length) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
  std::string out(length, '\0');
  size_t out_len = length;
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) <= 0 ||
      EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), bytes(salt), static_cast<int>(salt.size())) <= 0 ||
      EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), bytes(ikm), static_cast<int>(ikm.size())) <= 0 ||
      EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), bytes(info), static_cast<int>(info.size())) <= 0 ||
      EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &out_len) <= 0 || out_len != length)
    return base::err("密钥派生失败。");
  return out;
}

// The string members sealed or opened in place, recursively.
template <class F>
base::Status walk(base::Json& value, SecretPlace place, F&& f) {
  if (value.is_array()) {
    for (auto& item : value) TESS_TRY(walk(item, place, f));
  } else if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      TESS_TRY(f(it.key(), it.value(), place));
      if (it.value().is_structured()) TESS_TRY(walk(it.value(), place_within(it.key(), it.value()), f));
    }
  }
  return {};
}

// Seals many texts of one answer under one key: one cipher context, and the
// nonces a random 96-bit start for this answer with a counter added to its
// last eight bytes, so no two texts ever share a nonce and no random bytes
// are drawn per text.
class Sealer {
 public:
  base::Status start(std::string_view key) {
    if (key.size() != kKeyBytes) return base::err("加密密钥无效。");
    if (RAND_bytes(nonce_.data(), kNonceBytes) != 1) return base::err("无法生成随机数。");
    if (!ctx_ || EVP_EncryptInit_ex(ctx_.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx_.get(), nullptr, nullptr, bytes(key), nullptr) != 1)
      return base::err("加密失败。");
    return {};
  }

  // Appends base64(nonce | ciphertext | tag) to `out`.
  base::Status seal_into(std::string& out, std::string_view plain) {
    TESS_TRY(seal_raw(plain));
    const size_t at = out.size();
    out.resize(at + 4 * ((raw_.size() + 2) / 3) + 1);
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + at),
                                  reinterpret_cast<const unsigned char*>(raw_.data()), static_cast<int>(raw_.size()));
    out.resize(at + static_cast<size_t>(n));
    return {};
  }

  // "v1." + base64(nonce | ciphertext | tag).
  base::Result<std::string> seal(std::string_view plain) {
    TESS_TRY(seal_raw(plain));
    return std::string(kSealPrefix) + base::base64_encode(raw_);
  }

  static size_t sealed_size(size_t plain) { return 4 * ((kNonceBytes + plain + kTagBytes + 2) / 3); }

 private:
  // nonce | ciphertext | tag into raw_.
  base::Status seal_raw(std::string_view plain) {
    uint64_t tail = 0;
    for (size_t i = 4; i < kNonceBytes; ++i) tail = (tail << 8) | nonce_[i];
    tail += counter_++;
    std::array<unsigned char, kNonceBytes> nonce = nonce_;
    for (size_t i = kNonceBytes; i-- > 4; tail >>= 8) nonce[i] = static_cast<unsigned char>(tail);
    raw_.assign(kNonceBytes + plain.size() + kTagBytes, '\0');
    auto* p = reinterpret_cast<unsigned char*>(raw_.data());
    std::memcpy(p, nonce.data(), kNonceBytes);
    int len = 0;
    const bool ok =
        EVP_EncryptInit_ex(ctx_.get(), nullptr, nullptr, nullptr, nonce.data()) == 1 &&
        EVP_EncryptUpdate(ctx_.get(), p + kNonceBytes, &len, bytes(plain), static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx_.get(), p + kNonceBytes + len, &len) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, p + kNonceBytes + plain.size()) == 1;
    if (!ok) return base::err("加密失败。");
    return {};
  }

  CipherCtx ctx_{EVP_CIPHER_CTX_new()};
  std::array<unsigned char, kNonceBytes> nonce_{};
  uint64_t counter_ = 0;
  std::string raw_;
};

bool seals(const base::Json& v, std::string_view name, SecretPlace place) {
  return v.is_string() && !v.get_ref<const std::string&>().empty() && is_secret_member(name, place);
}

// dump_sorted of the sealed tree with the sealed texts left out: each
// secret closes a piece (which ends with the sealed member's opening) and the next piece
// starts with its close.
void put_planned(SealPlan& plan, const base::Json& v, SecretPlace place) {
  std::string* out = &plan.pieces.back();
  switch (v.type()) {
    case base::Json::value_t::object: {
      using Member = std::pair<const std::string*, const base::Json*>;
      std::vector<Member> members;
      members.reserve(v.size());
      for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(&it.key(), &it.value());
      std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return *a.first < *b.first; });
      *out += '{';
      for (size_t i = 0; i < members.size(); ++i) {
        const std::string& name = *members[i].first;
        const base::Json& value = *members[i].second;
        out = &plan.pieces.back();
        if (i) *out += ',';
        base::append_json_string(*out, name);
        *out += ':';
        if (seals(value, name, place)) {
          *out += "{\"";
          *out += kSealedMember;
          *out += "\":\"";
          *out += kSealPrefix;
          plan.secrets.push_back(value.get_ref<const std::string&>());
          plan.pieces.emplace_back("\"}");
        } else if (value.is_structured()) {
          put_planned(plan, value, place_within(name, value));
        } else {
          put_planned(plan, value, place);
        }
      }
      plan.pieces.back() += '}';
      return;
    }
    case base::Json::value_t::array: {
      *out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) plan.pieces.back() += ',';
        first = false;
        put_planned(plan, item, place);
      }
      plan.pieces.back() += ']';
      return;
    }
    case base::Json::value_t::string:
      base::append_json_string(*out, v.get_ref<const std::string&>());
      return;
    default:
      *out += base::dump_sorted(v);
      return;
  }
}

bool is_sealed(const base::Json& v) {
  return v.is_object() && v.size() == 1 && v.contains(kSealedMember) && v[kSealedMember].is_string();
}

}  // namespace

std::string hex(std::string_view data) {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (unsigned char b : data) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

bool equal_in_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

base::Result<PairingKey> make_pairing_key() {
  PkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 || EVP_PKEY_keygen(ctx.get(), &raw) <= 0)
    return base::err("无法生成配对密钥。");
  Pkey key(raw);
  PairingKey out;
  out.private_key.resize(kKeyBytes);
  out.public_key.resize(kKeyBytes);
  size_t priv_len = kKeyBytes, pub_len = kKeyBytes;
  if (EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char*>(out.private_key.data()), &priv_len) <= 0 ||
      EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(out.public_key.data()), &pub_len) <= 0)
    return base::err("无法生成配对密钥。");
  return out;
}

base::Result<NodeKeys> derive_node_keys(const PairingKey& own, std::string_view peer_public,
                                        std::string_view child_public, std::string_view master_public) {
  if (peer_public.size() != kKeyBytes) return base::err("配对公钥无效。");
  Pkey mine(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytes(own.private_key), own.private_key.size()));
  Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytes(peer_public), peer_public.size()));
  if (!mine || !peer) return base::err("配对公钥无效。");
  PkeyCtx ctx(EVP_PKEY_CTX_new(mine.get(), nullptr));
  std::string shared(kKeyBytes, '\0');
  size_t len = kKeyBytes;
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) <= 0 ||
      EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(shared.data()), &len) <= 0 || len != kKeyBytes)
    return base::err("配对公钥无效。");
  // An all-zero result means a low-order peer key: nothing secret was agreed.
  if (shared == std::string(kKeyBytes, '\0')) return base::err("配对公钥无效。");
  TESS_ASSIGN(auto okm, hkdf(shared, std::string(child_public) + std::string(master_public), kKeysInfo, 2 * kKeyBytes));
  OPENSSL_cleanse(shared.data(), shared.size());
  return NodeKeys{okm.substr(0, kKeyBytes), okm.substr(kKeyBytes)};
}

base::Result<std::string> seal_text(std::string_view key, std::string_view plain) {
  if (key.size() != kKeyBytes) return base::err("加密密钥无效。");
  std::string out(kNonceBytes + plain.size() + kTagBytes, '\0');
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  if (RAND_bytes(p, kNonceBytes) != 1) return base::err("无法生成随机数。");
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), p) == 1 &&
            EVP_EncryptUpdate(ctx.get(), p + kNonceBytes, &len, bytes(plain), static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.get(), p + kNonceBytes + len, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, p + kNonceBytes + plain.size()) == 1;
  if (!ok) return base::err("加密失败。");
  return std::string(kSealPrefix) + base::base64_encode(out);
}

base::Result<std::string> open_text(std::string_view key, std::string_view sealed) {
  constexpr const char* kBad = "无法解密主控发来的数据：密钥不符或数据已损坏。";
  if (key.size() != kKeyBytes || !sealed.starts_with(kSealPrefix)) return base::err(kBad);
  auto raw = base::base64_decode(sealed.substr(kSealPrefix.size()));
  if (!raw.ok() || raw->size() < kNonceBytes + kTagBytes) return base::err(kBad);
  const std::string& in = raw.value();
  const size_t n = in.size() - kNonceBytes - kTagBytes;
  std::string out(n, '\0');
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  std::string tag = in.substr(kNonceBytes + n);
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(in)) == 1 &&
            EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, bytes(in) + kNonceBytes,
                              static_cast<int>(n)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &len) == 1;
  if (!ok) return base::err(kBad);
  return out;
}

bool is_secret_member(std::string_view name, SecretPlace place) {
  static constexpr std::array<std::string_view, 12> kNames = {
      "password", "enablePassword", "privateKey", "passphrase", "community", "authPassword",
      "privPassword", "token", "secret", "apiKey", "api_key", "enable_password"};
  switch (place) {
    case SecretPlace::HeaderMap:
      return true;
    case SecretPlace::Headers:
      if (name == "value") return true;
      break;
    case SecretPlace::Channels:
      if (name == "url") return true;
      break;
    case SecretPlace::Plain:
      break;
  }
  for (auto n : kNames)
    if (n == name) return true;
  return false;
}

SecretPlace place_within(std::string_view name, const base::Json& value) {
  if (name == "headers") return value.is_object() ? SecretPlace::HeaderMap : SecretPlace::Headers;
  if (name == "notificationChannels") return SecretPlace::Channels;
  // A channel's other members, and a header record's, hold plain data again.
  return SecretPlace::Plain;
}

void mask_secrets(base::Json& tree, std::string_view mask) {
  (void)walk(tree, SecretPlace::Plain, [&](const std::string& name, base::Json& v, SecretPlace place) -> base::Status {
    if (seals(v, name, place)) v = std::string(mask);
    return {};
  });
}

base::Result<base::Json> seal_snapshot(const base::Json& snapshot, std::string_view key) {
  Sealer sealer;
  TESS_TRY(sealer.start(key));
  base::Json out = snapshot;
  TESS_TRY(walk(out, SecretPlace::Plain, [&](const std::string& name, base::Json& v, SecretPlace place) -> base::Status {
    if (!seals(v, name, place)) return {};
    TESS_ASSIGN(auto sealed, sealer.seal(v.get_ref<const std::string&>()));
    v = base::Json{{kSealedMember, std::move(sealed)}};
    return {};
  }));
  return out;
}

SealPlan plan_sealing(const base::Json& snapshot) {
  SealPlan plan;
  plan.pieces.emplace_back();
  put_planned(plan, snapshot, SecretPlace::Plain);
  for (const auto& piece : plan.pieces) plan.sealed_bytes += piece.size();
  for (const auto& secret : plan.secrets) plan.sealed_bytes += Sealer::sealed_size(secret.size());
  return plan;
}

base::Status append_sealed(std::string& out, const SealPlan& plan, std::string_view key) {
  Sealer sealer;
  TESS_TRY(sealer.start(key));
  out.reserve(out.size() + plan.sealed_bytes);
  for (size_t i = 0; i < plan.secrets.size(); ++i) {
    out += plan.pieces[i];
    TESS_TRY(sealer.seal_into(out, plan.secrets[i]));
  }
  out += plan.pieces.back();
  return {};
}

base::Result<base::Json> open_snapshot(const base::Json& snapshot, std::string_view key) {
  base::Json out = snapshot;
  TESS_TRY(walk(out, SecretPlace::Plain, [&](const std::string&, base::Json& v, SecretPlace) -> base::Status {
    if (!is_sealed(v)) return {};
    TESS_ASSIGN(auto plain, open_text(key, v[kSealedMember].get_ref<const std::string&>()));
    v = std::move(plain);
    return {};
  }));
  return out;
}

std::string request_mac(std::string_view auth, std::string_view method, std::string_view target,
                        int64_t unix_seconds, std::string_view nonce, std::string_view body) {
  std::string message;
  message.append(method).append("\n").append(target).append("\n").append(std::to_string(unix_seconds));
  message.append("\n").append(nonce).append("\n").append(hex(sha256(body)));
  return hex(hmac(auth, message));
}

std::string sign_request(std::string_view auth, std::string_view method, std::string_view target, int64_t unix_seconds,
                         std::string_view nonce, std::string_view body) {
  return std::string(kSignatureScheme) + " t=" + std::to_string(unix_seconds) + ",n=" + std::string(nonce) +
         ",s=" + request_mac(auth, method, target, unix_seconds, nonce, body);
}

base::Result<SignedRequest> read_signature(std::string_view value) {
  constexpr const char* kBad = "子客户端签名格式错误。";
  const std::string scheme = std::string(kSignatureScheme) + " ";
  if (!value.starts_with(scheme) || value.size() > 256) return base::err(kBad);
  value.remove_prefix(scheme.size());
  SignedRequest out;
  bool t = false;
  while (!value.empty()) {
    size_t comma = value.find(',');
    std::string_view part = value.substr(0, comma);
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    if (part.starts_with("t=")) {
      auto digits = part.substr(2);
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out.unix_seconds);
      t = ec == std::errc() && end == digits.data() + digits.size();
    } else if (part.starts_with("n=")) {
      out.nonce = std::string(part.substr(2));
    } else if (part.starts_with("s=")) {
      out.signature = std::string(part.substr(2));
    }
  }
  if (!t || out.nonce.size() < 16 || out.nonce.size() > 64 || out.signature.size() != 64) return base::err(kBad);
  return out;
}

std::string answer_mac(std::string_view auth, std::string_view nonce, int status, std::string_view body) {
  std::string message;
  message.append(nonce).append("\n").append(std::to_string(status)).append("\n").append(hex(sha256(body)));
  return hex(hmac(auth, message));
}

}  // namespace enterprise
