// Feeds arbitrary bytes to the replay reader as a file: it must refuse
// anything it cannot play with a message, and whatever it takes must play
// back without a fault (short games only, to keep the fuzzer quick), however
// hostile the codes inside are. What it takes is also watched, on a fake
// clock that sleeps as the front-ends do, with the viewer's keys (speeds and
// jumps) drawn from the bytes: a watcher that reads the clock or waits more
// than a budget allows within one frame spins, and that is a failure too.
#include <cstdint>
#include <span>
#include <string>

#include "../tests/core/fake_watcher.h"
#include "replay.h"
#include "replayplayer.h"
#include "shapeunit.h"

namespace {

// A frame's wait is at most a second's stillness in steps of a frame, the
// game-over second as much, once for each game begun inside a last frame.
constexpr uint64_t CallsPerFrame = 300 * (kestrix::ReplayMaxNested + 2);

void Watch(const kestrix::TReplayFile& file, std::span<const uint8_t> data,
           const kestrix::TReplayResult& checked) {
  using kestrix::testing::TFakeWatcher;
  TFakeWatcher out;
  kestrix::TReplayPlayer player(file, &out);
  uint32_t frame = UINT32_MAX;
  uint64_t calls = 0;
  out.OnCall = [&](TFakeWatcher&) {
    const uint32_t now = player.Status().Frame;
    if (now != frame) {
      frame = now;
      calls = 0;
    }
    if (++calls > CallsPerFrame) __builtin_trap();
  };
  // Now and then a watching key; never P, whose wait is for the viewer.
  static constexpr int Keys[] = {'1', '2', '3', '4', '5', '0', 37, 39, 16, 18};
  out.OnPump = [&](TFakeWatcher& o) {
    o.Keys.fill(0);
    if (o.Pumps % 97 != 0 || data.empty()) return;
    const uint8_t pick = data[(o.Pumps / 97) % data.size()];
    if (pick < sizeof Keys / sizeof Keys[0] * 4 && pick % 4 == 0) o.Press(Keys[pick / 4]);
  };
  const kestrix::TReplayResult watched = player.Run();
  // Watching checks as checking does, whatever the viewer did.
  if (watched.Stopped || watched.Matched != checked.Matched || watched.Finished != checked.Finished)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestrix::TReplayFile file;
  const std::span<const uint8_t> bytes(data, size);
  const std::string error = kestrix::ReadReplay(bytes, file);
  if (!error.empty()) return 0;
  if (file.Header.Frames > 400) return 0;
  kestrix::TReplayResult result;
  {
    kestrix::TReplayPlayer player(file);
    result = player.Run();
    // A match says every second's checksum held: nothing else may claim it.
    if (result.Matched &&
        (result.Frames != file.Header.Frames || result.Score != file.Header.Score))
      __builtin_trap();
    if (result.Finished && !result.Matched) __builtin_trap();
  }
  if (file.Header.Frames <= 250) Watch(file, bytes, result);
  return 0;
}
