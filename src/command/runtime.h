// The async runtime: an Asio io_context on worker threads for tasks, timers
// and listeners, and a blocking pool for calls that wait on I/O (libssh2,
// SNMP, libcurl, SMTP) and for async commands.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
class thread_pool;
}  // namespace boost::asio

namespace command {

class Runtime {
 public:
  explicit Runtime(unsigned io_threads = 2, unsigned blocking_threads = 32);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& io();
  boost::asio::thread_pool& blocking_pool();

  void post(std::function<void()> job);           // onto the io workers
  void post_blocking(std::function<void()> job);  // onto the blocking pool
  // Onto the blocking pool once `wait` has passed; a timer waits, no thread.
  // Dropped when the runtime stops first.
  void post_blocking_after(std::chrono::milliseconds wait, std::function<void()> job);

  // Runs `hook` at the start of stop(), before any thread is joined (at once
  // when the runtime has stopped already): the owner of long work (waits,
  // queued jobs, requests without an early end) tells it to finish.
  void on_stop(std::function<void()> hook);

  // Stops accepting work and joins the threads.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace command
