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
#include "hiscoreunit.h"
#include "replayrecorder.h"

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
  TReplayRecorder recorder(p);
  TNoStore store;
  TForm1 form(recorder, store);
  recorder.Attach(form);
  p.Form = &form;
  p.OnPump = [&](kestrix::testing::TFakePlatform& fp) {
    kestrix::testing::Autopilot(fp, form, {.NitroEvery = 200});
    if (form.Counters[0] <= 1 && form.Running && fp.Pumps < minimum) {
      ++fp.Seed;
      recorder.Command(TMenuCommand::NewGame);
    }
  };
  form.FormCreate();
  recorder.FormActivate();
  return {recorder.LastReplay(), p.Frames, form.Score};
}

}  // namespace kestrix::bench
