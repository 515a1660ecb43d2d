// Plays frames of the benchmark world for the counts that do not depend on
// timing: instructions (run it under callgrind with two frame counts and take
// the difference), heap allocations, and resident memory.
//
//   frame_driver FRAMES          the game's own code
//   frame_driver FRAMES --qt     with the desktop's conversion for presentation
#include <sys/resource.h>

#include <QGuiApplication>
#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "../tests/core/alloc_counter.h"
#include "qtrender.h"
#include "world.h"

using namespace kestrix;

namespace {
long PeakKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}
}  // namespace

int main(int argc, char** argv) {
  const long frames = argc > 1 ? std::atol(argv[1]) : 1000;
  const bool qt = argc > 2 && std::strcmp(argv[2], "--qt") == 0;
  std::unique_ptr<QGuiApplication> app;
  if (qt) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    app = std::make_unique<QGuiApplication>(argc, argv);
  }
  bench::TWorld w;
  QImage out(FrameWidth, FrameHeight, QImage::Format_RGB32);
  auto play = [&](long count) {
    for (long i = 0; i < count; ++i) {
      w.Run();
      if (qt) ConvertFrame(w.Form.FrameBuffer->Data(), out);
      w.Form.FrameBuffer->Fill(0);
    }
  };
  play(300);  // warm up: first collisions
  const long peakBefore = PeakKb();
  const size_t allocsBefore = testing::AllocationCount();
  play(frames);
  const size_t allocs = testing::AllocationCount() - allocsBefore;
  std::printf("frames=%ld allocations=%zu peak_kb_before=%ld peak_kb_after=%ld score=%d\n", frames,
              allocs, peakBefore, PeakKb(), w.Form.Score);
  return 0;
}
