// Inside the device area only: the map of live interactive sessions that the
// SSH and Telnet terminals share, and their readers' loop. `Live` has a
// `std::string device_id`, a `std::mutex mutex`, an `OutputFlow flow` and a
// `std::thread reader`.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "device/net.h"
#include "device/output_flow.h"

namespace device {

// Joins the session's reader, or lets it go when the reader itself is the
// caller (a reader that ends its own session).
template <class Live>
void join_reader(Live& s) {
  if (!s.reader.joinable()) return;
  if (s.reader.get_id() == std::this_thread::get_id()) s.reader.detach();
  else s.reader.join();
}

// The pools' part of set_output_flow_limits.
void set_ssh_output_flow_limits(command::AppHandle& app, OutputFlowLimits limits);
void set_telnet_output_flow_limits(command::AppHandle& app, OutputFlowLimits limits);

template <class Live>
struct LivePool {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Live>> sessions;
  OutputFlowLimits flow_limits;  // for sessions opened from now on

  OutputFlowLimits limits() {
    std::lock_guard<std::mutex> lock(mutex);
    return flow_limits;
  }
  void set_limits(OutputFlowLimits l) {
    std::lock_guard<std::mutex> lock(mutex);
    flow_limits = l;
  }

  std::shared_ptr<Live> find(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = sessions.find(id);
    return it == sessions.end() ? nullptr : it->second;
  }
  // Removes the entry only while it is still `s` (not a newer session).
  bool remove_if_same(const std::string& id, const std::shared_ptr<Live>& s) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = sessions.find(id);
    if (it == sessions.end() || it->second != s) return false;
    sessions.erase(it);
    return true;
  }
  // Removes and answers the entry; null when there is none.
  std::shared_ptr<Live> take(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = sessions.find(id);
    if (it == sessions.end()) return nullptr;
    auto s = std::move(it->second);
    sessions.erase(it);
    return s;
  }
  size_t size() {
    std::lock_guard<std::mutex> lock(mutex);
    return sessions.size();
  }
  // Stores `live` for `id` and runs `stored()` under the pool lock (so a
  // reader started there cannot emit before it), then releases the session
  // it replaced, without an event.
  template <class Stored>
  void store(const std::string& id, const std::shared_ptr<Live>& live, void (*shut)(Live&), Stored stored) {
    std::shared_ptr<Live> old;
    {
      std::lock_guard<std::mutex> lock(mutex);
      auto& slot = sessions[id];
      old = std::move(slot);
      slot = live;
      stored();
    }
    if (old) {
      shut(*old);
      join_reader(*old);
    }
  }
  // Empties the pool outside its lock, so readers that look it up meanwhile
  // see their session gone and stop.
  void release_all(void (*shut)(Live&)) {
    std::map<std::string, std::shared_ptr<Live>> left;
    {
      std::lock_guard<std::mutex> lock(mutex);
      left.swap(sessions);
    }
    for (auto& [id, s] : left) {
      shut(*s);
      join_reader(*s);
    }
  }
};

// Why a session's reader stopped polling.
enum class ReaderEnd {
  Gone,     // the pool no longer holds this session (disconnected or replaced)
  Closed,   // the session was shut while the reader waited
  Failed,   // a poll failed: the session died
  Expired,  // the reader's lifetime ran out
};

// The loop of a session's reader: while the pool holds `s`, one
// `poll(*s, failure)` (false when the session died, with the reason in
// `failure`; a poll stops early once the page's window is full), then a wait
// for room in that window or of at most 10 ms for the session's socket, which
// `socket(*s)` gives under the session's lock (-1 once shut).
template <class Live, class Poll, class Socket>
ReaderEnd poll_session(LivePool<Live>& pool, const std::shared_ptr<Live>& s, Poll poll,
                       Socket socket, std::string& failure,
                       std::optional<std::chrono::seconds> lifetime = std::nullopt) {
  const auto started = std::chrono::steady_clock::now();
  while (true) {
    if (pool.find(s->device_id) != s) return ReaderEnd::Gone;
    if (!poll(*s, failure)) return ReaderEnd::Failed;
    if (lifetime && std::chrono::steady_clock::now() - started > *lifetime) return ReaderEnd::Expired;
    int fd = -1;
    {
      std::lock_guard<std::mutex> lock(s->mutex);
      fd = socket(*s);
    }
    if (fd < 0) return ReaderEnd::Closed;
    // After a pause the next poll comes at once: the transport may already
    // hold what the device sent meanwhile, and the socket would not show it.
    if (s->flow.wait_for_room()) continue;
    // Wake as soon as the device sends, at most 10 ms between polls.
    wait_socket(fd, true, false, std::chrono::milliseconds(10));
  }
}

// A reader ends its own session: removes it unless a newer session of the
// device took its place or a disconnect came first, then shuts it and lets
// the reader's thread go. False when there was nothing left to end.
template <class Live>
bool end_session_by_reader(LivePool<Live>& pool, const std::shared_ptr<Live>& s, void (*shut)(Live&)) {
  if (!pool.remove_if_same(s->device_id, s)) return false;
  shut(*s);
  s->reader.detach();  // nobody else holds this session any more
  return true;
}

}  // namespace device
