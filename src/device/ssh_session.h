// Interactive SSH terminals: one live PTY shell per device id, a reader per
// session that streams decoded output as "ssh-output" events, keystrokes in,
// and the close on request or when the device ends the connection.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "device/types.h"

namespace command {
class AppHandle;
}

namespace device {

// Shared application state: device id -> live session. The pool lock only
// finds a session; reads and writes lock that session alone.
class SshSessionPool {
 public:
  SshSessionPool();
  ~SshSessionPool();  // closes what is left and joins the readers
  SshSessionPool(const SshSessionPool&) = delete;
  SshSessionPool& operator=(const SshSessionPool&) = delete;

  struct Impl;
  std::shared_ptr<Impl> impl;
};

// Connects, logs in, opens the shell, stores it (replacing an older session
// of the device), emits "ssh-connected" and starts the reader.
base::Status open_ssh_session(command::AppHandle& app, const std::string& device_id,
                              const SshConnectionConfig& config);
base::Status write_ssh_session_input(command::AppHandle& app, const std::string& device_id,
                                     const std::string& input);
// The page has written `count` more of the session's "ssh-output" events;
// from the first call on the session's output is paced by the page. With
// `chunk` the page takes events of up to that many bytes of device output
// from now on (kept within 1 KiB .. 64 KiB; without it reads stay at 1 KiB):
// a flood then costs it a few large events instead of one per KiB.
base::Status ack_ssh_session_output(command::AppHandle& app, const std::string& device_id, uint64_t count,
                                    std::optional<uint32_t> chunk = std::nullopt);
// Removes and closes the session; emits "ssh-disconnected".
base::Status close_ssh_session(command::AppHandle& app, const std::string& device_id);
// The user accepted the changed host key of ip:port: the key the device
// presents now replaces the remembered one, provided it is the one the user
// confirmed (`fingerprint`) and the remembered one is still the one shown
// beside it (`previous`, empty when none was remembered).
struct AcceptedHostKey {
  std::string address;   // "ip:port"
  std::string previous;  // fingerprint of the replaced key, empty when none
  std::string accepted;
};
base::Result<AcceptedHostKey> accept_ssh_host_key(command::AppHandle& app, const std::string& ip, uint16_t port,
                                                  const std::string& previous, const std::string& fingerprint);
// Number of sessions in the pool (tests and diagnostics).
size_t ssh_session_count(command::AppHandle& app);

}  // namespace device
