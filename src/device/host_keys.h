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
// Atomic look-up-and-insert: remembers the key when none is remembered yet;
// answers Mismatch (and keeps the old key) when a different one already is.
base::Result<HostKeyVerdict> remember_host_key(const std::filesystem::path& data_dir,
                                               const std::string& ip, uint16_t port,
                                               const HostKey& presented);

}  // namespace device
