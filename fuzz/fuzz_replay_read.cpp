// Feeds arbitrary bytes to the replay reader as a file: it must refuse
// anything it cannot play with a message, and whatever it takes must play
// back without a fault (short games only, to keep the fuzzer quick), however
// hostile the codes inside are.
#include <cstdint>
#include <span>
#include <string>

#include "replay.h"
#include "replayplayer.h"
#include "shapeunit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestrix::TReplayFile file;
  const std::string error = kestrix::ReadReplay(std::span<const uint8_t>(data, size), file);
  if (!error.empty()) return 0;
  if (file.Header.Frames > 400) return 0;
  {
    kestrix::TReplayPlayer player(file);
    const kestrix::TReplayResult result = player.Run();
    // A match says every second's checksum held: nothing else may claim it.
    if (result.Matched &&
        (result.Frames != file.Header.Frames || result.Score != file.Header.Score))
      __builtin_trap();
  }
  return 0;
}
