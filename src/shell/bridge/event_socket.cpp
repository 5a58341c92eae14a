#include "shell/bridge/event_socket.h"

#include <algorithm>
#include <deque>
#include <map>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "base/log.h"
#include "shell/bridge/routes.h"

namespace shell::bridge {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::awaitable;
using asio::use_awaitable;

struct Event {
  std::string text;
  std::string lane;
  std::string record;  // the binary record of an output event, else empty
};
using Frame = std::shared_ptr<const Event>;

// One listener. Its stream's executor is the connection's strand: the reader,
// the writer and every send() run there, so the queue, the closed flag and the
// stream are never touched from two threads, and frames leave in the order
// send() was called.
class EventClient : public std::enable_shared_from_this<EventClient> {
 public:
  EventClient(websocket::stream<beast::tcp_stream> ws, EventQueueLimits limits, bool batches, bool binary,
              EventCallHandler calls)
      : ws_(std::move(ws)),
        signal_(ws_.get_executor()),
        limits_(limits),
        batches_(batches),
        binary_(batches && binary),
        calls_(std::move(calls)) {
    signal_.expires_at(asio::steady_timer::time_point::max());
    boost::system::error_code ec;
    auto peer = beast::get_lowest_layer(ws_).socket().remote_endpoint(ec);
    if (!ec) peer_ = peer.address().to_string() + ":" + std::to_string(peer.port());
  }

  void send(Frame event) {
    asio::post(ws_.get_executor(), [self = shared_from_this(), event = std::move(event)]() mutable {
      if (self->closed_) return;
      // A page that stopped reading: its frames would pile up here for ever.
      // One frame of any size still goes to a listener that is keeping up.
      if (self->queued_events_ >= self->limits_.max_events ||
          (self->queued_events_ > 0 && self->queued_bytes_ + event->text.size() > self->limits_.max_bytes)) {
        self->drop_behind();
        return;
      }
      self->queued_bytes_ += event->text.size();
      ++self->queued_events_;
      // Without batches every event is in one lane: emission order.
      const std::string& lane = self->batches_ ? event->lane : kOneLane;
      auto& queue = self->lanes_[lane];
      if (queue.empty()) self->turns_.push_back(lane);
      queue.push_back(std::move(event));
      self->signal_.cancel_one();
    });
  }

  // Completes the handshake, then reads until the page goes. Events sent
  // before the handshake has finished wait in the queue.
  awaitable<void> run(beast::http::request<beast::http::string_body> req) {
    auto self = shared_from_this();
    beast::flat_buffer buf;
    try {
      co_await ws_.async_accept(req, use_awaitable);
      asio::co_spawn(ws_.get_executor(), writer(), asio::detached);
      while (true) {
        buf.clear();
        co_await ws_.async_read(buf, use_awaitable);
        if (ws_.got_text()) call(beast::buffers_to_string(buf.data()));
      }
    } catch (const std::exception&) {
    }
    stop();
  }

 private:
  awaitable<void> writer() {
    auto self = shared_from_this();
    try {
      while (!closed_) {
        ws_.text(true);
        // An answer to the page's own call goes ahead of any backlog.
        if (!replies_.empty()) {
          reply_ = std::move(replies_.front());
          replies_.pop_front();
          co_await ws_.async_write(asio::buffer(reply_), use_awaitable);
          continue;
        }
        if (queued_events_ == 0) {
          boost::system::error_code ec;
          co_await signal_.async_wait(asio::redirect_error(use_awaitable, ec));
          continue;
        }
        if (batches_) {
          const bool records = binary_ && front_is_record();
          if (records) take_records();
          else take_batch();
          ws_.binary(records);
          co_await ws_.async_write(asio::buffer(batch_), use_awaitable);
          continue;
        }
        Frame event = pop(turns_.front());
        co_await ws_.async_write(asio::buffer(event->text), use_awaitable);
      }
    } catch (const std::exception&) {
      stop();
    }
  }

