#include "telemetry/status_hub.h"

namespace telemetry {

bool StatusHub::publish(const DeviceStatusUpdate& update) {
  std::vector<std::shared_ptr<Receiver>> live;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!latest_.count(update.ip)) order_.push_back(update.ip);
    latest_[update.ip] = update;
    for (auto it = receivers_.begin(); it != receivers_.end();) {
      if (auto r = it->lock()) {
        live.push_back(std::move(r));
        ++it;
      } else {
        it = receivers_.erase(it);
      }
    }
    if (live.empty() || closed_) return false;
    ring_.push_back(update);
    ++next_seq_;
    if (ring_.size() > kSlots) {
      ring_.pop_front();
      ++first_seq_;
    }
  }
  for (auto& r : live)
    if (r->notify_) r->notify_();
  return true;
}

std::shared_ptr<StatusHub::Receiver> StatusHub::subscribe(std::function<void()> notify) {
  auto r = std::make_shared<Receiver>();
  r->hub_ = shared_from_this();
  r->notify_ = std::move(notify);
  std::lock_guard<std::mutex> lock(mutex_);
  r->next_ = next_seq_;
  for (const auto& ip : order_) r->backlog_.push_back(latest_.at(ip));
  receivers_.push_back(r);
  return r;
}

void StatusHub::close() {
  std::vector<std::shared_ptr<Receiver>> live;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    for (auto& w : receivers_)
      if (auto r = w.lock()) live.push_back(std::move(r));
  }
  for (auto& r : live)
    if (r->notify_) r->notify_();
}

size_t StatusHub::receiver_count() {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (auto& w : receivers_)
    if (!w.expired()) ++n;
  return n;
}

StatusHub::Receiver::Take StatusHub::Receiver::take() {
  Take t;
  std::lock_guard<std::mutex> lock(hub_->mutex_);
  if (!backlog_.empty()) {
    t.record = std::move(backlog_.front());
    backlog_.pop_front();
    return t;
  }
  if (next_ < hub_->first_seq_) {
    t.lagged = hub_->first_seq_ - next_;
    next_ = hub_->first_seq_;
    return t;
  }
  if (next_ < hub_->next_seq_) {
    t.record = hub_->ring_[next_ - hub_->first_seq_];
    ++next_;
    return t;
  }
  t.closed = hub_->closed_;
  return t;
}

}  // namespace telemetry
