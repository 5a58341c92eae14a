#include "loopback_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

namespace loopback {

namespace {

using Clock = std::chrono::steady_clock;

int connect_to(unsigned short port, int receive_buffer) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  if (receive_buffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    throw std::runtime_error("connect to 127.0.0.1:" + std::to_string(port) + " failed");
  }
  return fd;
}

void send_all(int fd, const std::string& bytes) {
  for (size_t sent = 0; sent < bytes.size();) {
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    sent += static_cast<size_t>(n);
  }
}

// Appends what arrives to `buf`; false on end of stream, error or deadline.
bool receive(int fd, std::string& buf, Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char chunk[16 * 1024];
  ssize_t n = recv(fd, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  buf.append(chunk, static_cast<size_t>(n));
  return true;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Reads a status line and header from `fd` (bytes after it stay in `buf`).
Answer read_head(int fd, std::string& buf, Clock::time_point deadline) {
  size_t end;
  while ((end = buf.find("\r\n\r\n")) == std::string::npos)
    if (!receive(fd, buf, deadline)) throw std::runtime_error("no HTTP answer");
  std::string head = buf.substr(0, end);
  buf.erase(0, end + 4);
  Answer a;
  if (head.rfind("HTTP/1.1 ", 0) != 0) throw std::runtime_error("not an HTTP answer: " + head.substr(0, 40));
  a.status = static_cast<unsigned>(std::atoi(head.c_str() + 9));
  for (size_t at = head.find("\r\n"); at != std::string::npos;) {
    size_t next = head.find("\r\n", at + 2);
    std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
    if (auto colon = line.find(':'); colon != std::string::npos) {
      size_t v = line.find_first_not_of(' ', colon + 1);
      a.headers[lower(line.substr(0, colon))] = v == std::string::npos ? "" : line.substr(v);
    }
    at = next;
  }
  return a;
}

}  // namespace

std::string Answer::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

Answer http_request(unsigned short port, const std::string& method, const std::string& target,
                    const std::string& body, const Headers& headers, std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  int fd = connect_to(port, 0);
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& [name, value] : headers) req += name + ": " + value + "\r\n";
  if (method != "GET" || !body.empty()) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  std::string buf;
  try {
    send_all(fd, req);
    Answer a = read_head(fd, buf, deadline);
    const size_t length = static_cast<size_t>(std::strtoull(a.header("content-length").c_str(), nullptr, 10));
    while (buf.size() < length)
      if (!receive(fd, buf, deadline)) throw std::runtime_error("HTTP answer cut short");
    a.body = buf.substr(0, length);
    close(fd);
    return a;
  } catch (...) {
    close(fd);
    throw;
  }
}

WebSocket::~WebSocket() { drop(); }

void WebSocket::connect(unsigned short port, const std::string& target, int receive_buffer,
                        const std::string& protocols) {
  drop();
  fd_ = connect_to(port, receive_buffer);
  // The key and its answer are the example pair of the WebSocket RFC.
  send_all(fd_, "GET " + target +
                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
                    (protocols.empty() ? std::string() : "Sec-WebSocket-Protocol: " + protocols + "\r\n") + "\r\n");
  Answer a = read_head(fd_, buffered_, Clock::now() + std::chrono::seconds(60));
  protocol_ = a.header("sec-websocket-protocol");
  if (a.status != 101 || a.header("sec-websocket-accept") != "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=") {
    drop();
    throw std::runtime_error("WebSocket upgrade refused: " + std::to_string(a.status));
  }
}

bool WebSocket::fill(Clock::time_point deadline) { return fd_ >= 0 && receive(fd_, buffered_, deadline); }

bool WebSocket::take(size_t n, std::string& out, Clock::time_point deadline) {
  while (buffered_.size() < n)
    if (!fill(deadline)) return false;
  out = buffered_.substr(0, n);
  buffered_.erase(0, n);
  return true;
}

std::optional<std::string> WebSocket::next(std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  std::string message;
  while (true) {
    std::string head, ext, mask, payload;
    if (!take(2, head, deadline)) return std::nullopt;
    const bool fin = head[0] & 0x80;
    const unsigned opcode = head[0] & 0x0f;
    const bool masked = head[1] & 0x80;
    uint64_t length = head[1] & 0x7f;
    if (length >= 126) {
      if (!take(length == 126 ? 2 : 8, ext, deadline)) return std::nullopt;
      length = 0;
      for (unsigned char c : ext) length = (length << 8) | c;
    }
    if (masked && !take(4, mask, deadline)) return std::nullopt;
    if (!take(static_cast<size_t>(length), payload, deadline)) return std::nullopt;
    if (masked)
      for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
    if (opcode == 8) return std::nullopt;
    if (opcode == 9) {
      send_frame(10, payload);
      continue;
    }
    if (opcode == 10) continue;
    // A continuation (0) keeps the kind of the message it continues.
    if (opcode == 1 || opcode == 2) last_binary_ = opcode == 2;
    message += payload;
    if (fin) return message;
  }
}

std::string WebSocket::read() {
  auto m = next();
  if (!m) throw std::runtime_error("WebSocket closed");
  return *m;
}

void WebSocket::send_frame(unsigned char opcode, const std::string& payload) {
  // Client frames are masked; payloads here are at most 64 KiB.
  const unsigned char key[4] = {0x37, 0xfa, 0x21, 0x3d};
  std::string frame;
  frame.push_back(static_cast<char>(0x80 | opcode));
  if (payload.size() < 126) {
    frame.push_back(static_cast<char>(0x80 | payload.size()));
  } else {
    frame.push_back(static_cast<char>(0x80 | 126));
    frame.push_back(static_cast<char>((payload.size() >> 8) & 0xff));
    frame.push_back(static_cast<char>(payload.size() & 0xff));
  }
  frame.append(reinterpret_cast<const char*>(key), 4);
  for (size_t i = 0; i < payload.size(); ++i) frame.push_back(static_cast<char>(payload[i] ^ key[i % 4]));
  send_all(fd_, frame);
}

void WebSocket::close_normal() {
  if (fd_ < 0) return;
  send_frame(8, std::string("\x03\xe8", 2));
  // The peer answers with its close frame (or just closes).
  while (next(std::chrono::seconds(5))) {
  }
  drop();
}

void WebSocket::drop() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  buffered_.clear();
}

}  // namespace loopback
