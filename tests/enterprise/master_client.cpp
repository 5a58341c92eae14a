#include "enterprise/master_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "base/text.h"

namespace enterprise_test {

base::Json RawAnswer::json() const { return base::Json::parse(body); }

RawAnswer split_answer(std::string text) {
  RawAnswer a;
  a.text = std::move(text);
  size_t blank = a.text.find("\r\n\r\n");
  std::string_view head = std::string_view(a.text).substr(0, blank);
  size_t pos = 0;
  while (pos <= head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string_view::npos) end = head.size();
    a.head_lines.emplace_back(head.substr(pos, end - pos));
    pos = end + 2;
  }
  if (blank != std::string::npos) a.body = a.text.substr(blank + 4);
  if (!a.head_lines.empty() && a.head_lines[0].size() >= 12) a.status = std::stoi(a.head_lines[0].substr(9, 3));
  return a;
}

int connect_loopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  // A bound on every wait, so a broken server fails the test instead of hanging it.
  timeval tv{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("connect failed");
  }
  return fd;
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the server refused and closed: the answer tells why
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

std::string read_until_close(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

void close_socket(int fd) { ::close(fd); }

RawAnswer roundtrip(uint16_t port, const std::vector<std::string>& parts) {
  int fd = connect_loopback(port);
  for (const auto& p : parts) send_all(fd, p);
  std::string text = read_until_close(fd);
  close_socket(fd);
  return split_answer(std::move(text));
}

RawAnswer roundtrip(uint16_t port, std::string_view request) { return roundtrip(port, std::vector<std::string>{std::string(request)}); }

std::string get(std::string_view target, std::string_view bearer) {
  std::string r = "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!bearer.empty()) r += "Authorization: Bearer " + std::string(bearer) + "\r\n";
  return r + "\r\n";
}

std::string post(std::string_view path, std::string_view body, std::string_view bearer) {
  std::string r = "POST " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
  if (!bearer.empty()) r += "Authorization: Bearer " + std::string(bearer) + "\r\n";
  r += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  return r + std::string(body);
}

}  // namespace enterprise_test
