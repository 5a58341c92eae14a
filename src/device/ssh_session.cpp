#include "device/ssh_session.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "base/log.h"
#include "device/decode.h"
#include "device/login_fields.h"
#include "device/session_pool.h"
#include "device/ssh_internal.h"
#include "command/app_handle.h"

namespace device {

using namespace std::chrono_literals;

namespace {

struct LiveSession {
  explicit LiveSession(OutputFlowLimits limits) : flow(limits) {}
  std::string device_id;
  uint64_t generation = 0;
  std::mutex mutex;  // guards conn and closed: reads, writes and the close
  std::unique_ptr<SshConn> conn;
  bool closed = false;
  std::string held;  // a UTF-8 character cut by the end of the last read
  OutputFlow flow;
  std::thread reader;
};

// Closes the channel politely (each wait within the short timeout), then releases all.
void shut(LiveSession& s) {
  s.flow.close();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.closed) return;
  s.closed = true;
  if (s.conn && s.conn->session && s.conn->channel) close_channel_politely(s.conn->session, s.conn->channel, 100ms);
  s.conn.reset();
}

}  // namespace

struct SshSessionPool::Impl : LivePool<LiveSession> {
  uint64_t next_generation = 1;
};

SshSessionPool::SshSessionPool() : impl(std::make_shared<Impl>()) {}

SshSessionPool::~SshSessionPool() { impl->release_all(shut); }

namespace {

std::shared_ptr<SshSessionPool::Impl> pool_of(command::AppHandle& app) {
  return app.state<SshSessionPool>().impl;
}

void emit_disconnected(command::AppHandle& app, const std::string& id) {
  app.emit("ssh-disconnected", base::Json(id));
}

// What one read takes from the channel: all it holds, up to the size the
// page takes (1 KiB unless it asked for more). A keystroke's echo is a read
// of its own bytes and goes out at once; with large reads a flood goes out
// in a few large events instead of one per KiB, which the page handles one
// by one.
constexpr size_t kReadBytes = 1024;
constexpr size_t kLargestRead = 64 * 1024;

// One drain of the channel without blocking; answers false when the session
// died (end of stream or a read failure).
bool drain(command::AppHandle& app, LiveSession& s, std::string& failure) {
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.closed || !s.conn) return true;
  thread_local std::vector<char> read_buffer(kLargestRead);
  char* buf = read_buffer.data();
  const ssize_t buf_size = static_cast<ssize_t>(std::clamp<size_t>(s.flow.chunk_or(kReadBytes), kReadBytes, kLargestRead));
  while (true) {
    ssize_t n = libssh2_channel_read(s.conn->channel, buf, static_cast<size_t>(buf_size));
    if (n == LIBSSH2_ERROR_EAGAIN) return true;
    if (n < 0) {
      failure = "Failed to read from channel: " + ssh_last_error(s.conn->session);
      return false;
    }
    if (n == 0) {
      if (libssh2_channel_eof(s.conn->channel)) {
        failure = "channel closed by device";
        return false;
      }
      return true;
    }
    std::string text = decode_device_output(take_with_held(s.held, std::string_view(buf, static_cast<size_t>(n))));
    // A read that is all held back emits nothing and so counts nothing.
    if (!text.empty()) {
      // Counted first: the page may acknowledge the event before emit returns.
      s.flow.emitted(text.size());
      app.emit("ssh-output", base::Json{{"device_id", s.device_id}, {"output", text}});
      // The rest waits in the channel until the page has caught up.
      if (!s.flow.may_read()) return true;
    }
    if (n < buf_size) return true;
  }
}

// Once the session is shut: the cut character it still holds goes out as it
// is, before "ssh-disconnected".
void flush_held(command::AppHandle& app, LiveSession& s) {
  std::string held;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    held.swap(s.held);
  }
  std::string text = decode_device_output(held);
  if (text.empty()) return;
  s.flow.emitted(text.size());
  app.emit("ssh-output", base::Json{{"device_id", s.device_id}, {"output", text}});
}

int socket_of(LiveSession& s) { return s.closed || !s.conn ? -1 : s.conn->fd.get(); }

void reader_loop(command::AppHandle* app, std::shared_ptr<SshSessionPool::Impl> pool,
                 std::shared_ptr<LiveSession> s) {
  const std::string id = s->device_id;
  std::string failure;
  auto poll = [&](LiveSession& live, std::string& why) { return drain(*app, live, why); };
  switch (poll_session(*pool, s, poll, socket_of, failure)) {
    case ReaderEnd::Gone:
      base::log_line("[SSH Session]", "会话不存在，停止读取: " + id);
      return;
    case ReaderEnd::Failed:
      base::log_line("[SSH Session]", "读取输出错误: " + failure);
      // A dead session leaves the pool; only one of reader and disconnect wins.
      if (end_session_by_reader(*pool, s, shut)) {
        flush_held(*app, *s);
        base::log_line("[SSH Session]", "会话已关闭: " + id);
        emit_disconnected(*app, id);
      }
      return;
    case ReaderEnd::Closed:
    case ReaderEnd::Expired:
      return;
  }
}

}  // namespace

