#include "device/telnet.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/ids.h"
#include "base/log.h"
#include "base/text.h"
#include "device/cli_rules.h"
#include "device/decode.h"
#include "device/net.h"
#include "device/session_pool.h"
#include "command/app_handle.h"

namespace device {

using namespace std::chrono_literals;

namespace {

constexpr unsigned char IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251;

// Writes everything, retrying interrupted writes; answers the system's
// message on failure.
std::optional<std::string> write_all(int fd, std::string_view data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::string(n < 0 ? std::strerror(errno) : "connection closed");
    off += static_cast<size_t>(n);
  }
  return std::nullopt;
}

bool ends_with_any(std::string_view s, std::initializer_list<std::string_view> list) {
  for (auto p : list)
    if (s.ends_with(p)) return true;
  return false;
}

void pause(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

// Connects within the configured seconds (at least 1, at most a day); reads
// then wait at most 100 ms and writes at most 5 s.
base::Result<Fd> telnet_connect(const std::string& ip, uint16_t port, std::optional<uint64_t> timeout) {
  const std::string where = ip + ":" + std::to_string(port);
  auto addr = parse_socket_address(ip, port);
  if (!addr) return base::err("无效的地址 " + where);
  uint64_t secs = std::max<uint64_t>(timeout.value_or(10), 1);
  auto fd = tcp_connect(*addr, std::chrono::seconds(std::min<uint64_t>(secs, 86400)));
  if (!fd.ok()) return base::err("无法连接到 " + where + "（连接超时或设备离线，请检查 Telnet 服务与端口）");
  if (!set_socket_timeouts(fd.value().get(), 100ms, std::nullopt)) return base::err("设置 Telnet 读取超时失败");
  if (!set_socket_timeouts(fd.value().get(), std::nullopt, 5s)) return base::err("设置 Telnet 写入超时失败");
  return std::move(fd).value();
}

}  // namespace

std::string filter_telnet_iac(std::string_view bytes, int fd, TelnetOptionState& options) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b != IAC) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    if (i + 1 >= n) break;
    auto cmd = static_cast<unsigned char>(bytes[i + 1]);
    if (cmd == WILL || cmd == WONT || cmd == DO || cmd == DONT) {
      if (i + 2 >= n) break;
      auto opt = static_cast<unsigned char>(bytes[i + 2]);
      bool answer = true;
      if (cmd == DONT) answer = options.answered_dont.insert(opt).second;
      if (cmd == WONT) answer = options.answered_wont.insert(opt).second;
      if (answer) {
        unsigned char reply[3] = {IAC, static_cast<unsigned char>((cmd == DO || cmd == DONT) ? WONT : DONT), opt};
        (void)write_all(fd, std::string_view(reinterpret_cast<char*>(reply), 3));
      }
      i += 3;
      continue;
    }
    if (cmd == IAC) out += static_cast<char>(IAC);
    i += 2;
  }
  return out;
}

base::Result<LoginStep> answer_telnet_login(std::string_view text, TelnetLoginState& st, int fd) {
  if (st.logged_in) return LoginStep::Nothing;
  const bool answered_before = st.username_sent || st.password_sent;
  if (answered_before) {
    std::string l = base::ascii_lower(text);
    for (const char* f : {"login incorrect", "authentication failed", "login invalid", "access denied",
                          "bad password", "login failed"})
      if (l.find(f) != std::string::npos) return LoginStep::Refused;
  }
  st.tail.append(text);
  auto lf = st.tail.rfind('\n');
  if (lf != std::string::npos) st.tail.erase(0, lf + 1);
  if (st.tail.size() > 4096) {
    size_t cut = st.tail.size() - 4096;
    while (cut < st.tail.size() && (static_cast<unsigned char>(st.tail[cut]) & 0xC0) == 0x80) ++cut;
    st.tail.erase(0, cut);
  }
  std::string line = base::trim_unicode(st.tail);
  if (line.empty()) return LoginStep::Nothing;
  if (is_prompt_line(line)) {
    st.logged_in = true;
    st.tail.clear();
    return LoginStep::Nothing;
  }
  std::string lower = base::ascii_lower(line);
  if (ends_with_any(lower, {"login:", "username:", "user name:", "用户名", "用户名:", "用户名："})) {
    if (st.username_sent) return LoginStep::Refused;
    if (!st.username || base::trim_unicode(*st.username).empty()) return LoginStep::Nothing;
    if (auto e = write_all(fd, *st.username + "\r")) return base::err(*e);
    st.username_sent = true;
    st.tail.clear();
    return LoginStep::Answered;
  }
  if (ends_with_any(lower, {"password:", "passwd:", "密码", "密码:", "密码："})) {
    if (st.password_sent) return LoginStep::Refused;
    if (st.password)
      if (auto e = write_all(fd, *st.password + "\r")) return base::err(*e);
    st.password_sent = true;
    st.tail.clear();
    return LoginStep::Answered;
  }
  return LoginStep::Nothing;
}

