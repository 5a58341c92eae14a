// The core's share of the first device list: 6,000 stored secrets (three per
// device of 2,000) in one decrypt_device_secrets call, split into what the
// call does: reading the JSON arguments, decrypting, writing the answer.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "base/record.h"
#include "device/salted_text.h"

namespace {

const std::string kPassphrase = "tessaline-device-vault-key-2024";

// `openssl enc -aes-256-cbc -md md5 -a -A` of one text.
std::string encrypt(const std::string& plain) {
  unsigned char salt[8], key[32], iv[16];
  RAND_bytes(salt, sizeof salt);
  EVP_BytesToKey(EVP_aes_256_cbc(), EVP_md5(), salt, reinterpret_cast<const unsigned char*>(kPassphrase.data()),
                 static_cast<int>(kPassphrase.size()), 1, key, iv);
  std::string raw = "Salted__" + std::string(reinterpret_cast<char*>(salt), 8);
  std::string out(plain.size() + 16, '\0');
  int n = 0, tail = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv);
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                    reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &tail);
  EVP_CIPHER_CTX_free(ctx);
  raw += out.substr(0, static_cast<size_t>(n + tail));
  std::string b64(4 * ((raw.size() + 2) / 3) + 1, '\0');
  const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                                  reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(raw.size()));
  b64.resize(static_cast<size_t>(len));
  return b64;
}

const std::vector<std::string>& texts() {
  static const std::vector<std::string> t = [] {
    std::vector<std::string> out;
    for (int i = 0; i < 2000; ++i) {
      out.push_back(encrypt("pw-" + std::to_string(i) + "-secret"));
      out.push_back(encrypt("en-" + std::to_string(i)));
      out.push_back(encrypt("community-" + std::to_string(i)));
    }
    return out;
  }();
  return t;
}

std::string request_body() { return base::dump(base::Json{{"passphrase", kPassphrase}, {"texts", texts()}}); }

void BM_ReadArguments(benchmark::State& state) {
  const std::string body = request_body();
  for (auto _ : state) {
    auto json = base::parse_json(body);
    std::vector<std::string> list = json->at("texts").get<std::vector<std::string>>();
    benchmark::DoNotOptimize(list);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts().size()));
}
BENCHMARK(BM_ReadArguments)->Unit(benchmark::kMillisecond);

void BM_Decrypt(benchmark::State& state) {
  for (auto _ : state) {
    auto plain = device::decrypt_salted_texts(kPassphrase, texts());
    if (!plain.ok() || !(*plain)[0]) state.SkipWithError("did not decrypt");
    benchmark::DoNotOptimize(plain);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts().size()));
}
BENCHMARK(BM_Decrypt)->Unit(benchmark::kMillisecond);

void BM_WriteAnswer(benchmark::State& state) {
  auto plain = device::decrypt_salted_texts(kPassphrase, texts());
  for (auto _ : state) {
    std::string text = base::dump(base::write(*plain));
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WriteAnswer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
