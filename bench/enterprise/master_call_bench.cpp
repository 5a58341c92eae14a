// The child's read of one large answer of its master (call_master_async, on
// the core's HTTP client driven by the io workers) from a loopback peer: a
// body of 1 or 8 MiB sent with a Content-Length, in 64-byte chunks or in
// 16 KiB chunks. The chunked reads should cost about what the plain one
// costs, growing with the size, not with its square.
//
// Usage: master_call_bench [benchmark flags]
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include "enterprise/master_call.h"

namespace {

namespace asio = boost::asio;

std::string answer_of(size_t body_bytes, size_t chunk_bytes) {
  const std::string body(body_bytes, 'x');
  if (chunk_bytes == 0)
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  std::string wire = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (size_t at = 0; at < body.size(); at += chunk_bytes) {
    const size_t n = std::min(chunk_bytes, body.size() - at);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", n);
    wire.append(size).append(body, at, n).append("\r\n");
  }
  return wire + "0\r\n\r\n";
}

// Answers every connection with the same bytes, then closes it.
class Peer {
 public:
  explicit Peer(std::string answer) : answer_(std::move(answer)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("peer: no listener");
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        std::string request;
        char buf[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
          const ssize_t n = recv(fd, buf, sizeof buf, 0);
          if (n <= 0) break;
          request.append(buf, static_cast<size_t>(n));
        }
        (void)send(fd, answer_.data(), answer_.size(), MSG_NOSIGNAL);
        close(fd);
      }
    });
  }
  ~Peer() {
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/sync/data"; }
  size_t size() const { return answer_.size(); }

 private:
  std::string answer_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

void BM_ReadAnswer(benchmark::State& state) {
  const size_t body_bytes = static_cast<size_t>(state.range(0)) << 20;
  Peer peer(answer_of(body_bytes, static_cast<size_t>(state.range(1))));
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread worker([&] { io.run(); });
  for (auto _ : state) {
    enterprise::MasterCall call;
    call.url = peer.url();
    call.timeout_ms = 120000;
    std::promise<size_t> read;
    enterprise::call_master_async(io, call, [&](base::Result<base::http::Response> r) {
      read.set_value(r.ok() ? r->body.size() : 0);
    });
    if (read.get_future().get() != body_bytes) {
      state.SkipWithError("the answer was not read whole");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * peer.size()));
  work.reset();
  io.stop();
  worker.join();
}
// {MiB, chunk bytes (0: Content-Length)}
BENCHMARK(BM_ReadAnswer)
    ->Args({1, 0})
    ->Args({8, 0})
    ->Args({1, 64})
    ->Args({8, 64})
    ->Args({8, 16384})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
