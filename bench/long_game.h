// A long game, played by an autopilot on the tests' fake platform through
// the recorder: the autopilot catches a few targets a game, not dozens; it
// chooses New Game as each countdown runs low until `minimum` frames are
// played, and then plays the last game out. The same bytes every time.
#pragma once

#include <cstdint>
#include <vector>

#include "../tests/core/autopilot.h"
#include "../tests/core/fake_platform.h"
#include "../tests/core/hiscore_files.h"
#include "../tests/core/recorded_game.h"

namespace kestrix::bench {

struct TLongGame {
  std::vector<uint8_t> Replay;
  int Frames = 0;
  int32_t Score = 0;
};

inline TLongGame RecordLongGame(long minimum, uint64_t seed = 1) {
  kestrix::testing::TFakePlatform p;
  p.Logging = false;
  p.Seed = seed;
  kestrix::testing::TRecordedGame game(p);
  p.OnPump = [&](kestrix::testing::TFakePlatform& fp) {
    kestrix::testing::Autopilot(fp, game.Form, {.NitroEvery = 200});
    if (game.Form.Counters[0] <= 1 && game.Form.Running && fp.Pumps < minimum) {
      ++fp.Seed;
      game.Recorder.Command(TMenuCommand::NewGame);
    }
  };
  game.Play();
  return {game.Recorder.LastReplay(), p.Frames, game.Form.Score};
}

}  // namespace kestrix::bench
