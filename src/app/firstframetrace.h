// The start-up trace's first-frame lines, as bench/perf.sh reads them: the
// wall-clock moment the first frame reached the window, and the time since
// the program's statics were set. Header-only, so that the bare Qt window
// beside which perf.sh times the game prints the same lines without linking
// the game.
#pragma once

#include <chrono>
#include <cstdio>

namespace kestrix {

inline void PrintFirstFrameTrace(std::chrono::steady_clock::time_point programStarted) {
  using namespace std::chrono;
  std::fprintf(stderr, "first-frame-epoch-ms=%lld\nfirst-frame-since-start-ms=%lld\n",
               static_cast<long long>(
                   duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count()),
               static_cast<long long>(
                   duration_cast<milliseconds>(steady_clock::now() - programStarted).count()));
}

}  // namespace kestrix
