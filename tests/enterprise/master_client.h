// A raw-socket HTTP client for the master server's tests (loopback only).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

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
// reads until the server closes the connection.
RawAnswer roundtrip(uint16_t port, const std::vector<std::string>& parts);
RawAnswer roundtrip(uint16_t port, std::string_view request);

std::string get(std::string_view target, std::string_view bearer = "");
std::string post(std::string_view path, std::string_view body, std::string_view bearer = "");

// A connected socket the caller owns (closed by close_socket).
int connect_loopback(uint16_t port);
void send_all(int fd, std::string_view bytes);
std::string read_until_close(int fd);
void close_socket(int fd);

}  // namespace enterprise_test
