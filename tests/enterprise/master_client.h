// A raw-socket HTTP client for the master server's tests (loopback only).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "enterprise/sealing.h"

namespace enterprise_test {

struct RawAnswer {
  std::string text;  // every byte received until the server closed
  int status = 0;
  std::vector<std::string> head_lines;  // the status line first
  std::string body;
  base::Json json() const;
};

RawAnswer split_answer(std::string text);

// Sends the parts in order (each after the previous one was written) and
// reads until the server closes the connection. `from`: the loopback source
// address (127.0.x.y stands for a host of the LAN).
RawAnswer roundtrip(uint16_t port, const std::vector<std::string>& parts, const std::string& from = "127.0.0.1");
RawAnswer roundtrip(uint16_t port, std::string_view request, const std::string& from = "127.0.0.1");

std::string get(std::string_view target, std::string_view authorization = "");
std::string post(std::string_view path, std::string_view body, std::string_view authorization = "");

// A connected socket the caller owns (closed by close_socket).
int connect_loopback(uint16_t port, const std::string& from = "127.0.0.1");
void send_all(int fd, std::string_view bytes);
std::string read_until_close(int fd);
void close_socket(int fd);

// A child as its core speaks to the master: the key agreement at pairing,
// signed requests, the master's signature checked on answers.
struct TestChild {
  std::string name;
  std::string from = "127.0.0.1";
  enterprise::NodeKeys keys;

  // Pairs with `code`: the answer; the keys are kept on 200.
  RawAnswer pair(uint16_t port, const std::string& code);
  // A signed request; `nonce` gets the nonce the answer is signed with.
  std::string signed_get(std::string_view target, std::string* nonce = nullptr, int64_t at = 0) const;
  std::string signed_post(std::string_view path, const base::Json& body, std::string* nonce = nullptr) const;
  // The answer carries the master's signature for that nonce.
  bool genuine(const RawAnswer& a, const std::string& nonce) const;
  // Remote login with the password sealed.
  RawAnswer login(uint16_t port, const std::string& username, const std::string& password) const;
};

// VmRSS of this process in bytes, from /proc.
size_t resident_bytes();

}  // namespace enterprise_test