// ---------------------------------------------------------------------------
// Interactive sessions

namespace {

struct LiveTelnet {
  std::string device_id;
  std::mutex mutex;  // guards everything below
  Fd fd;
  bool closed = false;
  TelnetLoginState login;
  TelnetOptionState options;
  std::thread reader;
};

void shut(LiveTelnet& s) {
  std::lock_guard<std::mutex> lock(s.mutex);
  s.closed = true;
  s.fd.reset();
}

}  // namespace

struct TelnetSessionPool::Impl : LivePool<LiveTelnet> {};

TelnetSessionPool::TelnetSessionPool() : impl(std::make_shared<Impl>()) {}
TelnetSessionPool::~TelnetSessionPool() { impl->release_all(shut); }

namespace {

std::shared_ptr<TelnetSessionPool::Impl> tpool(command::AppHandle& app) {
  return app.state<TelnetSessionPool>().impl;
}

// One drain without blocking; false when the session died, with the reason.
bool telnet_drain(command::AppHandle& app, LiveTelnet& s, std::string& failure) {
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.closed || !s.fd) return true;
  char buf[2048];
  while (true) {
    ssize_t n = ::recv(s.fd.get(), buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      failure = std::string("Failed to read Telnet output: ") + std::strerror(errno);
      return false;
    }
    if (n == 0) {
      failure = "connection closed by device";
      return false;
    }
    std::string data = filter_telnet_iac(std::string_view(buf, static_cast<size_t>(n)), s.fd.get(), s.options);
    if (!data.empty()) {
      std::string text = decode_device_output(data);
      auto step = answer_telnet_login(text, s.login, s.fd.get());
      if (!step.ok()) {
        failure = step.error();
        return false;
      }
      app.emit("telnet-output", base::Json{{"device_id", s.device_id}, {"output", text}});
    }
    if (n < static_cast<ssize_t>(sizeof buf)) return true;
  }
}

void telnet_reader(command::AppHandle* app, std::shared_ptr<TelnetSessionPool::Impl> pool,
                   std::shared_ptr<LiveTelnet> s) {
  const std::string id = s->device_id;
  const auto started = std::chrono::steady_clock::now();
  auto end_session = [&] {
    if (pool->remove_if_same(id, s)) {
      shut(*s);
      app->emit("telnet-disconnected", base::Json(id));
      s->reader.detach();  // nobody else holds this session any more
    }
  };
  while (true) {
    if (pool->find(id) != s) return;
    std::string failure;
    if (!telnet_drain(*app, *s, failure)) {
      base::log_line("[Telnet Session]", "读取输出错误: " + failure);
      end_session();
      return;
    }
    if (std::chrono::steady_clock::now() - started > std::chrono::seconds(86400)) {
      end_session();
      return;
    }
    int fd;
    {
      std::lock_guard<std::mutex> lock(s->mutex);
      if (s->closed || !s->fd) return;
      fd = s->fd.get();
    }
    wait_socket(fd, true, false, 10ms);
  }
}

}  // namespace

base::Status open_telnet_session(command::AppHandle& app, const std::string& device_id,
                                 const TelnetConnectionConfig& cfg) {
  const uint16_t port = cfg.port.value_or(23);
  const std::string where = cfg.ip + ":" + std::to_string(port);
  base::log_line("[Telnet Session]", "开始建立连接: " + where);
  TESS_ASSIGN(Fd fd, telnet_connect(cfg.ip, port, cfg.timeout));

  auto live = std::make_shared<LiveTelnet>();
  live->device_id = device_id;
  live->fd = std::move(fd);
  live->login.username = cfg.username;
  live->login.password = cfg.password;
  auto pool = tpool(app);
  pool->store(device_id, live, shut, [&] {
    app.emit("telnet-connected", base::Json(device_id));
    live->reader = std::thread(telnet_reader, &app, pool, live);
  });
  return {};
}

base::Status write_telnet_session_input(command::AppHandle& app, const std::string& device_id,
                                        const std::string& input) {
  auto s = tpool(app)->find(device_id);
  if (!s) return base::err("Telnet session not found for device: " + device_id);
  std::lock_guard<std::mutex> lock(s->mutex);
  if (s->closed || !s->fd) return base::err("Telnet session not found for device: " + device_id);
  if (write_all(s->fd.get(), input)) return base::err("Failed to write Telnet input for " + device_id);
  return {};
}

base::Status close_telnet_session(command::AppHandle& app, const std::string& device_id) {
  auto s = tpool(app)->take(device_id);
  if (!s) return base::err("Telnet session not found for device: " + device_id);
  shut(*s);
  app.emit("telnet-disconnected", base::Json(device_id));
  join_reader(*s);
  return {};
}

size_t telnet_session_count(command::AppHandle& app) {
  return tpool(app)->size();
}

// ---------------------------------------------------------------------------
// One-shot runs