  // A call of the page, {"call","id","args"}: run at once, on this
  // connection's strand; other frames are ignored.
  void call(const std::string& text) {
    if (!calls_) return;
    auto parsed = parse_body(text);
    if (!parsed.ok() || !parsed->is_object()) return;
    const base::Json& j = parsed.value();
    auto name = j.find("call");
    auto id = j.find("id");
    if (name == j.end() || !name->is_string() || id == j.end() || !id->is_number_integer()) return;
    auto args = j.find("args");
    static const base::Json kNoArgs = base::Json::object();
    const base::Json& given = args != j.end() && args->is_object() ? *args : kNoArgs;
    const int64_t n = id->get<int64_t>();
    calls_(name->get<std::string>(), given, [self = shared_from_this(), n](base::Json answer) {
      answer["reply"] = n;
      asio::post(self->ws_.get_executor(), [self, text = base::dump(answer)]() mutable {
        if (self->closed_) return;
        if (self->replies_.size() >= kEventRepliesWaiting) return self->drop_behind();
        self->replies_.push_back(std::move(text));
        self->signal_.cancel_one();
      });
    });
  }

  // The oldest event of `lane` (which has one); the lane gives up its turn.
  Frame pop(std::string lane) {
    turns_.pop_front();
    auto it = lanes_.find(lane);
    Frame event = std::move(it->second.front());
    it->second.pop_front();
    if (it->second.empty()) lanes_.erase(it);
    else turns_.push_back(std::move(lane));
    queued_bytes_ -= event->text.size();
    --queued_events_;
    return event;
  }

  // Moves queued events into one JSON array, the lanes taking turns: every
  // event that waited while the last frame was written can leave in the
  // next one, so a flood costs the page one message per frame instead of
  // one per event, and a quiet lane's event leaves in the next frame
  // however much a busy lane has waiting.
  void take_batch() {
    // A huge event's buffer is not kept for the small batches after it.
    if (batch_.capacity() > 2 * kEventBatchBytes) std::string().swap(batch_);
    batch_.clear();
    batch_.push_back('[');
    while (!turns_.empty()) {
      const Frame& next = lanes_.find(turns_.front())->second.front();
      // Output goes in a binary frame of its own, after what is taken so far.
      if (binary_ && !next->record.empty()) break;
      if (batch_.size() > 1 && batch_.size() + next->text.size() + 1 > kEventBatchBytes) break;
      Frame event = pop(turns_.front());
      if (batch_.size() > 1) batch_.push_back(',');
      batch_.append(event->text);
    }
    batch_.push_back(']');
  }

  bool front_is_record() const { return !lanes_.find(turns_.front())->second.front()->record.empty(); }

  // Moves queued output records into one binary frame, the lanes taking
  // turns as in a text batch, up to the first event that is not output.
  void take_records() {
    if (batch_.capacity() > 2 * kEventBatchBytes) std::string().swap(batch_);
    batch_.clear();
    while (!turns_.empty()) {
      const Frame& next = lanes_.find(turns_.front())->second.front();
      if (next->record.empty()) break;
      if (!batch_.empty() && batch_.size() + next->record.size() > kEventBatchBytes) break;
      Frame event = pop(turns_.front());
      batch_.append(event->record);
    }
  }

  void stop() {
    closed_ = true;
    replies_.clear();
    lanes_.clear();
    turns_.clear();
    queued_events_ = 0;
    queued_bytes_ = 0;
    signal_.cancel();
  }

  // Closes the connection under the writer and the reader; both then end.
  // A close frame cannot be sent while a write is stuck on the full socket.
  void drop_behind() {
    base::log_line("[Bridge]", "event listener " + peer_ + " closed: " + std::to_string(queued_events_) +
                                   " events (" + std::to_string(queued_bytes_) +
                                   " bytes) waiting, over the limit of " + std::to_string(limits_.max_events) +
                                   " events or " + std::to_string(limits_.max_bytes) + " bytes");
    stop();
    beast::get_lowest_layer(ws_).close();
  }

