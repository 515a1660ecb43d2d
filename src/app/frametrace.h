// The trace bench/perf.sh and the end-to-end runs read (KESTRIX_TRACE): when
// the first frame reached the screen, how many frames were shown in each
// second of the counter, and the gaps between their arrivals.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

namespace kestrix {

class TFrameTrace {
 public:
  // A frame arrived at `arrived`, in the counter's millisecond `tick`;
  // `painted` once a frame has reached the window.
  void Frame(std::chrono::steady_clock::time_point arrived, uint32_t tick, bool painted);

 private:
  bool FirstFrameTraced_ = false;
  uint32_t Second_ = 0;
  int Presented_ = 0;
  // Microseconds between the frames shown in the current second.
  std::array<uint32_t, 128> Gaps_{};
  int64_t LastFrameUs_ = 0;
};

}  // namespace kestrix
