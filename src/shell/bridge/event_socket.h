// Inside the bridge: the WebSocket listeners of /events.
#pragma once

#include <cstddef>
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

namespace shell::bridge {

class EventClient;

// How far a listener may fall behind: past either bound its connection is
// closed (the page reconnects) instead of the queue growing without end.
struct EventQueueLimits {
  size_t max_events = 65536;
  size_t max_bytes = 64u * 1024 * 1024;
};

// A listener that asked for batches (`/events?token=…&batch=1`) gets each
// text frame as a JSON array of the events queued since its last frame, in
// order; a batch holds at most this many bytes of events unless one event
// alone is larger.
inline constexpr size_t kEventBatchBytes = 256 * 1024;

// Whether an /events request target asks for batches.
bool wants_batches(std::string_view target);

// Every connected listener; an event goes to each in the order it was sent.
class EventHub {
 public:
  explicit EventHub(EventQueueLimits limits = {}) : limits_(limits) {}

  // Queues one text frame for every listener (any thread).
  void broadcast(std::string text);

  // Completes the upgrade on `stream` (whose executor is the connection's
  // strand) and serves the listener until it goes away.
  boost::asio::awaitable<void> serve(boost::beast::tcp_stream stream,
                                     boost::beast::http::request<boost::beast::http::string_body> req);

 private:
  EventQueueLimits limits_;
  std::mutex mutex_;
  std::set<std::weak_ptr<EventClient>, std::owner_less<std::weak_ptr<EventClient>>> clients_;
};

}  // namespace shell::bridge
