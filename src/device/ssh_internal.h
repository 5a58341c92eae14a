// libssh2 plumbing shared by the SSH modules of this area (not for others).
#pragma once

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <chrono>
#include <filesystem>
#include <functional>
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

// What one SSH login says and how long its session waits. The texts fill in
// {ip}, {port}, {where} ("ip:port"), {user} and {length} (of the secret);
// the host key refusal also {remembered} and {presented} (fingerprints).
struct SshLoginOptions {
  std::string log_tag;       // progress lines
  std::string auth_log_tag;  // authentication lines
  std::string connect_log;
  std::chrono::milliseconds session_timeout{60000};
  // zlib on the wire: worth it for the one-shot runs' listings over slow
  // links; an interactive terminal goes without, as OpenSSH's client does,
  // since every keystroke and echo would pay for it.
  bool compress = true;
  // Set: the ip must be an address literal (checked before connecting);
  // unset: host names are resolved.
  std::optional<std::string> invalid_address;
  std::string connect_failed;
  std::string session_failed;
  std::string handshake_failed;
  std::string host_key_mismatch;
  std::string password_log;
  std::optional<std::string> password_ok_log;
  std::string password_failed;
  std::string key_log;
  std::optional<std::string> key_ok_log;
  std::string key_failed;
  std::string no_method;
  std::string not_authenticated;
};

// The one-shot runs' and uploads' login: short English texts, a 60 s session
// timeout; `label` names the progress lines.
SshLoginOptions executor_login_options(std::string_view label);
// The interactive terminal's login: Chinese texts with hints, 30 s.
SshLoginOptions terminal_login_options();

// Opens TCP (10 s), shakes hands, checks the remembered host key, logs in and
// remembers the key; the session keeps the options' timeout, blocking.
base::Result<std::unique_ptr<SshConn>> ssh_login(const SshLoginFields& fields,
                                                 const std::filesystem::path& data_dir,
                                                 const SshLoginOptions& options);

// Shakes hands with ip:port (an address literal) and answers the host key
// it presents, without logging in.
base::Result<HostKey> probe_host_key(const std::string& ip, uint16_t port);

inline base::Result<std::unique_ptr<SshConn>> connect_ssh_executor(
    const SshLoginFields& fields, std::string_view label, const std::filesystem::path& data_dir) {
  return ssh_login(fields, data_dir, executor_login_options(label));
}

// The steps of closing a session's channel; each answers libssh2's result.
struct ChannelCloseSteps {
  std::function<int()> send_eof, wait_eof, close, wait_closed;
};
// Sends end-of-file, waits for the device's, closes the channel and waits for
// the device to close it, in this order; a failed step does not stop the next.
void close_channel_in_order(const ChannelCloseSteps& steps);
// The same on a live channel, each wait bounded by `each` (the session is
// left blocking with that timeout), so a silent device cannot hold the close.
void close_channel_politely(LIBSSH2_SESSION* s, LIBSSH2_CHANNEL* ch, std::chrono::milliseconds each);

// Writes all of `data` to the channel's stdin in blocking mode.
bool ssh_write_all(LIBSSH2_CHANNEL* ch, std::string_view data);

}  // namespace device
