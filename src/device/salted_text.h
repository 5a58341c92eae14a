// The page's stored device secrets, read in the core: texts in the salted
// passphrase form of `openssl enc -aes-256-cbc -md md5 -a -A` (Base64 of
// "Salted__", an 8-byte salt and the ciphertext; key and IV from
// EVP_BytesToKey with MD5 and one iteration). A list of them decrypts in one
// call instead of one page round trip per text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace device {

// The most texts one call decrypts.
inline constexpr size_t kMaxSaltedTexts = 20000;

// One answer per text, in order: the plain text, or nullopt when the text is
// not that form, its padding is wrong (another passphrase) or its bytes are
// not UTF-8. Base64 is read and UTF-8 checked as the page does (forgiving
// Base64 that skips ASCII blanks; a leading byte-order mark dropped), so both
// agree on every text. An empty plain text is answered as it is. An error
// only when the cipher itself cannot be had.
base::Result<std::vector<std::optional<std::string>>> decrypt_salted_texts(std::string_view passphrase,
                                                                           const std::vector<std::string>& texts);

// The page's own encryption of a stored secret, made in the core: each text
// under a fresh random salt, as `openssl enc -aes-256-cbc -md md5 -a -A -salt`
// writes it (one-line Base64). An empty text stays empty, as the page keeps it.
base::Result<std::vector<std::string>> encrypt_salted_texts(std::string_view passphrase,
                                                            const std::vector<std::string>& texts);

// The passphrase the page encrypts device, source and channel secrets under:
// a non-empty `defaultEncryptionKey` of the installation's branding.json in
// `data_dir`, else the one the product ships (as the page reads it: a file it
// cannot read keeps the shipped one).
inline constexpr const char* kShippedDevicePassphrase = "tessaline-device-vault-key-2024";
std::string device_passphrase(const std::filesystem::path& data_dir);

}  // namespace device