namespace {

struct TelnetRun {
  int fd;
  TelnetLoginState login;
  TelnetOptionState options;
  bool refused = false;
};

base::Status send_telnet_line(TelnetRun& run, std::string_view line) {
  std::string data(line);
  data += '\r';
  if (write_all(run.fd, data)) return base::err("Failed to write Telnet command");
  pause(150ms);
  return {};
}

base::Result<std::string> read_telnet_until_prompt(TelnetRun& run, int idle_limit, bool expect_config_end,
                                                   const std::string* command_line) {
  std::string data;
  // The decoded data, redone only after it grew: idle rounds look at the
  // same text many times.
  std::string decoded;
  size_t decoded_size = 0;
  auto text_so_far = [&]() -> const std::string& {
    if (decoded_size != data.size()) {
      decoded = decode_device_output(data);
      decoded_size = data.size();
    }
    return decoded;
  };
  bool data_seen = false;
  int idle = 0;
  char buf[8192];
  while (true) {
    ssize_t n = ::recv(run.fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      ++idle;
      if (data_seen && idle >= 2) {
        const std::string& text = text_so_far();
        if (output_reached_prompt(text, expect_config_end)) return text;
        if (command_line && check_config_output_complete(*command_line, text)) return text;
        if (expect_config_end && display_config_output_complete(text)) return text;
      }
      if (idle > idle_limit) return text_so_far();
      pause(100ms);
      continue;
    }
    if (n < 0) {
      if (data.empty()) return base::err(std::string("Failed to read Telnet output: ") + std::strerror(errno));
      return text_so_far();
    }
    if (n == 0) return text_so_far();
    std::string piece_bytes = filter_telnet_iac(std::string_view(buf, static_cast<size_t>(n)), run.fd, run.options);
    if (!piece_bytes.empty()) {
      std::string piece = decode_device_output(piece_bytes);
      TESS_ASSIGN(LoginStep step, answer_telnet_login(piece, run.login, run.fd));
      if (step == LoginStep::Refused) {
        run.refused = true;
        data += piece_bytes;
        return text_so_far();
      }
      if (is_pager_prompt(piece)) (void)write_all(run.fd, " ");
      data += piece_bytes;
    }
    if (is_prompt_line(last_nonblank_line(text_so_far()))) pause(200ms);
    data_seen = true;
    idle = 0;
  }
}

}  // namespace

base::Result<SshExecutionResult> execute_telnet_command(const TelnetCommandConfig& cfg) {
  const uint16_t port = cfg.port.value_or(23);
  const std::string where = cfg.ip + ":" + std::to_string(port);
  base::log_line("[Telnet]", "开始连接: " + where);
  TESS_ASSIGN(Fd conn, telnet_connect(cfg.ip, port, cfg.timeout));

  TelnetRun run{conn.get(), {}, {}, false};
  run.login.username = cfg.username;
  run.login.password = cfg.password;

  TESS_TRY(read_telnet_until_prompt(run, 150, false, nullptr));
  // A second login prompt or a failure text: the device refused the login.
  if (run.refused) return base::err("Telnet login refused by " + cfg.ip);
  // The login phase is over: later prompts inside command output are never answered.
  run.login.logged_in = true;

  for (const auto& entry : build_setup_commands(cfg.pre_commands, cfg.command)) {
    TESS_TRY(send_telnet_line(run, entry));
    TESS_TRY(read_telnet_until_prompt(run, 30, false, nullptr));
  }

  SshExecutionResult r;
  r.ip = cfg.ip;
  auto lines = split_command_lines(cfg.command);
  if (lines.empty()) {
    r.error = "No command provided";
    r.timestamp = base::local_time_text();
    return r;
  }
  std::vector<std::string> kept;
  for (const auto& line : lines) {
    base::log_line("[Telnet]", "发送命令: " + line);
    TESS_TRY(send_telnet_line(run, line));
    bool listing = classify_config_display(line) == ConfigDisplayKind::DisplayCurrentConfiguration;
    TESS_ASSIGN(std::string text, read_telnet_until_prompt(run, listing ? 240 : 100, listing, &line));
    r.command_logs.push_back(evaluate_command_output(line, text));
    if (!base::trim_unicode(text).empty()) kept.push_back(text);
  }
  auto [raw, output, cli_error] = combine_command_outputs(kept, lines);
  bool logs_ok = true;
  std::optional<std::string> first_log_error;
  for (const auto& log : r.command_logs) {
    if (log.error && !first_log_error) first_log_error = log.error;
    if (log.error || !log.success) logs_ok = false;
  }
  r.success = !cli_error && logs_ok && !base::trim_unicode(output).empty();
  (void)write_all(run.fd, "exit\r");
  if (!r.success) r.error = first_log_error ? first_log_error : cli_error ? cli_error : std::string(kNoOutput);
  r.output = output;
  r.raw_output = raw;
  r.timestamp = base::local_time_text();
  return r;
}

}  // namespace device
