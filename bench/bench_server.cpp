// What a run costs the world table before it is stored: the check of its
// player's signature beside the replay's check (the game played again).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "server.h"
#include "signature.h"
#include "signing_player.h"

namespace {

using namespace kestrix::server;

std::vector<uint8_t> Drive() {
  std::ifstream in(KESTRIX_REPLAYS "/drive.kxr", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A player's key and a signature over the run, made once.
struct TSigned {
  kestrix::server::test::TTestPlayer Player;
  std::string Signature = Player.Sign("Bench", Drive());
  std::string Message = SignedMessage("Bench", HashReplay(Drive()));
};

void BM_SignatureCheck(benchmark::State& state) {
  static const TSigned run;
  for (auto _ : state)
    benchmark::DoNotOptimize(SignatureHolds(run.Player.Key(), run.Signature, run.Message));
}
BENCHMARK(BM_SignatureCheck);

// drive.kxr is a game of 17 seconds; a check scales with the frames played.
void BM_ReplayCheck(benchmark::State& state) {
  static const std::vector<uint8_t> drive = Drive();
  for (auto _ : state) {
    // Read and played, as the server does with a run it has not seen.
    kestrix::TReplayFile file;
    if (!kestrix::ReadReplay(drive, file).empty()) std::abort();
    benchmark::DoNotOptimize(CheckRun(file));
  }
}
BENCHMARK(BM_ReplayCheck)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
