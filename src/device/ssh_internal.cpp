#include "device/ssh_internal.h"

#include <mutex>

#include "base/base64.h"
#include "base/log.h"

namespace device {

namespace {
std::once_flag g_libssh2_once;  // libssh2_init is not thread-safe on its own
}

SshConn::~SshConn() {
  free_channel();
  if (session) {
    libssh2_session_disconnect(session, "closing");
    libssh2_session_free(session);
    session = nullptr;
  }
}

void SshConn::free_channel() {
  if (channel) {
    libssh2_channel_free(channel);
    channel = nullptr;
  }
}

LIBSSH2_SESSION* new_ssh_session() {
  std::call_once(g_libssh2_once, [] { libssh2_init(0); });
  LIBSSH2_SESSION* s = libssh2_session_init();
  if (s) libssh2_session_flag(s, LIBSSH2_FLAG_COMPRESS, 1);
  return s;
}

std::string ssh_last_error(LIBSSH2_SESSION* s) {
  char* msg = nullptr;
  int len = 0;
  libssh2_session_last_error(s, &msg, &len, 0);
  return msg ? std::string(msg, len) : std::string("unknown error");
}

int ssh_last_errno(LIBSSH2_SESSION* s) { return libssh2_session_last_errno(s); }

std::optional<HostKey> presented_host_key(LIBSSH2_SESSION* s) {
  size_t len = 0;
  int type = 0;
  const char* key = libssh2_session_hostkey(s, &len, &type);
  if (!key || len == 0) return std::nullopt;
  std::string name;
  switch (type) {
    case LIBSSH2_HOSTKEY_TYPE_RSA: name = "ssh-rsa"; break;
    case LIBSSH2_HOSTKEY_TYPE_DSS: name = "ssh-dss"; break;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256: name = "ecdsa-sha2-nistp256"; break;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384: name = "ecdsa-sha2-nistp384"; break;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521: name = "ecdsa-sha2-nistp521"; break;
    case LIBSSH2_HOSTKEY_TYPE_ED25519: name = "ssh-ed25519"; break;
    default: name = "unknown-" + std::to_string(type);
  }
  return HostKey{name, base::base64_encode(std::string_view(key, len))};
}

bool ssh_write_all(LIBSSH2_CHANNEL* ch, std::string_view data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = libssh2_channel_write(ch, data.data() + off, data.size() - off);
    if (n == LIBSSH2_ERROR_EAGAIN) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

base::Result<std::unique_ptr<SshConn>> connect_ssh_executor(const SshLoginFields& f,
                                                            std::string_view label,
                                                            const std::filesystem::path& data_dir) {
  const std::string tag = "[" + std::string(label) + "]";
  uint16_t port = f.port.value_or(22);
  base::log_line(tag, "开始连接: " + f.ip + ":" + std::to_string(port));
  auto conn = std::make_unique<SshConn>();
  auto fd = tcp_connect_host(f.ip, port, std::chrono::seconds(10));
  if (!fd.ok()) return base::err("Failed to connect to " + f.ip + ":" + std::to_string(port));
  conn->fd = std::move(fd).value();
  base::log_line(tag, "TCP 连接成功");

  conn->session = new_ssh_session();
  if (!conn->session) return base::err("Failed to create SSH session");
  libssh2_session_set_blocking(conn->session, 1);
  libssh2_session_set_timeout(conn->session, 60000);
  base::log_line(tag, "开始 SSH 握手...");
  if (libssh2_session_handshake(conn->session, conn->fd.get()) != 0)
    return base::err("SSH handshake failed for " + f.ip);
  base::log_line(tag, "SSH 握手成功");

  auto key = presented_host_key(conn->session);
  if (!key) return base::err("SSH handshake failed for " + f.ip);
  const std::string mismatch = "Host key verification failed for " + f.ip + ":" + std::to_string(port) +
                               ": the server's host key differs from the one remembered at the first "
                               "connection";
  TESS_ASSIGN(HostKeyVerdict verdict, check_host_key(data_dir, f.ip, port, *key));
  if (verdict == HostKeyVerdict::Mismatch) return base::err(mismatch);

  base::log_line("[SSH Auth]", "开始认证流程，目标: " + f.username + "@" + f.ip);
  if (f.password) {
    base::log_line("[SSH Auth]", "使用密码认证，用户名: " + f.username +
                                     ", 密码长度: " + std::to_string(f.password->size()));
    if (libssh2_userauth_password_ex(conn->session, f.username.data(),
                                     static_cast<unsigned>(f.username.size()), f.password->data(),
                                     static_cast<unsigned>(f.password->size()), nullptr) != 0)
      return base::err("Password authentication failed for " + f.ip);
  } else if (f.private_key) {
    base::log_line("[SSH Auth]", "使用私钥认证，用户名: " + f.username +
                                     ", 私钥长度: " + std::to_string(f.private_key->size()));
    // The key is handed over from memory: it never touches the disk.
    if (libssh2_userauth_publickey_frommemory(conn->session, f.username.data(), f.username.size(),
                                              nullptr, 0, f.private_key->data(),
                                              f.private_key->size(), nullptr) != 0)
      return base::err("Private key authentication failed for " + f.ip);
  } else {
    return base::err("No authentication method provided");
  }
  if (!libssh2_userauth_authenticated(conn->session)) return base::err("Authentication failed for " + f.ip);

  TESS_ASSIGN(HostKeyVerdict after, remember_host_key(data_dir, f.ip, port, *key));
  if (after == HostKeyVerdict::Mismatch) return base::err(mismatch);
  return conn;
}

}  // namespace device
