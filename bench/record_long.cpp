// Records a long game (bench/long_game.h) for the replay rows of
// bench/perf.sh: --verify of a game of at least three minutes.
//   record_long FILE [minimum frames]   (default 16364, three minutes)
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "long_game.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const long minimum = argc > 2 ? std::atol(argv[2]) : 16364;
  const kestrix::bench::TLongGame game = kestrix::bench::RecordLongGame(minimum);
  std::ofstream(argv[1], std::ios::binary)
      .write(reinterpret_cast<const char*>(game.Replay.data()),
             static_cast<std::streamsize>(game.Replay.size()));
  std::fprintf(stderr, "seed 1: %d frames, score %d, %zu bytes\n", game.Frames, game.Score,
               game.Replay.size());
  return 0;
}
