#include "checkpool.h"

namespace kestrix::server {

TCheckPool::TCheckPool(size_t threads, size_t queue) : Capacity_(queue) {
  if (threads == 0) threads = 1;
  Idle_ = threads;  // a thread not yet started takes a job all the same
  for (size_t i = 0; i < threads; ++i) Threads_.emplace_back([this] { Work(); });
}

TCheckPool::~TCheckPool() {
  {
    std::lock_guard lock(Mutex_);
    Stopping_ = true;
  }
  Wake_.notify_all();
  for (auto& t : Threads_) t.join();
}

bool TCheckPool::TryPost(std::function<void()> job) {
  {
    std::lock_guard lock(Mutex_);
    // Jobs that idle threads take at once do not wait in the queue.
    const size_t jobs = Jobs_.size() + 1;
    if (jobs > Idle_ && jobs - Idle_ > Capacity_) return false;
    Jobs_.push_back(std::move(job));
  }
  Wake_.notify_one();
  return true;
}

void TCheckPool::Work() {
  std::unique_lock lock(Mutex_);
  while (true) {
    Wake_.wait(lock, [this] { return Stopping_ || !Jobs_.empty(); });
    if (Jobs_.empty()) return;  // stopping, nothing left
    auto job = std::move(Jobs_.front());
    Jobs_.pop_front();
    --Idle_;
    lock.unlock();
    job();
    lock.lock();
    ++Idle_;
  }
}

}  // namespace kestrix::server
