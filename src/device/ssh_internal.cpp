#include "device/ssh_internal.h"

#include <mutex>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "base/log.h"

namespace device {

namespace {
std::once_flag g_libssh2_once;  // libssh2_init is not thread-safe on its own
}

SshConn::~SshConn() {
  // A device that ignores the close (its command still running, or gone
  // silent) holds the teardown no longer than this.
  if (session) {
    libssh2_session_set_blocking(session, 1);
    const long now = libssh2_session_get_timeout(session);
    if (now <= 0 || now > 2000) libssh2_session_set_timeout(session, 2000);
  }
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

void close_channel_in_order(const ChannelCloseSteps& steps) {
  (void)steps.send_eof();
  (void)steps.wait_eof();
  (void)steps.close();
  (void)steps.wait_closed();
}

void close_channel_politely(LIBSSH2_SESSION* s, LIBSSH2_CHANNEL* ch, std::chrono::milliseconds each) {
  libssh2_session_set_blocking(s, 1);
  libssh2_session_set_timeout(s, static_cast<long>(each.count()));
  close_channel_in_order({[ch] { return libssh2_channel_send_eof(ch); }, [ch] { return libssh2_channel_wait_eof(ch); },
                          [ch] { return libssh2_channel_close(ch); }, [ch] { return libssh2_channel_wait_closed(ch); }});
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

namespace {

// Fills the {name} fields of a text in one pass: a value is never read again
// as a field.
std::string fill(std::string_view text, const std::vector<std::pair<std::string_view, std::string>>& values) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    bool done = false;
    if (text[i] == '{') {
      for (const auto& [name, value] : values) {
        if (text.compare(i + 1, name.size(), name) == 0 && i + 1 + name.size() < text.size() &&
            text[i + 1 + name.size()] == '}') {
          out += value;
          i += name.size() + 2;
          done = true;
          break;
        }
      }
    }
    if (!done) out += text[i++];
  }
  return out;
}

}  // namespace

SshLoginOptions executor_login_options(std::string_view label) {
  SshLoginOptions o;
  o.log_tag = "[" + std::string(label) + "]";
  o.auth_log_tag = "[SSH Auth]";
  o.connect_log = "开始连接: {where}";
  o.session_timeout = std::chrono::milliseconds(60000);
  o.connect_failed = "Failed to connect to {where}";
  o.session_failed = "Failed to create SSH session";
  o.handshake_failed = "SSH handshake failed for {ip}";
  o.host_key_mismatch =
      "Host key verification failed for {where}: the server's host key differs from the one "
      "remembered at the first connection (remembered {remembered}, presented {presented}); if the "
      "device's key really changed, accept the new key in the device's SSH terminal";
  o.password_log = "使用密码认证，用户名: {user}, 密码长度: {length}";
  o.password_failed = "Password authentication failed for {ip}";
  o.key_log = "使用私钥认证，用户名: {user}, 私钥长度: {length}";
  o.key_failed = "Private key authentication failed for {ip}";
  o.no_method = "No authentication method provided";
  o.not_authenticated = "Authentication failed for {ip}";
  return o;
}

SshLoginOptions terminal_login_options() {
  SshLoginOptions o;
  o.log_tag = "[SSH Session]";
  o.auth_log_tag = "[SSH Session Auth]";
  o.connect_log = "开始建立长连接: {where}";
  o.session_timeout = std::chrono::milliseconds(30000);
  o.compress = false;
  o.invalid_address = "无效的地址 {where}";
  o.connect_failed =
      "无法连接到 {where}（连接超时或设备离线，请检查设备是否在线、网络是否可达、SSH 端口 {port} "
      "是否正确）";
  o.session_failed = "创建 SSH 会话失败";
  o.handshake_failed = "SSH 握手失败，目标: {ip}（请确认设备已开启 SSH 服务）";
  o.host_key_mismatch =
      "主机密钥校验失败：{where} 出示的主机密钥与首次连接时记录的不一致，已拒绝连接（可能存在中间人攻击）。"
      "记录的指纹: {remembered}；设备出示的指纹: {presented}。如确认设备已更换密钥，可在终端窗口中核对指纹后接受新密钥";
  o.password_log = "使用密码认证，用户名: {user}, 密码长度: {length}";
  o.password_ok_log = "密码认证成功";
  o.password_failed = "密码认证失败，目标: {ip}（请检查用户名和密码是否正确）";
  o.key_log = "使用私钥认证，用户名: {user}";
  o.key_ok_log = "私钥认证成功";
  o.key_failed = "私钥认证失败，目标: {ip}（请检查私钥格式和权限）";
  o.no_method = "未提供认证方式，请配置密码或私钥";
  o.not_authenticated = "认证失败，目标: {ip}";
  return o;
}

base::Result<std::unique_ptr<SshConn>> ssh_login(const SshLoginFields& f,
                                                 const std::filesystem::path& data_dir,
                                                 const SshLoginOptions& o) {
  const uint16_t port = f.port.value_or(22);
  const std::vector<std::pair<std::string_view, std::string>> where{
      {"ip", f.ip}, {"port", std::to_string(port)}, {"where", f.ip + ":" + std::to_string(port)}};
  auto text = [&](const std::string& t) { return fill(t, where); };
  auto secret_text = [&](const std::string& t, size_t length) {
    return fill(t, {{"user", f.username}, {"length", std::to_string(length)}});
  };

  base::log_line(o.log_tag, text(o.connect_log));
  // A device's own time-out shortens every wait of its login, never lengthens one.
  auto login_timeout = o.session_timeout;
  if (f.timeout_seconds)
    login_timeout = std::min<std::chrono::milliseconds>(
        login_timeout, std::chrono::seconds(std::max<uint64_t>(*f.timeout_seconds, 1)));
  const auto connect_timeout = std::min<std::chrono::milliseconds>(login_timeout, std::chrono::seconds(10));
  auto conn = std::make_unique<SshConn>();
  if (o.invalid_address) {
    auto addr = parse_socket_address(f.ip, port);
    if (!addr) return base::err(text(*o.invalid_address));
    auto fd = tcp_connect(*addr, connect_timeout);
    if (!fd.ok()) return base::err(text(o.connect_failed));
    conn->fd = std::move(fd).value();
  } else {
    auto fd = tcp_connect_host(f.ip, port, connect_timeout);
    if (!fd.ok()) return base::err(text(o.connect_failed));
    conn->fd = std::move(fd).value();
  }
  base::log_line(o.log_tag, "TCP 连接成功");

  conn->session = new_ssh_session();
  if (!conn->session) return base::err(text(o.session_failed));
  LIBSSH2_SESSION* s = conn->session;
  if (!o.compress) libssh2_session_flag(s, LIBSSH2_FLAG_COMPRESS, 0);
  libssh2_session_set_blocking(s, 1);
  libssh2_session_set_timeout(s, static_cast<long>(login_timeout.count()));
  base::log_line(o.log_tag, "开始 SSH 握手...");
  if (libssh2_session_handshake(s, conn->fd.get()) != 0) return base::err(text(o.handshake_failed));
  base::log_line(o.log_tag, "SSH 握手成功");

  auto key = presented_host_key(s);
  if (!key) return base::err(text(o.handshake_failed));
  // The refusal shows both fingerprints, so the user can compare them with the device's own.
  auto mismatch = [&]() {
    auto old = remembered_host_key(data_dir, f.ip, port);
    std::string remembered = old.ok() && old.value() ? host_key_fingerprint(*old.value()) : std::string("?");
    auto filled = text(o.host_key_mismatch);
    return base::err(fill(filled, {{"remembered", remembered}, {"presented", host_key_fingerprint(*key)}}));
  };
  TESS_ASSIGN(HostKeyVerdict verdict, check_host_key(data_dir, f.ip, port, *key));
  if (verdict == HostKeyVerdict::Mismatch) return mismatch();

  base::log_line(o.auth_log_tag, "开始认证流程，目标: " + f.username + "@" + f.ip);
  if (f.password) {
    base::log_line(o.auth_log_tag, secret_text(o.password_log, f.password->size()));
    if (libssh2_userauth_password_ex(s, f.username.data(), static_cast<unsigned>(f.username.size()),
                                     f.password->data(), static_cast<unsigned>(f.password->size()),
                                     nullptr) != 0)
      return base::err(text(o.password_failed));
    if (o.password_ok_log) base::log_line(o.auth_log_tag, *o.password_ok_log);
  } else if (f.private_key) {
    base::log_line(o.auth_log_tag, secret_text(o.key_log, f.private_key->size()));
    // The key is handed over from memory: it never touches the disk.
    if (libssh2_userauth_publickey_frommemory(s, f.username.data(), f.username.size(), nullptr, 0,
                                              f.private_key->data(), f.private_key->size(),
                                              nullptr) != 0)
      return base::err(text(o.key_failed));
    if (o.key_ok_log) base::log_line(o.auth_log_tag, *o.key_ok_log);
  } else {
    return base::err(text(o.no_method));
  }
  if (!libssh2_userauth_authenticated(s)) return base::err(text(o.not_authenticated));

  TESS_ASSIGN(HostKeyVerdict after, remember_host_key(data_dir, f.ip, port, *key));
  if (after == HostKeyVerdict::Mismatch) return mismatch();
  libssh2_session_set_timeout(s, static_cast<long>(o.session_timeout.count()));
  return conn;
}

base::Result<HostKey> probe_host_key(const std::string& ip, uint16_t port) {
  const std::string where = ip + ":" + std::to_string(port);
  auto addr = parse_socket_address(ip, port);
  if (!addr) return base::err("无效的地址 " + where);
  auto fd = tcp_connect(*addr, std::chrono::seconds(10));
  if (!fd.ok()) return base::err("无法连接到 " + where);
  SshConn conn;
  conn.fd = std::move(fd).value();
  conn.session = new_ssh_session();
  if (!conn.session) return base::err("创建 SSH 会话失败");
  libssh2_session_set_blocking(conn.session, 1);
  libssh2_session_set_timeout(conn.session, 30000);
  if (libssh2_session_handshake(conn.session, conn.fd.get()) != 0)
    return base::err("SSH 握手失败，目标: " + ip + "（请确认设备已开启 SSH 服务）");
  auto key = presented_host_key(conn.session);
  if (!key) return base::err("SSH 握手失败，目标: " + ip + "（请确认设备已开启 SSH 服务）");
  return *key;
}

}  // namespace device
