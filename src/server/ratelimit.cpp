/*
 * Refills a bucket only when its address calls again, from the time passed since its last call, so
 * no timer is needed. Take holds the mutex throughout, and Forget relies on that.
 */
#include "ratelimit.h"

#include <algorithm>
#include <cmath>

namespace kestrix::server {

uint32_t TRateLimit::Take(const std::string& address, TClock::time_point now) {
  if (PerMinute_ == 0) return 0;
  const double perSecond = PerMinute_ / 60.0;
  std::lock_guard lock(Mutex_);
  if (now - LastSweep_ > std::chrono::minutes(1)) Forget(now);
  auto [it, fresh] = Buckets_.try_emplace(address, TBucket{double(PerMinute_), now});
  TBucket& b = it->second;
  if (!fresh) {
    const double seconds = std::chrono::duration<double>(now - b.Last).count();
    b.Tokens = std::min<double>(PerMinute_, b.Tokens + seconds * perSecond);
    b.Last = now;
  }
  if (b.Tokens >= 1) {
    b.Tokens -= 1;
    return 0;
  }
  // Rounded up, so a refusal is never 0, which would mean allowed: at 6 a minute with 0.25 left,
  // 0.75 / 0.1 = 7.5 gives 8.
  return static_cast<uint32_t>(std::ceil((1 - b.Tokens) / perSecond));
}

// A bucket that has filled up again is the same as none.
void TRateLimit::Forget(TClock::time_point now) {
  LastSweep_ = now;
  const double perSecond = PerMinute_ / 60.0;
  std::erase_if(Buckets_, [&](const auto& entry) {
    const double seconds = std::chrono::duration<double>(now - entry.second.Last).count();
    return entry.second.Tokens + seconds * perSecond >= PerMinute_;
  });
}

}  // namespace kestrix::server
