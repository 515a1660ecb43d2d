// Records a long game, played by an autopilot on the tests' fake platform
// through the recorder, for the replay rows of bench/perf.sh: --verify of a
// game of at least three minutes. The autopilot catches a few targets a game,
// not dozens: it chooses New Game as each countdown runs low until the three
// minutes are played, and then plays the last game out.
//   record_long FILE [minimum frames]   (default 16364, three minutes)
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "../tests/core/fake_platform.h"
#include "../tests/core/hiscore_files.h"
#include "hiscoreunit.h"
#include "replayrecorder.h"

using namespace kestrix;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const long minimum = argc > 2 ? std::atol(argv[2]) : 16364;
  {
    const uint64_t seed = 1;
    kestrix::testing::TFakePlatform p;
    p.Logging = false;
    p.Seed = seed;
    TReplayRecorder recorder(p);
    TNoStore store;
    TForm1 form(recorder, store);
    recorder.Attach(form);
    p.Form = &form;
    // Straight for the target by the integers: up, and turn towards it.
    p.OnPump = [&](kestrix::testing::TFakePlatform& fp) {
      fp.Keys.fill(0);
      const TGameObject& car = form.Car;
      const int64_t tx = int64_t{form.Target.X} - car.X, tz = int64_t{form.Target.Z} - car.Z;
      const int64_t cross = int64_t{-car.VX} * tz - int64_t{-car.VZ} * tx;
      fp.Press(vk::Up);
      fp.Press(cross > 0 ? vk::Left : vk::Right);
      if (fp.Pumps % 200 == 0) fp.Press(vk::Control);
      if (form.Counters[0] <= 1 && form.Running && fp.Pumps < minimum) {
        ++fp.Seed;
        recorder.Command(TMenuCommand::NewGame);
      }
    };
    form.FormCreate();
    recorder.FormActivate();
    const auto& bytes = recorder.LastReplay();
    std::ofstream(argv[1], std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    std::fprintf(stderr, "seed %llu: %d frames, score %d, %zu bytes\n",
                 static_cast<unsigned long long>(seed), p.Frames, form.Score, bytes.size());
    return 0;
  }
}
