#include "device/telnet.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/ids.h"
#include "base/log.h"
#include "base/text.h"
#include "device/cli_rules.h"
#include "device/cli_run.h"
#include "device/decode.h"
#include "device/login_fields.h"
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
  if ((st.username_sent || st.password_sent) && login_refused(text)) return LoginStep::Refused;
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
  const bool has_user_name = st.username && !base::trim_unicode(*st.username).empty();
  auto send_user_name = [&]() -> base::Result<LoginStep> {
    if (auto e = write_all(fd, *st.username + "\r")) return base::err(*e);
    st.username_sent = true;
    st.tail.clear();
    return LoginStep::Answered;
  };
  if (is_user_name_prompt(line)) {
    if (st.username_sent) return LoginStep::Refused;
    if (!has_user_name) return LoginStep::Nothing;
    return send_user_name();
  }
  if (is_login_password_prompt(line)) {
    // One read that asks for both: the user name now, the password at the
    // next read that holds a password prompt.
    if (!st.username_sent && has_user_name && user_prompt_precedes_password(text))
      return send_user_name();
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
  explicit LiveTelnet(OutputFlowLimits limits) : flow(limits) {}
  std::string device_id;
  std::mutex mutex;  // guards everything below
  Fd fd;
  bool closed = false;
  TelnetLoginState login;
  TelnetOptionState options;
  std::string held;  // a UTF-8 character cut by the end of the last read
  OutputFlow flow;
  std::thread reader;
};

void shut(LiveTelnet& s) {
  s.flow.close();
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
    // Negotiation and NUL padding carry no text: they make no event.
    std::string data = text_bytes(filter_telnet_iac(std::string_view(buf, static_cast<size_t>(n)), s.fd.get(), s.options));
    if (!data.empty()) data = take_with_held(s.held, data);
    // A read that is all held back emits nothing and so counts nothing.
    if (!data.empty()) {
      std::string text = decode_device_output(data);
      auto step = answer_telnet_login(text, s.login, s.fd.get());
      if (!step.ok()) {
        failure = step.error();
        return false;
      }
      // Counted first: the page may acknowledge the event before emit returns.
      s.flow.emitted(text.size());
      app.emit("telnet-output", base::Json{{"device_id", s.device_id}, {"output", text}});
      // The rest waits in the socket until the page has caught up.
      if (!s.flow.may_read()) return true;
    }
    if (n < static_cast<ssize_t>(sizeof buf)) return true;
  }
}

// Once the session is shut: the cut character it still holds goes out as it
// is, before "telnet-disconnected".
void flush_held(command::AppHandle& app, LiveTelnet& s) {
  std::string held;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    held.swap(s.held);
  }
  if (held.empty()) return;
  std::string text = decode_device_output(held);
  s.flow.emitted(text.size());
  app.emit("telnet-output", base::Json{{"device_id", s.device_id}, {"output", text}});
}

int socket_of(LiveTelnet& s) { return s.closed || !s.fd ? -1 : s.fd.get(); }

void telnet_reader(command::AppHandle* app, std::shared_ptr<TelnetSessionPool::Impl> pool,
                   std::shared_ptr<LiveTelnet> s) {
  std::string failure;
  auto poll = [&](LiveTelnet& live, std::string& why) { return telnet_drain(*app, live, why); };
  switch (poll_session(*pool, s, poll, socket_of, failure, std::chrono::seconds(86400))) {
    case ReaderEnd::Failed:
      base::log_line("[Telnet Session]", "读取输出错误: " + failure);
      [[fallthrough]];
    case ReaderEnd::Expired:
      if (end_session_by_reader(*pool, s, shut)) {
        flush_held(*app, *s);
        app->emit("telnet-disconnected", base::Json(s->device_id));
      }
      return;
    case ReaderEnd::Gone:
    case ReaderEnd::Closed:
      return;
  }
}

}  // namespace

base::Status open_telnet_session(command::AppHandle& app, const std::string& device_id,
                                 const TelnetConnectionConfig& cfg) {
  TESS_TRY(check_login_fields(cfg));
  const uint16_t port = cfg.port.value_or(23);
  const std::string where = cfg.ip + ":" + std::to_string(port);
  base::log_line("[Telnet Session]", "开始建立连接: " + where);
  TESS_ASSIGN(Fd fd, telnet_connect(cfg.ip, port, cfg.timeout));

  auto pool = tpool(app);
  auto live = std::make_shared<LiveTelnet>(pool->limits());
  live->device_id = device_id;
  live->fd = std::move(fd);
  live->login.username = cfg.username;
  live->login.password = cfg.password;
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
  flush_held(app, *s);
  app.emit("telnet-disconnected", base::Json(device_id));
  join_reader(*s);
  return {};
}