  websocket::stream<beast::tcp_stream> ws_;
  asio::steady_timer signal_;
  EventQueueLimits limits_;
  std::string peer_ = "?";
  inline static const std::string kOneLane;
  std::map<std::string, std::deque<Frame>> lanes_;  // each lane's events, oldest first
  std::deque<std::string> turns_;                   // the lanes with events, in turn order
  size_t queued_events_ = 0;
  size_t queued_bytes_ = 0;
  bool closed_ = false;
  const bool batches_;
  const bool binary_;  // output events as binary records (batched listeners only)
  std::string batch_;  // the frame being written, in batch mode
  const EventCallHandler calls_;
  std::deque<std::string> replies_;  // answers to the page's calls, oldest first
  std::string reply_;                // the answer being written
};

bool wants_batches(std::string_view target) { return query_param(target, "batch") == "1"; }
bool wants_binary(std::string_view target) { return query_param(target, "binary") == "1"; }

namespace {

// Whether the upgrade request lists the binary output subprotocol.
bool offers_binary_protocol(const beast::http::request<beast::http::string_body>& req) {
  auto it = req.find(beast::http::field::sec_websocket_protocol);
  if (it == req.end()) return false;
  std::string_view list(it->value().data(), it->value().size());
  while (!list.empty()) {
    const size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (item == kBinaryOutputProtocol) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

std::string output_record(OutputKind kind, std::string_view device_id, std::string_view output) {
  std::string r;
  const size_t id_size = std::min<size_t>(device_id.size(), 0xffff);
  const auto out_size = static_cast<uint32_t>(std::min<size_t>(output.size(), 0xffffffffu));
  r.reserve(1 + 2 + id_size + 4 + out_size);
  r.push_back(static_cast<char>(kind));
  r.push_back(static_cast<char>(id_size & 0xff));
  r.push_back(static_cast<char>(id_size >> 8));
  r.append(device_id.substr(0, id_size));
  for (int shift = 0; shift < 32; shift += 8) r.push_back(static_cast<char>((out_size >> shift) & 0xff));
  r.append(output.substr(0, out_size));
  return r;
}

void EventHub::broadcast(std::string text, std::string lane, std::string record) {
  // One copy of the frame, shared by every listener's queue.
  auto frame = std::make_shared<const Event>(Event{std::move(text), std::move(lane), std::move(record)});
  // Under the lock, so that two emitters' frames reach every listener in
  // the same order.
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = clients_.begin(); it != clients_.end();) {
    if (auto c = it->lock()) {
      c->send(frame);
      ++it;
    } else {
      it = clients_.erase(it);
    }
  }
}

awaitable<void> EventHub::serve(beast::tcp_stream stream, beast::http::request<beast::http::string_body> req) {
  // The HTTP time-outs end here: a listener stays as long as it likes.
  stream.expires_never();
  boost::system::error_code ignored;
  stream.socket().set_option(asio::socket_base::send_buffer_size(kEventSendBuffer), ignored);
  // A call's answer and the echo right behind it are small frames: without
  // this the second waits for the page's delayed acknowledgement of the first.
  stream.socket().set_option(asio::ip::tcp::no_delay(true), ignored);
  websocket::stream<beast::tcp_stream> ws(std::move(stream));
  // A handshake must finish in time; afterwards a quiet page is fine.
  websocket::stream_base::timeout limits{std::chrono::seconds(30), websocket::stream_base::none(), false};
  ws.set_option(limits);
  ws.read_message_max(kEventCallBytes);
  const std::string_view target(req.target().data(), req.target().size());
  const bool offered = offers_binary_protocol(req);
  if (offered)
    ws.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
      res.set(beast::http::field::sec_websocket_protocol, std::string(kBinaryOutputProtocol));
    }));
  auto client = std::make_shared<EventClient>(std::move(ws), limits_, wants_batches(target),
                                              offered || wants_binary(target), calls_);
  {
    // Listed before the handshake answer goes out: every event emitted once
    // the page has its answer reaches it.
    std::lock_guard<std::mutex> lock(mutex_);
    clients_.insert(client);
  }
  co_await client->run(std::move(req));
}

}  // namespace shell::bridge
