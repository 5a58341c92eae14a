#include "enterprise/master_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "base/base64.h"
#include "base/ids.h"
#include "base/text.h"
#include "enterprise/time.h"

#include <fstream>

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

int connect_loopback(uint16_t port, const std::string& from) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in source{};
  source.sin_family = AF_INET;
  if (::inet_pton(AF_INET, from.c_str(), &source.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
    ::close(fd);
    throw std::runtime_error("bind to " + from + " failed");
  }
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

RawAnswer roundtrip(uint16_t port, const std::vector<std::string>& parts, const std::string& from) {
  int fd = connect_loopback(port, from);
  for (const auto& p : parts) send_all(fd, p);
  std::string text = read_until_close(fd);
  close_socket(fd);
  return split_answer(std::move(text));
}

RawAnswer roundtrip(uint16_t port, std::string_view request, const std::string& from) {
  return roundtrip(port, std::vector<std::string>{std::string(request)}, from);
}

std::string get(std::string_view target, std::string_view authorization) {
  std::string r = "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!authorization.empty()) r += "Authorization: " + std::string(authorization) + "\r\n";
  return r + "\r\n";
}

std::string post(std::string_view path, std::string_view body, std::string_view authorization) {
  std::string r = "POST " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
  if (!authorization.empty()) r += "Authorization: " + std::string(authorization) + "\r\n";
  r += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  return r + std::string(body);
}

namespace {

std::string fresh_nonce() {
  auto bytes = base::os_random_bytes(16);
  return enterprise::hex(std::string(bytes->begin(), bytes->end()));
}

int64_t now_seconds() { return enterprise::now_unix_nanos() / 1000000000; }

}  // namespace

RawAnswer TestChild::pair(uint16_t port, const std::string& code) {
  auto own = enterprise::make_pairing_key().value();
  const base::Json body{{"nodeName", name}, {"pairingCode", code}, {"childKey", base::base64_encode(own.public_key)}};
  RawAnswer a = roundtrip(port, post("/api/pairing/register", body.dump()), from);
  if (a.status == 200) {
    auto master_key = base::base64_decode(a.json()["masterKey"].get<std::string>()).value();
    keys = enterprise::derive_node_keys(own, master_key, own.public_key, master_key).value();
  }
  return a;
}

std::string TestChild::signed_get(std::string_view target, std::string* nonce, int64_t at) const {
  const std::string n = fresh_nonce();
  if (nonce) *nonce = n;
  return get(target, enterprise::sign_request(keys.auth, "GET", target, at ? at : now_seconds(), n, ""));
}

std::string TestChild::signed_post(std::string_view path, const base::Json& body, std::string* nonce) const {
  const std::string n = fresh_nonce();
  if (nonce) *nonce = n;
  const std::string text = body.dump();
  return post(path, text, enterprise::sign_request(keys.auth, "POST", path, now_seconds(), n, text));
}

bool TestChild::genuine(const RawAnswer& a, const std::string& nonce) const {
  const std::string prefix = std::string(enterprise::kAnswerMacHeader) + ": ";
  for (const auto& line : a.head_lines)
    if (line.starts_with(prefix))
      return line.substr(prefix.size()) == enterprise::answer_mac(keys.auth, nonce, a.status, a.body);
  return false;
}

RawAnswer TestChild::login(uint16_t port, const std::string& username, const std::string& password) const {
  const base::Json body{{"username", username},
                        {"nodeName", name},
                        {"sealedPassword", enterprise::seal_text(keys.seal, password).value()}};
  return roundtrip(port, signed_post("/api/auth/login", body), from);
}

size_t resident_bytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

}  // namespace enterprise_test