base::Status ack_telnet_session_output(command::AppHandle& app, const std::string& device_id, uint64_t count) {
  auto s = tpool(app)->find(device_id);
  if (!s) return base::err("Telnet session not found for device: " + device_id);
  s->flow.acknowledge(count);
  return {};
}

void set_telnet_output_flow_limits(command::AppHandle& app, OutputFlowLimits limits) {
  tpool(app)->set_limits(limits);
}

size_t telnet_session_count(command::AppHandle& app) {
  return tpool(app)->size();
}

// ---------------------------------------------------------------------------
// One-shot runs

namespace {

// A Telnet connection as a command-line connection: reads wait at most the
// socket's 100 ms read timeout, and the login is answered as it is asked.
class TelnetLine : public CliTransport {
 public:
  TelnetLine(int fd, const TelnetCommandConfig& cfg)
      : fd_(fd),
        started_(std::chrono::steady_clock::now()),
        first_text_within_(std::chrono::seconds(std::max<uint64_t>(cfg.timeout.value_or(10), 1))) {
    login_.username = cfg.username;
    login_.password = cfg.password;
  }

  base::Status send_line(std::string_view line) override {
    std::string data(line);
    data += '\r';
    if (write_all(fd_, data)) return base::err("Failed to write Telnet command");
    return {};
  }
  void send_raw(std::string_view bytes) override { (void)write_all(fd_, bytes); }
  CliRead read() override {
    ssize_t n;
    do {
      n = ::recv(fd_, buf_, sizeof buf_, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return hung() ? hung_read() : CliRead::quiet();
    if (n < 0)
      return CliRead::failed(std::string("Failed to read Telnet output: ") + std::strerror(errno));
    if (n == 0) return CliRead::end();
    CliRead r = CliRead::data(filter_telnet_iac(std::string_view(buf_, static_cast<size_t>(n)), fd_, options_));
    if (!text_bytes(r.bytes).empty()) text_seen_ = true;
    else if (hung()) return hung_read();
    if (!r.bytes.empty()) {
      auto step = answer_telnet_login(decode_device_output(r.bytes), login_, fd_);
      if (!step.ok()) return CliRead::fatal(step.error());
      // A second login prompt or a failure text: the device refused the login.
      if (step.value() == LoginStep::Refused) refused_ = r.last = true;
    }
    return r;
  }
  // Reads of the socket (100 ms each) until data or the limit.
  CliRead read_within(std::chrono::milliseconds limit) override {
    auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
      CliRead r = read();
      // Negotiation alone is no answer: the wait for data goes on.
      const bool textless = r.kind == CliRead::Kind::Data && !r.last && text_bytes(r.bytes).empty();
      if ((r.kind != CliRead::Kind::Quiet && !textless) || std::chrono::steady_clock::now() >= end) return r;
    }
  }
  void finish() override { (void)write_all(fd_, "exit\r"); }

  bool refused() const { return refused_; }
  // Connected, and not one character (negotiation is none) within the
  // device's own time-out: the device is hung, and the run ends there.
  bool hung() const { return !text_seen_ && std::chrono::steady_clock::now() - started_ >= first_text_within_; }
  CliRead hung_read() const {
    return CliRead::fatal(silent_device_text(std::chrono::duration_cast<std::chrono::milliseconds>(first_text_within_)));
  }
  // The login phase is over: later prompts inside command output are never answered.
  void login_done() { login_.logged_in = true; }

 private:
  int fd_;
  TelnetLoginState login_;
  TelnetOptionState options_;
  bool refused_ = false;
  bool text_seen_ = false;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::duration first_text_within_;
  char buf_[8192];
};

}  // namespace

base::Result<SshExecutionResult> execute_telnet_command(const TelnetCommandConfig& cfg, const ReadBounds& bounds) {
  TESS_TRY(check_login_fields(cfg));
  const uint16_t port = cfg.port.value_or(23);
  const std::string where = cfg.ip + ":" + std::to_string(port);
  base::log_line("[Telnet]", "开始连接: " + where);
  TESS_ASSIGN(Fd conn, telnet_connect(cfg.ip, port, cfg.timeout));

  TelnetLine line(conn.get(), cfg);
  line.bounds = bounds;
  TESS_TRY(read_until_prompt(line, PromptWait{150}));
  if (line.stopped) return base::err(*line.stopped);
  if (line.refused()) return base::err("Telnet login refused by " + cfg.ip);
  line.login_done();

  const CliScript script{.log_tag = "[Telnet]",
                         .log_setup = false,
                         .ip = cfg.ip,
                         .command = cfg.command,
                         .pre_commands = cfg.pre_commands,
                         .setup_rounds = 30,
                         .setup_failures_end_run = true,
                         .command_rounds = 100,
                         .commit_dialogue = false};
  return run_cli_script(line, script);
}

}  // namespace device
