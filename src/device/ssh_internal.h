// libssh2 plumbing shared by the SSH modules of this area (not for others).
#pragma once

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "device/host_keys.h"
#include "device/net.h"
#include "device/types.h"

namespace device {

// One SSH connection: socket, session and at most one channel; released in
// reverse order.
struct SshConn {
  Fd fd;
  LIBSSH2_SESSION* session = nullptr;
  LIBSSH2_CHANNEL* channel = nullptr;
  SshConn() = default;
  SshConn(const SshConn&) = delete;
  SshConn& operator=(const SshConn&) = delete;
  ~SshConn();
  void free_channel();
};

// Creates a session with compression on, for a connected socket.
LIBSSH2_SESSION* new_ssh_session();
std::string ssh_last_error(LIBSSH2_SESSION* s);
int ssh_last_errno(LIBSSH2_SESSION* s);
std::optional<HostKey> presented_host_key(LIBSSH2_SESSION* s);

// Opens TCP (10 s), shakes hands, checks the remembered host key and logs in;
// the session keeps the 60 s timeout. Errors are short English texts.
base::Result<std::unique_ptr<SshConn>> connect_ssh_executor(const SshLoginFields& fields,
                                                            std::string_view label,
                                                            const std::filesystem::path& data_dir);

// Writes all of `data` to the channel's stdin in blocking mode.
bool ssh_write_all(LIBSSH2_CHANNEL* ch, std::string_view data);

}  // namespace device
