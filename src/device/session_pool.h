// Inside the device area only: the map of live interactive sessions that the
// SSH and Telnet terminals share. `Live` has a `std::thread reader`.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace device {

// Joins the session's reader, or lets it go when the reader itself is the
// caller (a reader that ends its own session).
template <class Live>
void join_reader(Live& s) {
  if (!s.reader.joinable()) return;
  if (s.reader.get_id() == std::this_thread::get_id()) s.reader.detach();
  else s.reader.join();
}

template <class Live>
struct LivePool {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Live>> sessions;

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

}  // namespace device
