// Remembered SSH host keys, one per address and port, kept in the data
// folder. Trust on first use: a key is remembered after the first successful
// login; a different key later is refused by the caller before any
// authentication.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace device {

struct HostKey {
  std::string type;  // "ssh-ed25519", "ssh-rsa", ...
  std::string key;   // the key blob, Base64
};

enum class HostKeyVerdict { Unknown, Match, Mismatch };

inline constexpr const char* kHostKeyFile = "ssh_known_hosts.json";

// Compares `presented` with the key remembered for ip and port.
base::Result<HostKeyVerdict> check_host_key(const std::filesystem::path& data_dir,
                                            const std::string& ip, uint16_t port,
                                            const HostKey& presented);
// The key as OpenSSH prints it: "SHA256:" and the unpadded Base64 of the
// SHA-256 of the key blob; empty for a blob that is not Base64.
std::string host_key_fingerprint(const HostKey& key);
// The key remembered for ip and port, if any.
base::Result<std::optional<HostKey>> remembered_host_key(const std::filesystem::path& data_dir,
                                                         const std::string& ip, uint16_t port);
// The user accepted a changed key: `next` replaces what is remembered, but
// only while that is still the key whose fingerprint the user was shown
// (`seen`, empty when nothing was remembered). Answers the replaced key.
base::Result<std::optional<HostKey>> replace_host_key(const std::filesystem::path& data_dir,
                                                      const std::string& ip, uint16_t port,
                                                      const std::string& seen, const HostKey& next);
// Atomic look-up-and-insert: remembers the key when none is remembered yet;
// answers Mismatch (and keeps the old key) when a different one already is.
base::Result<HostKeyVerdict> remember_host_key(const std::filesystem::path& data_dir,
                                               const std::string& ip, uint16_t port,
                                               const HostKey& presented);

}  // namespace device
