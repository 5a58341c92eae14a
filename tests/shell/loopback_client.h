// A small blocking HTTP/1.1 and WebSocket client over plain sockets, for
// driving the bridge from tests without the HTTP library's templates. Every
// wait is bounded: a peer that stays silent fails the call.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace loopback {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Answer {
  unsigned status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;

  unsigned result_int() const { return status; }
  const std::string& text() const { return body; }
  std::string header(const std::string& lower_name) const;
};

// One request on a fresh connection to 127.0.0.1:port; throws
// std::runtime_error when the connection fails or the answer is not HTTP.
Answer http_request(unsigned short port, const std::string& method, const std::string& target,
                    const std::string& body, const Headers& headers,
                    std::chrono::milliseconds wait = std::chrono::seconds(60));

// One WebSocket client connection.
class WebSocket {
 public:
  WebSocket() = default;
  ~WebSocket();
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  // Connects and upgrades; throws std::runtime_error when refused.
  // `receive_buffer` > 0 sets the socket's receive buffer before connecting.
  // `protocols`, when given, is offered as Sec-WebSocket-Protocol; protocol()
  // is what the server selected ("" for none).
  void connect(unsigned short port, const std::string& target, int receive_buffer = 0,
               const std::string& protocols = {});
  const std::string& protocol() const { return protocol_; }
  // The next text or binary message; nullopt once the peer closed the
  // connection, sent a close frame or failed.
  std::optional<std::string> next(std::chrono::milliseconds wait = std::chrono::seconds(60));
  // next(), throwing std::runtime_error instead of answering nullopt.
  std::string read();
  // Whether the last message next() answered was a binary one.
  bool last_binary() const { return last_binary_; }
  // Sends one text message (up to 64 KiB).
  void send_text(const std::string& text) { send_frame(1, text); }
  // Sends a close frame (normal closure) and waits briefly for the answer.
  void close_normal();
  // Drops the connection without a close frame.
  void drop();

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);
  bool take(size_t n, std::string& out, std::chrono::steady_clock::time_point deadline);
  void send_frame(unsigned char opcode, const std::string& payload);

  int fd_ = -1;
  std::string buffered_;
  bool last_binary_ = false;
  std::string protocol_;
};

}  // namespace loopback
