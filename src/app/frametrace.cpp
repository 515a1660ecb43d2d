/*
 * Gathers a second's frame count and gaps in memory, and writes them to stderr when a frame
 * arrives in a different second. A second without frames therefore prints no line.
 */
#include "frametrace.h"

#include <algorithm>
#include <cstdio>

#include "firstframetrace.h"

namespace kestrix {

namespace {
// Set while the program's statics are initialised, before main(): the
// start-up trace counts from here.
const std::chrono::steady_clock::time_point ProgramStarted = std::chrono::steady_clock::now();
}  // namespace

void TFrameTrace::Frame(std::chrono::steady_clock::time_point arrived, uint32_t tick,
                        bool painted) {
  if (!FirstFrameTraced_ && painted) {
    FirstFrameTraced_ = true;
    PrintFirstFrameTrace(ProgramStarted);
  }
  const int64_t us =
      std::chrono::duration_cast<std::chrono::microseconds>(arrived.time_since_epoch()).count();
  const uint32_t second = tick / 1000;
  if (second != Second_) {
    // Zero means no second has been opened yet, so the first frame has nothing to report.
    if (Second_ != 0) {
      // One write a second: the trace must not cost what it measures.
      std::array<char, 1600> line;
      int used = std::snprintf(line.data(), line.size(),
                               "presented-per-second=%d\nframe-gaps-us=", Presented_);
      const int gaps = std::min<int>(Presented_, static_cast<int>(Gaps_.size()));
      // Twelve bytes fit a comma, a 32-bit gap's ten digits and the terminator, so no entry is cut
      // short.
      for (int i = 0; i < gaps && used < static_cast<int>(line.size()) - 12; ++i)
        used += std::snprintf(line.data() + used, line.size() - static_cast<size_t>(used),
                              i ? ",%u" : "%u", Gaps_[static_cast<size_t>(i)]);
      std::fprintf(stderr, "%.*s\n", used, line.data());
    }
    Second_ = second;
    Presented_ = 0;
  }
  // The gap belongs to the later frame, so a second's first entry reaches back into the previous
  // one. Frames past 128 are counted without a gap.
  if (LastFrameUs_ != 0 && Presented_ < static_cast<int>(Gaps_.size()))
    Gaps_[static_cast<size_t>(Presented_)] = static_cast<uint32_t>(us - LastFrameUs_);
  LastFrameUs_ = us;
  ++Presented_;
}

}  // namespace kestrix
