#include "command/runtime.h"

#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

namespace command {

namespace asio = boost::asio;

struct Runtime::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  asio::thread_pool blocking;
  std::vector<std::thread> threads;
  std::mutex hooks_mutex;
  std::vector<std::function<void()>> stop_hooks;
  bool stopping = false;
  explicit Impl(unsigned blocking_threads) : blocking(blocking_threads) {}
};

Runtime::Runtime(unsigned io_threads, unsigned blocking_threads)
    : impl_(std::make_unique<Impl>(blocking_threads)) {
  for (unsigned i = 0; i < io_threads; ++i)
    impl_->threads.emplace_back([this] { impl_->io.run(); });
}

Runtime::~Runtime() { stop(); }

asio::io_context& Runtime::io() { return impl_->io; }
asio::thread_pool& Runtime::blocking_pool() { return impl_->blocking; }

void Runtime::post(std::function<void()> job) { asio::post(impl_->io, std::move(job)); }
void Runtime::post_blocking(std::function<void()> job) {
  asio::post(impl_->blocking, std::move(job));
}

void Runtime::post_blocking_after(std::chrono::milliseconds wait, std::function<void()> job) {
  auto timer = std::make_shared<asio::steady_timer>(impl_->io, wait);
  timer->async_wait([this, timer, job = std::move(job)](const boost::system::error_code& ec) mutable {
    if (!ec) post_blocking(std::move(job));
  });
}

void Runtime::on_stop(std::function<void()> hook) {
  {
    std::lock_guard lock(impl_->hooks_mutex);
    if (!impl_->stopping) {
      impl_->stop_hooks.push_back(std::move(hook));
      return;
    }
  }
  hook();
}

void Runtime::stop() {
  if (!impl_) return;
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(impl_->hooks_mutex);
    impl_->stopping = true;
    hooks.swap(impl_->stop_hooks);
  }
  for (auto& hook : hooks) hook();
  impl_->guard.reset();
  impl_->io.stop();
  for (auto& t : impl_->threads)
    if (t.joinable()) t.join();
  impl_->threads.clear();
  impl_->blocking.stop();
  impl_->blocking.join();
}

}  // namespace command
