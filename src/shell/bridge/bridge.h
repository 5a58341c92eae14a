// The loopback bridge: the same asset table, command table, store files and
// events as the desktop window, served on 127.0.0.1 to a browser.
//
//   GET  /...                    assets, as the desktop origin serves them
//   POST /invoke/<command>       Authorization: Bearer <token>; JSON body
//                                → 200 {"ok":true,"value":…} | {"ok":false,"error":"…"}
//   GET  /events?token=<token>   WebSocket; one text frame per event
//                                {"event":"<name>","payload":…}
//        (&batch=1: each frame a JSON array of the events queued since the last)
//   POST /test/dialog            scripted dialog answers (TESSALINE_BRIDGE_TEST=1 only)
//   POST /test/emit              {"event","count"[,"size"]}: numbered events (TESSALINE_BRIDGE_TEST=1 only)
//
// Without the token: 401 and nothing runs. A present Origin header that is
// not the bridge's own origin: 403. A body over 64 MB: 413; malformed framing
// (a length and a transfer coding, a repeated or bad length, a coding other
// than chunked): 400; both close the connection. An event listener that falls
// 65536 events or 64 MB behind is closed (a log line says so).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace command {
class CommandRegistry;
}

namespace shell::bridge {

struct Options {
  // Registers the command handlers the shell serves.
  std::function<void(command::CommandRegistry&)> register_commands;
  uint16_t port = 0;      // 0: a free port
  std::string token;      // empty: 32 random bytes, hex
  bool test_mode = false; // enables /test/dialog and /test/emit
  // A connection waiting this long for a request, or this long for the rest
  // of a request's header, is closed.
  std::chrono::milliseconds idle_timeout{60'000};
  std::chrono::milliseconds header_timeout{10'000};
  // An event listener with this many events, or bytes, waiting is closed.
  size_t event_queue_events = 65536;
  size_t event_queue_bytes = 64u * 1024 * 1024;
  std::string error;      // a setting that cannot be used; run_bridge refuses to start
};

// Reads TESSALINE_BRIDGE_PORT, TESSALINE_BRIDGE_TOKEN and TESSALINE_BRIDGE_TEST
// (with it, TESSALINE_BRIDGE_TEST_IDLE_MS, TESSALINE_BRIDGE_TEST_HEADER_MS and
// TESSALINE_BRIDGE_TEST_EVENT_QUEUE, the events a listener may have waiting).
Options options_from_env();

// Serves until the process is asked to exit; prints the ready line
// "Tessaline bridge: http://127.0.0.1:PORT/#token=TOKEN" on standard output.
int run_bridge(const Options& options);

}  // namespace shell::bridge
