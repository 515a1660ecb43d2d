// A fixed number of threads playing replays, with a queue of bounded length:
// past it a run is turned away at once (the server says 503) rather than
// kept waiting for longer than any client will.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrix::server {

class TCheckPool {
 public:
  TCheckPool(size_t threads, size_t queue);
  ~TCheckPool();
  TCheckPool(const TCheckPool&) = delete;
  TCheckPool& operator=(const TCheckPool&) = delete;

  // False when every thread is busy and the queue is full.
  bool TryPost(std::function<void()> job);
  size_t Threads() const { return Threads_.size(); }

 private:
  void Work();

  const size_t Capacity_;
  std::mutex Mutex_;
  std::condition_variable Wake_;
  std::deque<std::function<void()>> Jobs_;
  size_t Idle_ = 0;
  bool Stopping_ = false;
  std::vector<std::thread> Threads_;
};

}  // namespace kestrix::server
