// Inside the bridge: the WebSocket listeners of /events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "base/json.h"

namespace shell::bridge {

class EventClient;

// How far a listener may fall behind: past either bound its connection is
// closed (the page reconnects) instead of the queue growing without end.
struct EventQueueLimits {
  size_t max_events = 65536;
  size_t max_bytes = 64u * 1024 * 1024;
};

// A listener that asked for batches (`/events?token=…&batch=1`) gets each
// text frame as a JSON array of events queued since its last frame; a batch
// holds at most this many bytes of events unless one event alone is larger.
// Events of one lane (one device's session events; every other event shares
// the lane "") keep their order; the lanes take turns, one event each, so a
// flooding terminal's backlog does not hold back another terminal's echo.
// A listener that did not ask gets every event in emission order.
inline constexpr size_t kEventBatchBytes = 64 * 1024;

// The socket's own send buffer for a listener: small, so that a backlog
// waits in the listener's queue (where lanes take turns) rather than in the
// kernel ahead of everything sent after it.
inline constexpr int kEventSendBuffer = 64 * 1024;

// A page may also call a few commands over its event connection: a text
// frame {"call":"<command>","id":<number>,"args":{…}} is answered on the
// same connection by one text frame {"reply":<id>,"ok":true,"value":…} or
// {"reply":<id>,"ok":false,"error":"…"}, ahead of the events waiting there.
// The handler answers `done` once with {"ok":…,"value"|"error":…}.
using EventCallHandler =
    std::function<void(std::string_view name, const base::Json& args, std::function<void(base::Json)> done)>;
// The largest frame a page may send (a call with a pasted input).
inline constexpr size_t kEventCallBytes = 1024 * 1024;
// Answers a listener may have waiting before it counts as one that stopped reading.
inline constexpr size_t kEventRepliesWaiting = 4096;

// A batched listener may also ask for terminal output as binary frames
// (`…&batch=1&binary=1`): each "ssh-output" and "telnet-output" event then
// leaves as a record of a binary frame instead of inside a text batch, so
// the page hands the bytes to its terminal without parsing a JSON string.
// A binary frame holds records back to back, each: one byte for the event
// (1 "ssh-output", 2 "telnet-output"), the device id's length (2 bytes,
// little-endian) and its UTF-8 bytes, the output's length (4 bytes,
// little-endian) and its UTF-8 bytes. Records and text batches keep each
// lane's order; a binary frame holds at most kEventBatchBytes of records
// unless one record alone is larger.
// A page asks for them by offering the WebSocket subprotocol below (the
// bridge then selects it), a tool by the query.
enum class OutputKind : uint8_t { Ssh = 1, Telnet = 2 };
inline constexpr std::string_view kBinaryOutputProtocol = "tessaline-binary-output";

// The record of one output event, as a binary frame carries it.
std::string output_record(OutputKind kind, std::string_view device_id, std::string_view output);

// Whether an /events request target asks for batches, and for binary output records.
bool wants_batches(std::string_view target);
bool wants_binary(std::string_view target);

// Every connected listener; an event goes to each in the order it was sent.
class EventHub {
 public:
  explicit EventHub(EventQueueLimits limits = {}) : limits_(limits) {}

  // Queues one text frame for every listener (any thread); `lane` as above.
  // `record`, when not empty, is the event's binary record for the
  // listeners that asked for them.
  void broadcast(std::string text, std::string lane = {}, std::string record = {});

  // Serves the calls of listeners that connect from now on.
  void set_call_handler(EventCallHandler handler) { calls_ = std::move(handler); }

  // Completes the upgrade on `stream` (whose executor is the connection's
  // strand) and serves the listener until it goes away.
  boost::asio::awaitable<void> serve(boost::beast::tcp_stream stream,
                                     boost::beast::http::request<boost::beast::http::string_body> req);

 private:
  EventQueueLimits limits_;
  EventCallHandler calls_;
  std::mutex mutex_;
  std::set<std::weak_ptr<EventClient>, std::owner_less<std::weak_ptr<EventClient>>> clients_;
};

}  // namespace shell::bridge
