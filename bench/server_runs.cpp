// Records finished games, one for each seed, for the server's rows of
// bench/perf.sh: runs a world table takes. An autopilot drives at the target
// until the countdown runs out; no New Game, no Quit.
//   server_runs FOLDER COUNT [FIRST]   (writes FOLDER/run-FIRST.kxr ..., COUNT of
//                                       them; FIRST is 1 unless given)
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "long_game.h"

using namespace kestrix;

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 2;
  const long count = std::atol(argv[2]);
  const long first = argc == 4 ? std::atol(argv[3]) : 1;
  for (long seed = first; seed < first + count; ++seed) {
    kestrix::testing::TFakePlatform p;
    p.Logging = false;
    p.Seed = static_cast<uint64_t>(seed);
    kestrix::testing::TRecordedGame game(p);
    p.OnPump = [&](kestrix::testing::TFakePlatform& fp) {
      kestrix::testing::Autopilot(fp, game.Form);
    };
    game.Play();
    const auto& bytes = game.Recorder.LastReplay();
    std::ofstream(std::string(argv[1]) + "/run-" + std::to_string(seed) + ".kxr", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  return 0;
}
