// Runs a minute from one address: a bucket per address that refills
// steadily. The addresses live only here, in memory, and only while their
// bucket is not full again.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kestrix::server {

class TRateLimit {
 public:
  using TClock = std::chrono::steady_clock;
  explicit TRateLimit(uint32_t perMinute) : PerMinute_(perMinute) {}

  // 0 when the address may send now (and it is counted), else the seconds
  // until it may.
  uint32_t Take(const std::string& address, TClock::time_point now = TClock::now());

 private:
  struct TBucket {
    double Tokens;
    TClock::time_point Last;
  };
  void Forget(TClock::time_point now);

  const uint32_t PerMinute_;
  std::mutex Mutex_;
  std::unordered_map<std::string, TBucket> Buckets_;
  TClock::time_point LastSweep_{};
};

}  // namespace kestrix::server