base::Status open_ssh_session(command::AppHandle& app, const std::string& device_id,
                              const SshConnectionConfig& cfg) {
  TESS_TRY(check_login_fields(cfg));
  auto data_dir = app.data_dir();
  if (!data_dir.ok()) return base::err("无法打开数据目录: " + data_dir.error());
  SshLoginFields fields{cfg.ip, cfg.port, cfg.username, cfg.password, cfg.private_key, std::nullopt};
  TESS_ASSIGN(auto conn, ssh_login(fields, data_dir.value(), terminal_login_options()));
  LIBSSH2_SESSION* s = conn->session;

  conn->channel = libssh2_channel_open_session(s);
  if (!conn->channel) return base::err("创建 SSH 通道失败，目标: " + cfg.ip);
  if (libssh2_channel_request_pty_ex(conn->channel, "xterm-256color", 14, nullptr, 0, 80, 24, 0, 0) != 0)
    return base::err("请求伪终端失败");
  if (libssh2_channel_shell(conn->channel) != 0) return base::err("启动 Shell 失败，目标: " + cfg.ip);
  libssh2_session_set_timeout(s, 100);
  // Reads and writes from here on never block: the reader waits on the
  // socket instead, and a write waits at most 100 ms for progress.
  libssh2_session_set_blocking(s, 0);
  base::log_line("[SSH Session]", "Shell 启动成功");

  auto pool = pool_of(app);
  auto live = std::make_shared<LiveSession>(pool->limits());
  live->device_id = device_id;
  live->conn = std::move(conn);
  pool->store(device_id, live, shut, [&] {
    live->generation = pool->next_generation++;
    base::log_line("[SSH Session]", "会话已保存到池中: " + device_id);
    app.emit("ssh-connected", base::Json(device_id));
    // Started under the pool lock so that no output can precede "ssh-connected".
    live->reader = std::thread(reader_loop, &app, pool, live);
  });
  return {};
}

base::Status write_ssh_session_input(command::AppHandle& app, const std::string& device_id,
                                     const std::string& input) {
  auto s = pool_of(app)->find(device_id);
  if (!s) return base::err("SSH session not found for device: " + device_id);
  std::lock_guard<std::mutex> lock(s->mutex);
  if (s->closed || !s->conn) return base::err("SSH session not found for device: " + device_id);
  size_t off = 0;
  auto deadline = std::chrono::steady_clock::now() + 100ms;
  while (off < input.size()) {
    ssize_t n = libssh2_channel_write(s->conn->channel, input.data() + off, input.size() - off);
    if (n > 0) {
      off += static_cast<size_t>(n);
      deadline = std::chrono::steady_clock::now() + 100ms;
      continue;
    }
    if (n != LIBSSH2_ERROR_EAGAIN || std::chrono::steady_clock::now() > deadline)
      return base::err("Failed to write input to channel for " + device_id);
    int dir = libssh2_session_block_directions(s->conn->session);
    wait_socket(s->conn->fd.get(), (dir & LIBSSH2_SESSION_BLOCK_INBOUND) != 0,
                (dir & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0 || dir == 0, 10ms);
  }
  // No log line: one per keystroke cost more than the write itself.
  return {};
}

base::Status close_ssh_session(command::AppHandle& app, const std::string& device_id) {
  auto s = pool_of(app)->take(device_id);
  if (!s) return base::err("SSH session not found for device: " + device_id);
  shut(*s);
  flush_held(app, *s);
  base::log_line("[SSH Session]", "会话已关闭: " + device_id);
  emit_disconnected(app, device_id);
  join_reader(*s);
  return {};
}

base::Status ack_ssh_session_output(command::AppHandle& app, const std::string& device_id, uint64_t count,
                                    std::optional<uint32_t> chunk) {
  auto s = pool_of(app)->find(device_id);
  if (!s) return base::err("SSH session not found for device: " + device_id);
  if (chunk) s->flow.take_chunks(*chunk);
  s->flow.acknowledge(count);
  return {};
}

void set_ssh_output_flow_limits(command::AppHandle& app, OutputFlowLimits limits) {
  pool_of(app)->set_limits(limits);
}

base::Result<AcceptedHostKey> accept_ssh_host_key(command::AppHandle& app, const std::string& ip, uint16_t port,
                                                  const std::string& previous, const std::string& fingerprint) {
  auto data_dir = app.data_dir();
  if (!data_dir.ok()) return base::err("无法打开数据目录: " + data_dir.error());
  TESS_ASSIGN(HostKey presented, probe_host_key(ip, port));
  const std::string now = host_key_fingerprint(presented);
  // What the device shows now must be what the user compared and confirmed.
  if (now != fingerprint)
    return base::err("设备现在出示的主机密钥指纹为 " + now + "，与确认的 " + fingerprint +
                     " 不同，未接受；请重新连接并核对指纹");
  TESS_ASSIGN(auto old, replace_host_key(data_dir.value(), ip, port, previous, presented));
  base::log_line("[SSH Session]", "已接受新的主机密钥: " + ip + ":" + std::to_string(port) + " " + now);
  return AcceptedHostKey{ip + ":" + std::to_string(port), old ? host_key_fingerprint(*old) : std::string(), now};
}

size_t ssh_session_count(command::AppHandle& app) {
  return pool_of(app)->size();
}

}  // namespace device
